#pragma once

#include <stdexcept>
#include <string>

namespace orv::bex {

// Base of every middleware error.
class BexException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A middleware or configuration-service call that ran out of time.
class TimeoutException : public BexException {
public:
    using BexException::BexException;
};

}  // namespace orv::bex

namespace telvar {

// Error reply of the mirror command interface.
class M1Exception : public orv::bex::BexException {
public:
    explicit M1Exception(const std::string& description) : BexException(description), m_description(description) {}
    const std::string& GetDescription() const { return m_description; }

private:
    std::string m_description;
};

}  // namespace telvar
