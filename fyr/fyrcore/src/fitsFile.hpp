#pragma once

#include "fitsHeader.hpp"

#include <koprt/regularFile.hpp>

#include <fitsio.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

namespace m1::fyrcore {

// The FITS library's data type code of a matrix element type.
template <typename T>
constexpr int FitsDataType() {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>, "matrix files hold float or double");
    return std::is_same_v<T, float> ? TFLOAT : TDOUBLE;
}

// Throws kop::Exception with the library's status text and what it left on
// its error stack.
[[noreturn]] void ThrowFitsError(int status, const std::string& file);

// Owns an open FITS file; closing errors during unwinding are dropped since a
// more useful error is already on its way.
class FitsFile {
public:
    FitsFile() = default;
    ~FitsFile();
    FitsFile(const FitsFile&) = delete;
    FitsFile& operator=(const FitsFile&) = delete;

    // Reads the open file through its descriptor, never by name: the name
    // may refer to something else by now, and extended file-name syntax
    // ("[...]", "!", URL prefixes) in a configured or typed name must not
    // change what is read. A gzip-compressed file is expanded here, up to the
    // end of `hdu` and only when its headers promise no more data than
    // `limit`; other compressed forms are refused.
    void OpenReadOnly(kop::RegularFile file, FitsHdu hdu, const DataLimit& limit);

    // The file the library reads as it lies (not an expansion of it); null
    // otherwise.
    const kop::RegularFile* PlainFile() const { return m_plain ? &m_file : nullptr; }

    // Creates the file in memory; CloseInMemory() hands over its bytes.
    void CreateInMemory(std::size_t size_hint, const std::string& file);
    // Closes the in-memory file and returns its bytes.
    std::string CloseInMemory(const std::string& file);

    fitsfile* get() const { return m_fptr; }

    // Throws with the library's message when a call failed.
    void Check(int status, const std::string& file) const {
        if (status != 0) ThrowFitsError(status, file);
    }

private:
    kop::RegularFile m_file;  // closed after the library's handle on it
    bool m_plain = false;
    fitsfile* m_fptr = nullptr;
    void* m_buffer = nullptr;
    std::size_t m_size = 0;
};

}  // namespace m1::fyrcore
