/*
 * Converts between raw byte strings and their Base64 text, using the yaml-cpp codec in both
 * directions.
 */
#include "tavbase/configng/binary.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>
#include <yaml-cpp/binary.h>

namespace orv::configng {

std::string Binary::EncodeBase64(const std::string& bytes) {
    return YAML::EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Binary Binary::FromBase64(const std::string& text) {
    const std::vector<unsigned char> bytes = YAML::DecodeBase64(text);
    // The decoder answers invalid input with nothing.
    const bool blank = std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
    // Empty or all-whitespace text decodes to empty data. Any other text that yields no bytes is
    // rejected as invalid.
    if (bytes.empty() && !blank) throw std::invalid_argument("\"" + text + "\" is not valid Base64");
    return Binary(std::string(bytes.begin(), bytes.end()));
}

}  // namespace orv::configng
