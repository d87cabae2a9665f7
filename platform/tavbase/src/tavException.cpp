#include "tavbase/error/tavException.hpp"

#include <boost/core/demangle.hpp>
#include <chrono>
#include <typeinfo>
#include <unistd.h>

namespace orv::error::icd {

namespace {
std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return {};
    return name;
}
}  // namespace

TavSerializableException::TavSerializableException(const std::string& message)
    : BexException(message), record_(std::make_shared<TavErrorRecord>()) {
    record_->message = message;
    record_->hostName = HostName();
    record_->creationDate = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
}

TavSerializableException::~TavSerializableException() = default;

std::string TavSerializableException::getTavType() const { return record_->type; }
std::string TavSerializableException::getTavMethodName() const { return record_->methodName; }
std::string TavSerializableException::getTavClassName() const { return record_->className; }
std::string TavSerializableException::getTavFileName() const { return record_->fileName; }
std::string TavSerializableException::getTavHostName() const { return record_->hostName; }
std::string TavSerializableException::getTavStackTrace() const { return record_->stackTrace; }
std::vector<std::string> TavSerializableException::getTavExceptionStack() const { return record_->exceptionStack; }
std::string TavSerializableException::getTavMessage() const { return record_->message; }
std::string TavSerializableException::getTavDetails() const { return record_->details; }
std::int64_t TavSerializableException::getTavCreationDate() const { return record_->creationDate; }

}  // namespace orv::error::icd

namespace orv::error {

TavException::TavException(const std::string& message)
    : TavSerializableException(message), detail_(std::make_shared<TavDetailRecord>()) {}

TavException::~TavException() {
    // Detail record first, then the error record with the base.
    detail_.reset();
}

const char* TavException::what() const noexcept { return record_->message.c_str(); }

std::string TavException::getTavStackTrace() const {
    std::string trace;
    for (const auto& type : record_->exceptionStack) {
        if (!trace.empty()) trace += "\n";
        trace += type;
    }
    return trace;
}

void TavException::SetFileName(const std::string& fileName) { record_->fileName = fileName; }
void TavException::SetFunctionName(const std::string& functionName) { record_->methodName = functionName; }
void TavException::SetLineNumber(unsigned int line) { detail_->line = line; }
void TavException::SetClassName(const std::string& className) { record_->className = className; }
void TavException::SetTavExceptionStack(const std::vector<std::string>& stack) {
    record_->exceptionStack = stack;
    if (!stack.empty()) record_->type = stack.front();
}
unsigned int TavException::GetLineNumber() const { return detail_->line; }

std::string TavException::GetTypeName() const { return boost::core::demangle(typeid(*this).name()); }

}  // namespace orv::error
