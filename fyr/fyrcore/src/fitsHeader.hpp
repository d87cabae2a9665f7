#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace m1::fyrcore {

// The bytes of a matrix file as the FITS library is to read them: the file
// itself, or the expansion of a compressed one.
class FitsBytes {
public:
    virtual ~FitsBytes() = default;
    // Makes the bytes before `end` readable as far as the file holds them;
    // returns how far that is.
    virtual std::uint64_t Reach(std::uint64_t end) = 0;
    // Reads bytes that Reach made readable; false past them.
    virtual bool Read(char* to, std::size_t size, std::uint64_t offset) = 0;
};

// The header data unit a reader takes its matrix from.
enum class FitsHdu { PRIMARY, FIRST_EXTENSION };

// What the data a compressed file expands to may take: the caller's expected
// matrix, told in messages as `matrix`.
struct DataLimit {
    std::uint64_t bytes;
    std::string matrix;
};

// Reads the mandatory keywords of a plain FITS file's primary header and, for
// a table, of its first extension's, and throws kop::Exception when one is not
// a sound integer, is out of range, or promises more data than the file holds:
// the FITS library would size its tables and buffers from them before any read
// could fail. With a limit, data beyond it is refused before it is reached.
// Returns where the data unit of `hdu` ends with its padding, or 0 for a file
// that is not plain FITS or whose headers do not end where they should, which
// is left to the library to judge.
std::uint64_t CheckFitsHeaders(FitsBytes& bytes, const std::string& path, FitsHdu hdu, const DataLimit* limit);

}  // namespace m1::fyrcore
