#include "koprt/exception.hpp"

#include "koprt/helper.hpp"

#include <boost/core/demangle.hpp>
#include <typeinfo>

namespace kop {

// Messages often quote what was read from a file or a peer; they are logged
// and shown as they are, so their control bytes are escaped here, once.
Exception::Exception(const std::string& message) : record_(std::make_shared<Record>()) {
    record_->message = Helper::Printable(message);
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return record_->message.c_str(); }

void Exception::SetFileName(const std::string& fileName) { record_->fileName = fileName; }
void Exception::SetFunctionName(const std::string& functionName) { record_->functionName = functionName; }
void Exception::SetLineNumber(unsigned int line) { record_->line = line; }
void Exception::SetClassName(const std::string& className) { record_->className = className; }
void Exception::SetExceptionStack(const std::vector<std::string>& stack) { record_->exceptionStack = stack; }

const std::string& Exception::GetFileName() const { return record_->fileName; }
const std::string& Exception::GetFunctionName() const { return record_->functionName; }
unsigned int Exception::GetLineNumber() const { return record_->line; }
const std::string& Exception::GetClassName() const { return record_->className; }
const std::vector<std::string>& Exception::GetExceptionStack() const { return record_->exceptionStack; }

std::string Exception::GetTypeName() const { return boost::core::demangle(typeid(*this).name()); }

}  // namespace kop
