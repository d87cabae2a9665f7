/*
 * Converts TavBasicDataType values to and from text through one name table, where each name's
 * position is the enum value. It also creates random lowercase UUID strings with libuuid.
 */
#include "tav/common/basicDataType.hpp"

#include <uuid/uuid.h>

#include <array>

namespace orv::common {

namespace {
// Position i holds the name of the type whose value is i, so the order must follow the enum. Both
// conversions below depend on that.
constexpr std::array<const char*, 27> NAMES{{
    "unknown",
    "bool",
    "int32",
    "float",
    "string",
    "int8[]",
    "int16[]",
    "int32[]",
    "int64[]",
    "uint8[]",
    "uint16[]",
    "uint32[]",
    "uint64[]",
    "float[]",
    "double[]",
    "string[]",
    "int8[][]",
    "int16[][]",
    "int32[][]",
    "int64[][]",
    "uint8[][]",
    "uint16[][]",
    "uint32[][]",
    "uint64[][]",
    "float[][]",
    "double[][]",
    "string[][]",
}};
}  // namespace

std::string basicDataTypeToString(TavBasicDataType type) {
    const auto index = static_cast<std::size_t>(type);
    // A negative value casts to a huge index and so also takes the fallback. For example, -3 gives
    // "unknown(-3)".
    if (index < NAMES.size()) return NAMES[index];
    return "unknown(" + std::to_string(static_cast<std::int32_t>(type)) + ")";
}

TavBasicDataType basicDataTypeFromString(const std::string& name) {
    for (std::size_t i = 0; i < NAMES.size(); ++i)
        if (name == NAMES[i]) return static_cast<TavBasicDataType>(i);
    // Matching is exact and case-sensitive, so an unmatched name and "unknown" itself both give
    // TAV_UNKNOWN.
    return TAV_UNKNOWN;
}

}  // namespace orv::common

namespace orv::common::util {

std::string CreateUUID() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters plus the terminating NUL written by uuid_unparse_lower.
    char text[37] = {};
    uuid_unparse_lower(id, text);
    return text;
}

}  // namespace orv::common::util
