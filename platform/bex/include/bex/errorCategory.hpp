#pragma once

#include <string>
#include <system_error>

namespace kop {

// Errors of the raw request client, delivered to its callbacks.
enum class RequestError {
    Cancelled = 0,
    Timeout = 1,
    ParseError = 2,
    ErrorReply = 3,      // the reply's data are the peer's error text
    UnexpectedType = 4,  // a reply of another message type than the one asked for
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
