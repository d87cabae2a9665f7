#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace kop {

// The framework's exception. Copies share one detail record, so the object
// that is thrown carries what the builder stored into the original.
class Exception : public std::exception {
public:
    explicit Exception(const std::string& message);
    ~Exception() override;

    const char* what() const noexcept override;

    void SetFileName(const std::string& fileName);
    void SetFunctionName(const std::string& functionName);
    void SetLineNumber(unsigned int line);
    void SetClassName(const std::string& className);
    void SetExceptionStack(const std::vector<std::string>& stack);

    const std::string& GetFileName() const;
    const std::string& GetFunctionName() const;
    unsigned int GetLineNumber() const;
    const std::string& GetClassName() const;
    const std::vector<std::string>& GetExceptionStack() const;

    // Demangled name of the dynamic type.
    std::string GetTypeName() const;

    // Number of exception objects sharing this one's record.
    long RecordUseCount() const { return m_record.use_count(); }

private:
    struct Record {
        std::string message;
        std::string file_name;
        std::string function_name;
        unsigned int line = 0;
        std::string class_name;
        std::vector<std::string> exception_stack;
    };
    std::shared_ptr<Record> m_record;
};

}  // namespace kop
