#include "fitsFile.hpp"

#include "gzipExpansion.hpp"

#include <tavbase/exceptionBuilder.hpp>

#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace m1::fyrcore {

void ThrowFitsError(int status, const std::string& file) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    std::string message = file + ": " + text + " (FITS status " + std::to_string(status) + ")";
    char detail[FLEN_ERRMSG] = {};
    std::string details;
    while (fits_read_errmsg(detail) != 0) {
        std::string line(detail);
        boost::algorithm::trim(line);
        if (line.empty()) continue;
        details += details.empty() ? line : "; " + line;
    }
    KOP_THROW(details.empty() ? message : message + ": " + details);
}

FitsFile::~FitsFile() {
    if (m_fptr != nullptr) {
        int status = 0;
        fits_close_file(m_fptr, &status);
        fits_clear_errmsg();
    }
    std::free(m_buffer);  // an in-memory file that was never handed over
}

namespace {

// A plain file's bytes, read where they lie.
class PlainBytes : public FitsBytes {
public:
    explicit PlainBytes(const std::string& path) : m_in(path, std::ios::binary) {
        m_in.seekg(0, std::ios::end);
        const auto end = m_in.tellg();
        m_size = m_in && end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }
    std::uint64_t Reach(std::uint64_t end) override { return std::min(end, m_size); }
    bool Read(char* to, std::size_t size, std::uint64_t offset) override {
        if (offset > m_size || size > m_size - offset) return false;
        m_in.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(m_in.read(to, static_cast<std::streamsize>(size)));
    }

private:
    std::ifstream m_in;
    std::uint64_t m_size = 0;
};

// The magic numbers of the compressed forms the FITS library would expand
// whole in memory when it opens a file; gzip is expanded here instead.
bool IsOtherCompression(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char magic[2] = {};
    if (!in.read(reinterpret_cast<char*>(magic), sizeof magic)) return false;
    const bool zip = magic[0] == 'P' && magic[1] == 'K';
    const bool compress = magic[0] == 0x1f && (magic[1] == 0x9d || magic[1] == 0x1e || magic[1] == 0xa0);
    return zip || compress;
}

// The name the in-memory file gets: the library parses it, so it holds no
// syntax; errors name the real path.
char EXPANDED_NAME[] = "expanded.fits";

}  // namespace

void FitsFile::OpenReadOnly(const std::string& path, FitsHdu hdu, const DataLimit& limit) {
    int status = 0;
    fits_clear_errmsg();
    if (IsGzipFile(path)) {
        GzipExpansion bytes(path);
        const std::uint64_t end = CheckFitsHeaders(bytes, path, hdu, &limit);
        // Headers the check leaves to the library are handed over as far as
        // they were expanded.
        const std::uint64_t size = end > 0 ? end : bytes.Expanded();
        m_buffer = bytes.Release(size);
        m_size = static_cast<std::size_t>(size);
        if (fits_open_memfile(&m_fptr, EXPANDED_NAME, READONLY, &m_buffer, &m_size, 0, nullptr, &status) != 0) {
            m_fptr = nullptr;
            ThrowFitsError(status, path);
        }
        return;
    }
    if (IsOtherCompression(path)) {
        KOP_THROW("File <" + path + "> is compressed in a form other than gzip, which is not read.");
    }
    PlainBytes bytes(path);
    CheckFitsHeaders(bytes, path, hdu, nullptr);
    if (fits_open_diskfile(&m_fptr, path.c_str(), READONLY, &status) != 0) {
        m_fptr = nullptr;
        ThrowFitsError(status, path);
    }
}

void FitsFile::CreateInMemory(std::size_t size_hint, const std::string& file) {
    m_size = size_hint;
    // Zeroed: the in-memory driver takes a buffer that begins like a FITS
    // file (recycled memory of an earlier save) for existing content and
    // appends to it.
    m_buffer = std::calloc(m_size, 1);
    if (m_buffer == nullptr) KOP_THROW("Out of memory creating " + file);
    int status = 0;
    fits_clear_errmsg();
    if (fits_create_memfile(&m_fptr, &m_buffer, &m_size, 2880 * 4, &std::realloc, &status) != 0) {
        m_fptr = nullptr;
        std::free(m_buffer);
        m_buffer = nullptr;
        ThrowFitsError(status, file);
    }
}

std::string FitsFile::CloseInMemory(const std::string& file) {
    int status = 0;
    LONGLONG head = 0, data = 0, end = 0;
    fits_get_hduaddrll(m_fptr, &head, &data, &end, &status);
    fits_close_file(m_fptr, &status);
    m_fptr = nullptr;
    const std::unique_ptr<void, decltype(&std::free)> owner(m_buffer, &std::free);
    m_buffer = nullptr;
    if (status != 0) ThrowFitsError(status, file);
    if (end < 0 || static_cast<std::size_t>(end) > m_size) KOP_THROW("Inconsistent FITS buffer writing " + file);
    return std::string(static_cast<const char*>(owner.get()), static_cast<std::size_t>(end));
}

}  // namespace m1::fyrcore
