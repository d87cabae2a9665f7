#include "fitsFile.hpp"

#include "gzipExpansion.hpp"

#include <tavbase/exceptionBuilder.hpp>

extern "C" {
#include <fitsio2.h>
}

#include <boost/algorithm/string/trim.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <charconv>
#include <memory>
#include <string_view>
#include <system_error>

namespace m1::fyrcore {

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
    explicit PlainBytes(const kop::RegularFile& file) : m_file(file), m_size(file.Size()) {}
    std::uint64_t Reach(std::uint64_t end) override { return std::min(end, m_size); }
    bool Read(char* to, std::size_t size, std::uint64_t offset) override {
        if (offset > m_size || size > m_size - offset) return false;
        return m_file.ReadAt(to, size, offset);
    }

private:
    const kop::RegularFile& m_file;
    std::uint64_t m_size;
};

// The magic numbers of the compressed forms the FITS library would expand
// whole in memory when it opens a file; gzip is expanded here instead.
bool IsOtherCompression(const kop::RegularFile& file) {
    unsigned char magic[2] = {};
    if (!file.ReadAt(magic, sizeof magic, 0)) return false;
    const bool zip = magic[0] == 'P' && magic[1] == 'K';
    const bool compress = magic[0] == 0x1f && (magic[1] == 0x9d || magic[1] == 0x1e || magic[1] == 0xa0);
    return zip || compress;
}

// The name the in-memory file gets: the library parses it, so it holds no
// syntax; errors name the real path.
char EXPANDED_NAME[] = "expanded.fits";

// A driver of the FITS library that reads an open descriptor, named by its
// number after the prefix: the library opens and reads nothing by the file's
// name. Each open takes a duplicate of the descriptor, whose position the
// library moves with its seeks (ours read with pread and share none).
constexpr char DESCRIPTOR_PREFIX[] = "m1fd://";

int DescriptorOpen(char* number, int mode, int* handle) {
    if (mode != READONLY) return READONLY_FILE;
    const std::string_view text(number);
    int fd = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (ec != std::errc() || end != text.data() + text.size() || fd < 0) return FILE_NOT_OPENED;
    *handle = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return *handle < 0 ? FILE_NOT_OPENED : 0;
}

int DescriptorClose(int handle) { return ::close(handle) == 0 ? 0 : FILE_NOT_CLOSED; }

int DescriptorSize(int handle, LONGLONG* size) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return READ_ERROR;
    *size = static_cast<LONGLONG>(st.st_size);
    return 0;
}

int DescriptorSeek(int handle, LONGLONG offset) {
    return ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0 ? SEEK_ERROR : 0;
}

int DescriptorRead(int handle, void* buffer, long bytes) {
    auto* p = static_cast<char*>(buffer);
    for (long left = bytes; left > 0;) {
        const ssize_t n = ::read(handle, p, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return READ_ERROR;
        if (n == 0) return left == bytes ? END_OF_FILE : READ_ERROR;
        p += n;
        left -= static_cast<long>(n);
    }
    return 0;
}

int DescriptorNone() { return 0; }
int DescriptorOption(int) { return 0; }
int DescriptorGetOption(int* value) {
    *value = 0;
    return 0;
}
int DescriptorCheck(char*, char*, char*) { return 0; }
int DescriptorCreate(char*, int*) { return FILE_NOT_CREATED; }
int DescriptorTruncate(int, LONGLONG) { return WRITE_ERROR; }
int DescriptorRemove(char*) { return FILE_NOT_CLOSED; }
int DescriptorWrite(int, void*, long) { return WRITE_ERROR; }

// Registered once, before any thread can use the library: the library's
// table of drivers has no lock.
const int DESCRIPTOR_DRIVER = [] {
    fits_init_cfitsio();
    char prefix[sizeof DESCRIPTOR_PREFIX];
    std::memcpy(prefix, DESCRIPTOR_PREFIX, sizeof prefix);
    return fits_register_driver(prefix, DescriptorNone, DescriptorNone, DescriptorOption, DescriptorGetOption,
                                DescriptorGetOption, DescriptorCheck, DescriptorOpen, DescriptorCreate,
                                DescriptorTruncate, DescriptorClose, DescriptorRemove, DescriptorSize, DescriptorOption,
                                DescriptorSeek, DescriptorRead, DescriptorWrite);
}();

// The library knows a plain file only by the descriptor driver's name, which
// means nothing to a reader of its messages: they name the path instead.
void NameThePath(std::string& line, const std::string& file) {
    const std::string_view prefix(DESCRIPTOR_PREFIX);
    for (auto at = line.find(prefix); at != std::string::npos; at = line.find(prefix, at + file.size())) {
        auto end = at + prefix.size();
        while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
        line.replace(at, end - at, file);
    }
}

}  // namespace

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
        NameThePath(line, file);
        details += details.empty() ? line : "; " + line;
    }
    KOP_THROW(details.empty() ? message : message + ": " + details);
}

void FitsFile::OpenReadOnly(kop::RegularFile file, FitsHdu hdu, const DataLimit& limit) {
    const std::string& path = file.Path();
    int status = 0;
    fits_clear_errmsg();
    if (IsGzipFile(file)) {
        GzipExpansion bytes(file);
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
    if (IsOtherCompression(file)) {
        KOP_THROW("File <" + path + "> is compressed in a form other than gzip, which is not read.");
    }
    PlainBytes bytes(file);
    CheckFitsHeaders(bytes, path, hdu, nullptr);
    if (DESCRIPTOR_DRIVER != 0) ThrowFitsError(DESCRIPTOR_DRIVER, path);
    m_file = std::move(file);
    const std::string name = DESCRIPTOR_PREFIX + std::to_string(m_file.Fd());
    if (fits_open_file(&m_fptr, name.c_str(), READONLY, &status) != 0) {
        m_fptr = nullptr;
        ThrowFitsError(status, m_file.Path());
    }
    m_plain = true;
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
