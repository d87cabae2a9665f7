#pragma once

#include <cstddef>

namespace m1::fyrcore {

// Big-endian file words to the host's order and back. Vectorised: matrix
// files are read and written at the disk's speed only if the swap costs
// next to nothing.
void SwapBigEndian(float* data, std::size_t n);
void SwapBigEndian(double* data, std::size_t n);

// Copies n words from `from` to `to` (which must not overlap), swapping each.
void CopySwappedBigEndian(void* to, const float* from, std::size_t n);
void CopySwappedBigEndian(void* to, const double* from, std::size_t n);

}  // namespace m1::fyrcore
