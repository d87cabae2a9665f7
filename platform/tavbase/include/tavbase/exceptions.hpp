/*
 * Defines the exception families and the TAV_THROW macro. The configuration, base and sild
 * exceptions derive from TavException. TAV_THROW builds them through CreateExceptionObject, which
 * stamps them with the call site's __FILE__, __LINE__ and __func__. The configng errors derive
 * from std::runtime_error and have no stamping setters, so TAV_THROW cannot build them. Catching
 * TavConfigException also catches its data-limit and path-not-found subtypes, and catching
 * TavSildException catches every sild type.
 */
#pragma once

#include "tavbase/exceptionBuilder.hpp"
#include "tavbase/error/tavException.hpp"

#include <boost/core/demangle.hpp>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace orv::config {

// Root of the configuration exceptions; it takes TavException's message constructor.
class TavConfigException : public orv::error::TavException {
public:
    using TavException::TavException;
    ~TavConfigException() override = default;
};

// Catching this also catches the allowed-values and out-of-bounds errors.
class TavConfigDataLimitsException : public TavConfigException {
public:
    using TavConfigException::TavConfigException;
    ~TavConfigDataLimitsException() override = default;
};

class TavConfigAllowedValuesException : public TavConfigDataLimitsException {
public:
    // Has a fixed message and no arguments, so TAV_THROW(TavConfigAllowedValuesException) builds
    // it through the empty __VA_OPT__ branch.
    TavConfigAllowedValuesException() : TavConfigDataLimitsException("The value is not one of the allowed values") {}
    ~TavConfigAllowedValuesException() override = default;
};

class TavConfigLimitOutOfBoundsException : public TavConfigDataLimitsException {
public:
    using TavConfigDataLimitsException::TavConfigDataLimitsException;
    ~TavConfigLimitOutOfBoundsException() override = default;
};

// getAttribute throws this for an attribute name that is not defined.
class TavPathNotFound : public TavConfigException {
public:
    using TavConfigException::TavConfigException;
    ~TavPathNotFound() override = default;
};

}  // namespace orv::config

namespace orv::error {

// Parent of every sild exception below.
class TavBaseException : public TavException {
public:
    using TavException::TavException;
    ~TavBaseException() override = default;
};

}  // namespace orv::error

namespace orv::sild {

class TavSildException : public orv::error::TavBaseException {
public:
    using TavBaseException::TavBaseException;
    ~TavSildException() override = default;
};

class TavSildCyclicDependencyException : public TavSildException {
public:
    // For name "a.b", the message reads "The data point a.b formula expression contains references
    // to the same data point."
    explicit TavSildCyclicDependencyException(const std::string& name)
        : TavSildException("The data point " + name + " formula expression contains references to the same data point.") {}
    ~TavSildCyclicDependencyException() override = default;
};

class TavSildDpConstraintsException : public TavSildException {
public:
    explicit TavSildDpConstraintsException(const std::string& name)
        : TavSildException("The value violates the data point " + name + " constraints.") {}
    ~TavSildDpConstraintsException() override = default;
};

class TavSildDpUndefinedException : public TavSildException {
public:
    explicit TavSildDpUndefinedException(const std::string& name)
        : TavSildException("The data point " + name + " with this name does not exist.") {}
    ~TavSildDpUndefinedException() override = default;
};

class TavSildIllegalOperationException : public TavSildException {
public:
    // This and the other argument-less sild types have an empty message, so only their type tells
    // them apart.
    TavSildIllegalOperationException() : TavSildException("") {}
    ~TavSildIllegalOperationException() override = default;
};

class TavSildInvalidTypeException : public TavSildException {
public:
    TavSildInvalidTypeException() : TavSildException("") {}
    ~TavSildInvalidTypeException() override = default;
};

class TavSildStorageError : public TavSildException {
public:
    // Prefixes the text, so "disk full" becomes "TavSildStorageError:Storage exception occurred:
    // disk full".
    explicit TavSildStorageError(const std::string& text)
        : TavSildException("TavSildStorageError:Storage exception occurred: " + text) {}
    ~TavSildStorageError() override = default;
};

class TavSildTimeoutException : public TavSildException {
public:
    using TavSildException::TavSildException;
    ~TavSildTimeoutException() override = default;
};

class TavSildUndefinedMetadataException : public TavSildException {
public:
    TavSildUndefinedMetadataException() : TavSildException("") {}
    ~TavSildUndefinedMetadataException() override = default;
};

class TavSildWriteDisabledException : public TavSildException {
public:
    TavSildWriteDisabledException() : TavSildException("") {}
    ~TavSildWriteDisabledException() override = default;
};

}  // namespace orv::sild

namespace orv::configng {

// Node-tree errors: plain runtime errors, raised without the builder.
class TavConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Catching TavConfigError covers this, the type error and the value error.
class TavConfigNotFoundError : public TavConfigError {
public:
    using TavConfigError::TavConfigError;
};

class TavConfigTypeError : public TavConfigError {
public:
    using TavConfigError::TavConfigError;
};

class TavConfigValueError : public TavConfigError {
public:
    using TavConfigError::TavConfigError;
};

}  // namespace orv::configng

namespace error::orv::details {

// Builds an infrastructure exception stamped with where it was raised; the
// caller throws it.
template <typename E, typename... Args>
E CreateExceptionObject(const char* file, int line, const char* function, Args&&... args) {
    // E is built from the forwarded arguments, so a fixed-message type takes none and a named one
    // takes the name.
    E exception(std::forward<Args>(args)...);
    // Only the text after the last '/' is kept: "src/a/b.cpp" is stored as "b.cpp".
    exception.SetFileName(::kop::detail::BaseName(file));
    exception.SetFunctionName(function != nullptr ? function : "");
    exception.SetLineNumber(static_cast<unsigned int>(line));
    // The class name is the demangled static type named in TAV_THROW, such as
    // "orv::config::TavPathNotFound".
    exception.SetClassName(boost::core::demangle(typeid(E).name()));
    // The stack starts with one entry, the name GetTypeName returns.
    exception.SetTavExceptionStack(std::vector<std::string>{exception.GetTypeName()});
    // Returns E itself, so the thrown object keeps its full type rather than being sliced to
    // TavException.
    return exception;
}

}  // namespace error::orv::details

// Throws an infrastructure exception of type E built from the arguments.
#define TAV_THROW(E, ...) \
    throw ::error::orv::details::CreateExceptionObject<E>(__FILE__, __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__)
