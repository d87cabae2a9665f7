#pragma once

#include <cstdint>

namespace orv::configng {

// Declared type of a document node; only the basic type code is used.
class TavConfigDataType {
public:
    static constexpr std::int32_t UNSPECIFIED = 0;
    static constexpr std::int32_t BINARY = 36;

    explicit TavConfigDataType(std::int32_t basicDataType = UNSPECIFIED) : m_basic(basicDataType) {}
    std::int32_t GetBasicDataType() const { return m_basic; }

private:
    std::int32_t m_basic;
};

}  // namespace orv::configng
