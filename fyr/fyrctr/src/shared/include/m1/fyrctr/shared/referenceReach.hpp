#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace m1::fyrctr {

// The largest magnitude that a command or a file may bring into the loops'
// reference sums. The loops add it to the other terms, filter it and sum it
// over every mode; a value this far below the largest float (3.4e38) stays
// finite through all of that, and a mirror's references are many orders
// smaller.
inline constexpr double REFERENCE_LIMIT = 1e30;

// Raises `peaks` (one per position, `size` positions) to the largest
// magnitude each position takes over the rows of `table`.
void AddPeaks(std::span<const float> table, std::size_t size, std::vector<double>& peaks);

// Throws kop::Exception for the first value that, with what `peaks` may add
// at its position (value i at position i % size; `peaks` may be empty), would
// leave REFERENCE_LIMIT. `where(i)` names value i for the text.
void RequireInReach(std::span<const float> values, std::size_t size, const std::vector<double>& peaks,
                    const std::function<std::string(std::size_t)>& where);

}  // namespace m1::fyrctr
