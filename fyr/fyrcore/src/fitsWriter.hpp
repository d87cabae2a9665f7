#pragma once

#include "fileReplacement.hpp"

#include <string>
#include <vector>

namespace m1::fyrcore {

// Writers of the two FITS layouts into a file replacement. The headers come
// from the FITS library; the data unit, plain big-endian words after them,
// is written here in large swapped blocks, which keeps a save near the
// disk's speed. Sizes are checked by the caller.

// A binary table "TABLE_BINARY": an optional "Timestamps" column, then the
// matrix column `name` of `cols` elements per row.
template <typename T>
void WriteFitsBinTable(FileReplacement& out, const std::string& name, int rows, int cols,
                       const std::vector<double>& timestamps, const std::vector<T>& values);

// A primary image of `cols` x `rows` elements.
template <typename T>
void WriteFitsImage(FileReplacement& out, int rows, int cols, const std::vector<T>& values);

}  // namespace m1::fyrcore
