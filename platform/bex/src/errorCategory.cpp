/*
 * Gives the error category's name and a message for each code: 0 cancelled, 1 reply time-out, 2
 * payload parse failure, and any other value "Unknown error".
 */
#include "bex/errorCategory.hpp"

namespace kop {

const char* ErrorCategory::name() const noexcept { return "KOP Error"; }

std::string ErrorCategory::message(int value) const {
    switch (value) {
        case 0:
            return "Operation was cancelled.";
        case 1:
            return "Reply timed out.";
        case 2:
            return "Error parsing message payload.";
        default:
            return "Unknown error";
    }
}

const std::error_category& GetErrorCategory() {
    // One instance for the whole process.
    static const ErrorCategory CATEGORY;
    return CATEGORY;
}

}  // namespace kop
