/*
 * Expands a gzip file into one growing heap buffer only as far as a caller asks, so a FITS header
 * can be judged from its first bytes without expanding the rest. Reach drives the work: Grow sizes
 * the buffer, Refill feeds 64 KiB of compressed input at a time, and inflate appends output. Read
 * copies only bytes already reached. Release hands the buffer itself to the caller and leaves the
 * object empty.
 */
#include "gzipExpansion.hpp"

#include <tavbase/exceptionBuilder.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace m1::fyrcore {

namespace {

// Output handed to one inflate call; zlib counts in 32 bits.
constexpr std::uint64_t MAX_STEP = std::uint64_t{1} << 30;
// Growth beyond what is asked for, which saves reallocating for each header
// block while never holding much more than the caller allows.
constexpr std::uint64_t MAX_AHEAD = std::uint64_t{1} << 20;
// zlib's window bits for a gzip stream only.
constexpr int GZIP_WINDOW = 15 + 16;

}  // namespace

bool IsGzipFile(const kop::RegularFile& file) {
    unsigned char magic[2] = {};
    // A file shorter than two bytes fails the read and so is not gzip.
    return file.ReadAt(magic, sizeof magic, 0) && magic[0] == 0x1f && magic[1] == 0x8b;
}

GzipExpansion::GzipExpansion(const kop::RegularFile& file) : m_file(file) {
    if (inflateInit2(&m_stream, GZIP_WINDOW) != Z_OK) KOP_THROW("Not able to expand <" + file.Path() + ">: out of memory.");
}

GzipExpansion::~GzipExpansion() {
    inflateEnd(&m_stream);
    std::free(m_data);
}

bool GzipExpansion::Refill() {
    for (;;) {
        // pread at m_read reads from the object's own position, so the descriptor's shared offset
        // is never moved.
        const ssize_t n = ::pread(m_file.Fd(), m_input, sizeof m_input, static_cast<off_t>(m_read));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) KOP_THROW("Not able to read file <" + m_file.Path() + ">: " + std::strerror(errno));
        m_read += static_cast<std::uint64_t>(n);
        m_stream.next_in = m_input;
        m_stream.avail_in = static_cast<uInt>(n);
        // Zero bytes means end of file; the caller records that in m_input_done.
        return n > 0;
    }
}

void GzipExpansion::Grow(std::uint64_t end) {
    if (end <= m_capacity) return;
    // Example: capacity 4 MiB and end 5 MiB give min(8 MiB, 6 MiB), so 6 MiB; the outer max makes
    // sure end always fits.
    const std::uint64_t capacity = std::max(end, std::min(2 * m_capacity, end + MAX_AHEAD));
    auto* data = static_cast<unsigned char*>(std::realloc(m_data, capacity));
    if (data == nullptr) KOP_THROW("Out of memory expanding <" + m_file.Path() + ">.");
    m_data = data;
    m_capacity = capacity;
}

std::uint64_t GzipExpansion::Reach(std::uint64_t end) {
    // After the stream has ended this can return less than `end`; callers must use the returned
    // size.
    if (end <= m_size || m_ended) return std::min(end, m_size);
    Grow(end);
    while (m_size < end) {
        if (m_stream.avail_in == 0 && !m_input_done) m_input_done = !Refill();
        m_stream.next_out = m_data + m_size;
        // Capped so the count fits zlib's 32-bit uInt.
        m_stream.avail_out = static_cast<uInt>(std::min(end - m_size, MAX_STEP));
        const uInt before = m_stream.avail_out;
        const int result = inflate(&m_stream, Z_NO_FLUSH);
        m_size += before - m_stream.avail_out;
        if (result == Z_STREAM_END) {
            // A further member continues the stream.
            if (m_stream.avail_in == 0 && !m_input_done) m_input_done = !Refill();
            if (m_stream.avail_in == 0) {
                m_ended = true;
                break;
            }
            // inflateReset keeps next_in and avail_in, so the next member starts on the input left
            // over.
            inflateReset(&m_stream);
        } else if (result == Z_BUF_ERROR) {
            // No progress: the stream needs input the file does not hold.
            if (m_input_done) {
                m_ended = true;
                break;
            }
        } else if (result != Z_OK) {
            KOP_THROW("Not able to expand <" + m_file.Path() + ">: " +
                      (m_stream.msg != nullptr ? m_stream.msg : "corrupt data") + ".");
        }
    }
    return std::min(end, m_size);
}

bool GzipExpansion::Read(char* to, std::size_t size, std::uint64_t offset) {
    // Written as a subtraction so that offset + size cannot overflow.
    if (offset > m_size || size > m_size - offset) return false;
    std::memcpy(to, m_data + offset, size);
    return true;
}

void* GzipExpansion::Release(std::uint64_t size) {
    Reach(size);
    // At least one byte, so an empty expansion still hands back an allocated pointer.
    Grow(std::max<std::uint64_t>(size, 1));
    if (size > m_size) std::memset(m_data + m_size, 0, size - m_size);
    void* data = m_data;
    m_data = nullptr;
    m_size = m_capacity = 0;
    return data;
}

}  // namespace m1::fyrcore
