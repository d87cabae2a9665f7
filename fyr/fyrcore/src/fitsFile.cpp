#include "fitsFile.hpp"

#include "fitsHeader.hpp"

#include <tavbase/exceptionBuilder.hpp>

#include <boost/algorithm/string/trim.hpp>

#include <cstdlib>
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

void FitsFile::OpenReadOnly(const std::string& path) {
    CheckFitsHeaders(path);
    int status = 0;
    fits_clear_errmsg();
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
