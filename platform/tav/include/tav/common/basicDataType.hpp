#pragma once

#include <cstdint>
#include <string>

namespace orv::common {

// Value type codes of the online database. 11 (text) is also the code a
// serialisation record starts with before the metadata's code is known.
enum TavBasicDataType : std::int32_t {
    TAV_BOOL = 0,
    TAV_INT32 = 1,
    TAV_FLOAT = 2,
    TAV_INT8_VECTOR = 3,
    TAV_INT16_VECTOR = 4,
    TAV_INT32_VECTOR = 5,
    TAV_INT64_VECTOR = 6,
    TAV_UINT8_VECTOR = 7,
    TAV_UINT16_VECTOR = 8,
    TAV_UINT32_VECTOR = 9,
    TAV_UINT64_VECTOR = 10,
    TAV_STRING = 11,
    TAV_FLOAT_VECTOR = 12,
    TAV_DOUBLE_VECTOR = 13,
    TAV_STRING_VECTOR = 14,
    TAV_MATRIX = 15,
    TAV_UNKNOWN = 255,
};

// The code's name, for messages; "unknown(<code>)" for a code without one.
std::string basicDataTypeToString(TavBasicDataType type);

// The code of a name given by basicDataTypeToString; TAV_UNKNOWN otherwise.
TavBasicDataType basicDataTypeFromString(const std::string& name);

}  // namespace orv::common

namespace orv::common::util {

// A new random UUID in its 36-character text form.
std::string CreateUUID();

}  // namespace orv::common::util
