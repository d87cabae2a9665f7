#pragma once

#include <cstdint>

namespace orv::configng {

// Declared type of a document node; only the basic type code is used.
class TavConfigDataType {
public:
    static constexpr std::int32_t kUnspecified = 0;
    static constexpr std::int32_t kBinary = 36;

    explicit TavConfigDataType(std::int32_t basicDataType = kUnspecified) : basic_(basicDataType) {}
    std::int32_t GetBasicDataType() const { return basic_; }

private:
    std::int32_t basic_;
};

}  // namespace orv::configng
