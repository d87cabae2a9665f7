/*
 * Builds exceptions that carry a shared error record. At construction it is filled with the
 * message, the host name and the creation time in milliseconds since the epoch, and getters read
 * it back as copies. TavException adds a shared detail record for the line number, setters for
 * file, function, class and exception stack, and a what() that returns the record's message.
 */
#include "tavbase/error/tavException.hpp"

#include <boost/core/demangle.hpp>
#include <chrono>
#include <typeinfo>
#include <unistd.h>

namespace orv::error::icd {

namespace {
std::string HostName() {
    char name[256] = {};
    // One byte is held back so the zeroed buffer stays terminated even if the name is cut. A
    // failed call leaves the host name empty.
    if (gethostname(name, sizeof(name) - 1) != 0) return {};
    return name;
}
}  // namespace

TavSerializableException::TavSerializableException(const std::string& message)
    : BexException(message), m_record(std::make_shared<TavErrorRecord>()) {
    m_record->message = message;
    m_record->host_name = HostName();
    m_record->creation_date = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
}

TavSerializableException::~TavSerializableException() = default;

std::string TavSerializableException::getTavType() const { return m_record->type; }
std::string TavSerializableException::getTavMethodName() const { return m_record->method_name; }
std::string TavSerializableException::getTavClassName() const { return m_record->class_name; }
std::string TavSerializableException::getTavFileName() const { return m_record->file_name; }
std::string TavSerializableException::getTavHostName() const { return m_record->host_name; }
std::string TavSerializableException::getTavStackTrace() const { return m_record->stack_trace; }
std::vector<std::string> TavSerializableException::getTavExceptionStack() const { return m_record->exception_stack; }
std::string TavSerializableException::getTavMessage() const { return m_record->message; }
std::string TavSerializableException::getTavDetails() const { return m_record->details; }
std::int64_t TavSerializableException::getTavCreationDate() const { return m_record->creation_date; }

}  // namespace orv::error::icd

namespace orv::error {

TavException::TavException(const std::string& message)
    : TavSerializableException(message), m_detail(std::make_shared<TavDetailRecord>()) {}

TavException::~TavException() {
    // Detail record first, then the error record with the base.
    m_detail.reset();
}

// The pointer stays valid while the shared record lives and its message is unchanged.
const char* TavException::what() const noexcept { return m_record->message.c_str(); }

// Unlike the base getter, this builds the trace from the exception stack, one type per line, and
// ignores the record's stack_trace field.
std::string TavException::getTavStackTrace() const {
    std::string trace;
    for (const auto& type : m_record->exception_stack) {
        if (!trace.empty()) trace += "\n";
        trace += type;
    }
    return trace;
}

void TavException::SetFileName(const std::string& fileName) { m_record->file_name = fileName; }
void TavException::SetFunctionName(const std::string& functionName) { m_record->method_name = functionName; }
// The line goes to the detail record, not to the shared error record.
void TavException::SetLineNumber(unsigned int line) { m_detail->line = line; }
void TavException::SetClassName(const std::string& className) { m_record->class_name = className; }
// The first entry becomes the type. An empty stack leaves the earlier type in place.
void TavException::SetTavExceptionStack(const std::vector<std::string>& stack) {
    m_record->exception_stack = stack;
    if (!stack.empty()) m_record->type = stack.front();
}
unsigned int TavException::GetLineNumber() const { return m_detail->line; }

// typeid on the object yields the most derived type, so an exception caught through a base
// reference still reports the thrown type.
std::string TavException::GetTypeName() const { return boost::core::demangle(typeid(*this).name()); }

}  // namespace orv::error
