#pragma once

#include "fileReplacement.hpp"

#include <koprt/regularFile.hpp>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace m1::fyrcore {

// Writes a matrix as delimited text: one line per row, the time stamp first
// when given. An empty separator writes a single blank. Numbers are written
// as a default-formatted stream prints them (%g), with 6 digits, or with 17
// when there are time stamps.
template <typename T>
void WriteTextMatrix(FileReplacement& out, int rows, int cols, const std::vector<double>& timestamps,
                     const std::vector<T>& values, const std::string& separator);

// A field of a text matrix as a stream's extraction reads it: its longest
// numeric prefix, 0 for a field without one (nothing is reported). A value
// above the type's range is refused, naming the field's line (1 the first).
template <typename V>
V ReadTextField(std::string_view field, std::uint64_t line);

// The most a text matrix may hold: matrices are sized in int.
struct TextMatrixBounds {
    std::int64_t rows = INT_MAX;
    std::int64_t cols = INT_MAX;
    std::int64_t elements = INT_MAX;
};

// LoadMatrixFromText of a file already open, refused unread when it is larger
// than a matrix of the expected dimensions (negative: open) takes in text, and
// as "Matrix in <file> is too large." once it holds more than the bounds.
template <typename T>
void ReadTextMatrix(const kop::RegularFile& file, int expected_rows, int expected_cols, int& rows, int& cols,
                    std::vector<T>& values, std::vector<double>& timestamps, bool with_timestamps,
                    const std::string& separator, const TextMatrixBounds& bounds = {});

}  // namespace m1::fyrcore
