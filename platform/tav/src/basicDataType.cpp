#include "tav/common/basicDataType.hpp"

#include <uuid/uuid.h>

#include <array>
#include <utility>

namespace orv::common {

namespace {
constexpr std::array<std::pair<TavBasicDataType, const char*>, 16> NAMES{{
    {TAV_BOOL, "bool"},
    {TAV_INT32, "int32"},
    {TAV_FLOAT, "float"},
    {TAV_INT8_VECTOR, "int8[]"},
    {TAV_INT16_VECTOR, "int16[]"},
    {TAV_INT32_VECTOR, "int32[]"},
    {TAV_INT64_VECTOR, "int64[]"},
    {TAV_UINT8_VECTOR, "uint8[]"},
    {TAV_UINT16_VECTOR, "uint16[]"},
    {TAV_UINT32_VECTOR, "uint32[]"},
    {TAV_UINT64_VECTOR, "uint64[]"},
    {TAV_STRING, "string"},
    {TAV_FLOAT_VECTOR, "float[]"},
    {TAV_DOUBLE_VECTOR, "double[]"},
    {TAV_STRING_VECTOR, "string[]"},
    {TAV_MATRIX, "matrix"},
}};
}  // namespace

std::string basicDataTypeToString(TavBasicDataType type) {
    for (const auto& [code, name] : NAMES)
        if (code == type) return name;
    return "unknown(" + std::to_string(static_cast<std::int32_t>(type)) + ")";
}

TavBasicDataType basicDataTypeFromString(const std::string& name) {
    for (const auto& [code, text] : NAMES)
        if (name == text) return code;
    return TAV_UNKNOWN;
}

}  // namespace orv::common

namespace orv::common::util {

std::string CreateUUID() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37] = {};
    uuid_unparse_lower(id, text);
    return text;
}

}  // namespace orv::common::util
