#pragma once

#include <string>

namespace orv::configng {

// A binary value of the document; documents hold it as Base64 text.
class Binary {
public:
    Binary() = default;
    explicit Binary(std::string bytes) : m_bytes(std::move(bytes)) {}

    template <typename T>
    T As() const;

    // Standard alphabet with padding.
    static std::string EncodeBase64(const std::string& bytes);
    // Throws std::invalid_argument for text that is not Base64; white space
    // is ignored.
    static Binary FromBase64(const std::string& text);

private:
    std::string m_bytes;
};

template <>
inline std::string Binary::As<std::string>() const {
    return m_bytes;
}

}  // namespace orv::configng
