/*
 * Formats float vectors and index maps as text for the database, with every value written to six
 * decimals by %f.
 */
#include "m1/fyrctr/shared/dbText.hpp"

#include <cstdio>

namespace m1::fyrctr {

namespace {

// 64 characters hold any %f float, since the largest finite float has 39 integer digits.
std::string Fixed(float value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    return text;
}

}  // namespace

// Sparse form that skips exact zeros: {0, 2.5, 0, -1} becomes "{1:2.500000 3:-1.000000}". An
// all-zero or empty vector gives "{}".
std::string VectorToDbText(const std::vector<float>& values) {
    std::string text = "{";
    bool first = true;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == 0.0F) continue;  // false for NaN, which is written
        if (!first) text += ' ';
        first = false;
        text += std::to_string(i) + ":" + Fixed(values[i]);
    }
    return text + "}";
}

// Writes every entry in ascending key order, zeros included: {3: 1.5, 7: 0} becomes "[{3:
// 1.500000}, {7: 0.000000}]".
std::string MapToDbText(const std::map<int, float>& values) {
    std::string text = "[";
    bool first = true;
    for (const auto& [index, value] : values) {
        if (!first) text += ", ";
        first = false;
        text += "{" + std::to_string(index) + ": " + Fixed(value) + "}";
    }
    return text + "]";
}

}  // namespace m1::fyrctr
