/*
 * Maps the registration names of metadata types to TavMetadataType values. There are four scalar
 * kinds, and Array and Matrix kinds for each integer width, float, double and string. An unknown
 * name throws TavConfigException with the name in its message.
 */
#include "tav/config/tavDataPointMetadataFactory.hpp"

#include "tavbase/exceptions.hpp"

#include <map>

namespace orv::config {

TavMetadataType TavDataPointMetadataFactory::getTypeFromString(const std::string& registrationName) {
    using T = TavMetadataType;
    // The table is built on the first call and shared by every later call.
    static const std::map<std::string, TavMetadataType> TYPES = {
        {"MdBool", T::BOOL},
        {"MdInt32", T::INT32},
        {"MdFloat", T::FLOAT},
        {"MdString", T::STRING},
        {"MdArrayInt8", T::ARRAY_INT8},
        {"MdArrayInt16", T::ARRAY_INT16},
        {"MdArrayInt32", T::ARRAY_INT32},
        {"MdArrayInt64", T::ARRAY_INT64},
        {"MdArrayUInt8", T::ARRAY_UINT8},
        {"MdArrayUInt16", T::ARRAY_UINT16},
        {"MdArrayUInt32", T::ARRAY_UINT32},
        {"MdArrayUInt64", T::ARRAY_UINT64},
        {"MdArrayFloat", T::ARRAY_FLOAT},
        {"MdArrayDouble", T::ARRAY_DOUBLE},
        {"MdArrayString", T::ARRAY_STRING},
        {"MdMatrixInt8", T::MATRIX_INT8},
        {"MdMatrixInt16", T::MATRIX_INT16},
        {"MdMatrixInt32", T::MATRIX_INT32},
        {"MdMatrixInt64", T::MATRIX_INT64},
        {"MdMatrixUInt8", T::MATRIX_UINT8},
        {"MdMatrixUInt16", T::MATRIX_UINT16},
        {"MdMatrixUInt32", T::MATRIX_UINT32},
        {"MdMatrixUInt64", T::MATRIX_UINT64},
        {"MdMatrixFloat", T::MATRIX_FLOAT},
        {"MdMatrixDouble", T::MATRIX_DOUBLE},
        {"MdMatrixString", T::MATRIX_STRING},
    };
    // The lookup is exact and case-sensitive, so "mdBool" or "MdBool " with a trailing space is
    // unknown.
    const auto it = TYPES.find(registrationName);
    if (it == TYPES.end()) {
        TAV_THROW(TavConfigException, "Unknown metadata type " + registrationName);
    }
    return it->second;
}

}  // namespace orv::config
