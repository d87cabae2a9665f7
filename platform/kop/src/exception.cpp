#include "koprt/exception.hpp"

#include "koprt/helper.hpp"

#include <boost/core/demangle.hpp>
#include <typeinfo>

namespace kop {

// Messages often quote what was read from a file or a peer; they are logged
// and shown as they are, so their control bytes are escaped here, once.
Exception::Exception(const std::string& message) : m_record(std::make_shared<Record>()) {
    m_record->message = Helper::Printable(message);
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return m_record->message.c_str(); }

void Exception::SetFileName(const std::string& fileName) { m_record->file_name = fileName; }
void Exception::SetFunctionName(const std::string& functionName) { m_record->function_name = functionName; }
void Exception::SetLineNumber(unsigned int line) { m_record->line = line; }
void Exception::SetClassName(const std::string& className) { m_record->class_name = className; }
void Exception::SetExceptionStack(const std::vector<std::string>& stack) { m_record->exception_stack = stack; }

const std::string& Exception::GetFileName() const { return m_record->file_name; }
const std::string& Exception::GetFunctionName() const { return m_record->function_name; }
unsigned int Exception::GetLineNumber() const { return m_record->line; }
const std::string& Exception::GetClassName() const { return m_record->class_name; }
const std::vector<std::string>& Exception::GetExceptionStack() const { return m_record->exception_stack; }

std::string Exception::GetTypeName() const { return boost::core::demangle(typeid(*this).name()); }

}  // namespace kop
