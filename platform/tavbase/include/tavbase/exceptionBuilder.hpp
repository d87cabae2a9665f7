#pragma once

#include "koprt/exception.hpp"

#include <boost/core/demangle.hpp>
#include <string>
#include <typeinfo>
#include <vector>

namespace kop {

namespace detail {
// Text after the last '/', the whole text when there is none.
inline std::string BaseName(const char* file) {
    const std::string path(file != nullptr ? file : "");
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace detail

// Builds an exception stamped with where it was raised; the caller throws it.
template <typename E = Exception>
E CreateExceptionObject(const char* file, int line, const char* function, const std::string& message) {
    E exception(message);
    exception.SetFileName(detail::BaseName(file));
    exception.SetFunctionName(function != nullptr ? function : "");
    exception.SetLineNumber(static_cast<unsigned int>(line));
    exception.SetClassName(boost::core::demangle(typeid(E).name()));
    exception.SetExceptionStack(std::vector<std::string>{exception.GetTypeName()});
    return exception;
}

}  // namespace kop

// Throws a kop::Exception with the message, stamped with the raising location.
#define KOP_THROW(message) \
    throw ::kop::CreateExceptionObject<::kop::Exception>(__FILE__, __LINE__, __func__, (message))
