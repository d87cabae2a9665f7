#pragma once

// Test support: FITS files our own writer never produces, and gzip streams
// that expand to far more than their size.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace m1::fyrcore::testing {

// One FITS header of `cards` (keyword, value) and END, padded to its block.
std::string FitsHeader(const std::vector<std::pair<std::string, std::string>>& cards);

// The header of a primary image of 32-bit floats, cols x rows.
std::string FitsImageHeader(std::int64_t rows, std::int64_t cols);

// `head` followed by `zeros` zero bytes as one gzip stream, made of one
// compressed piece of zeros repeated, so that gigabytes of expansion are
// written in megabytes and well under a second.
void WriteGzipBomb(const std::string& path, const std::string& head, std::uint64_t zeros);

}  // namespace m1::fyrcore::testing
