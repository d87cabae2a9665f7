#pragma once

#include <string>

namespace m1::fyrcore {

// Reads the mandatory keywords of a plain FITS file's primary header and of
// its first extension's, and throws kop::Exception when one is not a sound
// integer, is out of range, or promises more data than the file holds: the
// FITS library would size its tables and buffers from them before any read
// could fail. A file that is not plain FITS, or whose headers do not end
// where they should, is left to the library to judge.
void CheckFitsHeaders(const std::string& path);

}  // namespace m1::fyrcore
