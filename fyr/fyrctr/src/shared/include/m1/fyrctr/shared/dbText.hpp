#pragma once

#include <map>
#include <string>
#include <vector>

namespace m1::fyrctr {

// Text forms of the vectors and index maps written to the online database.

// "{i:v i:v ...}" of the entries that are not 0.0 (NaN counts as non-zero),
// values with "%f"; "{}" when there is none.
std::string VectorToDbText(const std::vector<float>& values);

// "[{i: v}, {i: v}, ...]" in ascending index order, values with "%f"; "[]" when empty.
std::string MapToDbText(const std::map<int, float>& values);

}  // namespace m1::fyrctr
