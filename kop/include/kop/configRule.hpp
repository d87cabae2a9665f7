#pragma once

#include "tavbase/configng/tavConfigScalarValue.hpp"

#include <functional>
#include <string>
#include <vector>

namespace kop {

// The values a configuration key accepts. It is declared with the key
// (Config::AddParam) and applied wherever a value arrives: a loaded document,
// at start and on every reload, and a text written by SetConfig. The value
// is given in the key's declared type.
class ConfigRule {
public:
    using Test = std::function<bool(const orv::configng::TavConfigScalarValue&)>;

    // Any value of the key's type.
    ConfigRule() = default;
    // allowed: what an operator reads in the refusal ("1..64").
    ConfigRule(std::string allowed, Test test) : m_allowed(std::move(allowed)), m_test(std::move(test)) {}

    bool Accepts(const orv::configng::TavConfigScalarValue& value) const;
    const std::string& Allowed() const { return m_allowed; }

    // An int in [low, high].
    static ConfigRule IntRange(long long low, long long high);
    // An int of low or more.
    static ConfigRule IntAtLeast(long long low);
    // A finite number above 0.
    static ConfigRule Positive();
    // A finite number in [low, high]; above low only when lowOpen.
    static ConfigRule FloatRange(double low, double high, bool lowOpen = false);
    // Any finite number.
    static ConfigRule Finite();
    // A text that is one of the values.
    static ConfigRule OneOf(std::vector<std::string> values);
    // A text the test accepts.
    static ConfigRule Text(std::string allowed, std::function<bool(const std::string&)> test);
    // Blank-separated ints in [low, high]; at least one unless emptyAllowed.
    static ConfigRule IntList(long long low, long long high, bool emptyAllowed);

    // Rules of the keys every program shares.
    static ConfigRule Cpu();         // a CPU number, on this machine or not; negative: not set
    static ConfigRule CpuList();     // blank-separated Cpu() values, at least one
    static ConfigRule LogLevel();    // a level name logging knows
    static ConfigRule PeriodMsec();  // a time-out or a period that paces waits: 1 ms or more
    // An address of the scheme ("yod.rr" needs host and port, "dds.ps" a
    // topic); the empty text too when emptyAllowed.
    static ConfigRule Address(const std::string& scheme, bool emptyAllowed);

    // The number of CPUs the machine has.
    static int CpuCount();

private:
    std::string m_allowed;
    Test m_test;
};

}  // namespace kop
