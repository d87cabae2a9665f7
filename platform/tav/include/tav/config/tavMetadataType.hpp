#pragma once

#include <cstdint>

namespace orv::config {

// Type code of a value metadata, one per value type the configuration
// service knows.
enum class TavMetadataType : std::int32_t {
    UNKNOWN = 0,
    BOOL,
    INT32,
    FLOAT,
    STRING,
    ARRAY_INT8,
    ARRAY_INT16,
    ARRAY_INT32,
    ARRAY_INT64,
    ARRAY_UINT8,
    ARRAY_UINT16,
    ARRAY_UINT32,
    ARRAY_UINT64,
    ARRAY_FLOAT,
    ARRAY_DOUBLE,
    ARRAY_STRING,
    MATRIX_INT8,
    MATRIX_INT16,
    MATRIX_INT32,
    MATRIX_INT64,
    MATRIX_UINT8,
    MATRIX_UINT16,
    MATRIX_UINT32,
    MATRIX_UINT64,
    MATRIX_FLOAT,
    MATRIX_DOUBLE,
    MATRIX_STRING,
};

}  // namespace orv::config
