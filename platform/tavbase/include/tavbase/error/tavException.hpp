/*
 * Declares the infrastructure exception types. TavSerializableException keeps its serialisable
 * fields in a shared TavErrorRecord, read through virtual getters. TavException adds a shared
 * TavDetailRecord for the raising line, and setters that the exception builder uses for file,
 * function, line, class and exception stack. Copying an exception copies both shared pointers, so
 * copies share the records; RecordUseCount and DetailUseCount expose how many owners each has.
 */
#pragma once

#include "bex/bexException.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::error::icd {

// Shared error record of the serialisable infrastructure errors.
struct TavErrorRecord {
    std::string type;
    std::string method_name;
    std::string class_name;
    std::string file_name;
    std::string host_name;
    std::string stack_trace;
    std::vector<std::string> exception_stack;
    std::string message;
    std::string details;
    std::int64_t creation_date = 0;
};

class TavSerializableException : public orv::bex::BexException {
public:
    explicit TavSerializableException(const std::string& message);
    ~TavSerializableException() override;

    virtual std::string getTavType() const;
    virtual std::string getTavMethodName() const;
    virtual std::string getTavClassName() const;
    virtual std::string getTavFileName() const;
    virtual std::string getTavHostName() const;
    virtual std::string getTavStackTrace() const;
    virtual std::vector<std::string> getTavExceptionStack() const;
    virtual std::string getTavMessage() const;
    virtual std::string getTavDetails() const;
    virtual std::int64_t getTavCreationDate() const;

    // Counts the owners of the shared error record, so a test can see whether copies share it; the
    // count is 0 while m_record is empty.
    long RecordUseCount() const { return m_record.use_count(); }

protected:
    // Copied as a pointer when the exception is copied, so every copy reads the same record.
    std::shared_ptr<TavErrorRecord> m_record;
};

}  // namespace orv::error::icd

namespace orv::error {

// Framework detail record: where the error was raised.
struct TavDetailRecord {
    unsigned int line = 0;
};

class TavException : public icd::TavSerializableException {
public:
    explicit TavException(const std::string& message);
    ~TavException() override;

    const char* what() const noexcept override;
    std::string getTavStackTrace() const override;

    void SetFileName(const std::string& fileName);
    void SetFunctionName(const std::string& functionName);
    void SetLineNumber(unsigned int line);
    void SetClassName(const std::string& className);
    void SetTavExceptionStack(const std::vector<std::string>& stack);
    unsigned int GetLineNumber() const;

    // Demangled name of the dynamic type.
    std::string GetTypeName() const;

    // Same count for the detail record; 0 while m_detail is empty.
    long DetailUseCount() const { return m_detail.use_count(); }

private:
    std::shared_ptr<TavDetailRecord> m_detail;
};

}  // namespace orv::error
