#pragma once

#include <string>
#include <system_error>

namespace kop {

// Errors of the raw request client, delivered to its callbacks.
enum class RequestError {
    CANCELLED = 0,
    TIMEOUT = 1,
    PARSE_ERROR = 2,
    ERROR_REPLY = 3,      // the reply's data are the peer's error text
    UNEXPECTED_TYPE = 4,  // a reply of another message type than the one asked for
};

class ErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

// The one instance in the process, so that codes compare equal wherever made.
const std::error_category& GetErrorCategory();

inline std::error_code MakeErrorCode(RequestError error) {
    return {static_cast<int>(error), GetErrorCategory()};
}

}  // namespace kop
