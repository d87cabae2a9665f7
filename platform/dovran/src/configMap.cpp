/*
 * GetStr looks the key up and throws when it is absent. The numeric getters parse GetStr's text
 * with std::from_chars into int, or into 64-bit milliseconds.
 */
#include "dovran/configMap.hpp"

#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace m1::dovran {

namespace {

template <typename T>
T ParseNumber(const std::string& key, const std::string& text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters are refused too: "12x" parses 12, but end stops at 'x'. Empty text,
    // leading blanks or '+', and out-of-range values fail through ec.
    if (ec != std::errc() || end != text.data() + text.size()) {
        throw std::runtime_error("Setting " + key + " is not a whole number: '" + text + "'");
    }
    return value;
}

}  // namespace

std::string ConfigMap::GetStr(const std::string& key) const {
    const auto it = m_values.find(key);
    if (it == m_values.end()) throw std::runtime_error("Setting " + key + " is missing");
    return it->second;
}

int ConfigMap::GetInt(const std::string& key) const { return ParseNumber<int>(key, GetStr(key)); }

std::chrono::milliseconds ConfigMap::GetMilliseconds(const std::string& key) const {
    return std::chrono::milliseconds(ParseNumber<std::int64_t>(key, GetStr(key)));
}

}  // namespace m1::dovran
