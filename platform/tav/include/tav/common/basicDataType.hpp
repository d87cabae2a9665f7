#pragma once

#include <cstdint>
#include <string>

namespace orv::common {

// Value type codes of the online database, equal to the type codes of the
// value metadata so that a metadata's code serves as the value's.
enum TavBasicDataType : std::int32_t {
    TAV_UNKNOWN = 0,
    TAV_BOOL,
    TAV_INT32,
    TAV_FLOAT,
    TAV_STRING,
    TAV_ARRAY_INT8,
    TAV_ARRAY_INT16,
    TAV_ARRAY_INT32,
    TAV_ARRAY_INT64,
    TAV_ARRAY_UINT8,
    TAV_ARRAY_UINT16,
    TAV_ARRAY_UINT32,
    TAV_ARRAY_UINT64,
    TAV_ARRAY_FLOAT,
    TAV_ARRAY_DOUBLE,
    TAV_ARRAY_STRING,
    TAV_MATRIX_INT8,
    TAV_MATRIX_INT16,
    TAV_MATRIX_INT32,
    TAV_MATRIX_INT64,
    TAV_MATRIX_UINT8,
    TAV_MATRIX_UINT16,
    TAV_MATRIX_UINT32,
    TAV_MATRIX_UINT64,
    TAV_MATRIX_FLOAT,
    TAV_MATRIX_DOUBLE,
    TAV_MATRIX_STRING,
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
