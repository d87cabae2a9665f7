/*
 * Builds the rules that configuration values are checked against. Each ConfigRule pairs the text
 * shown when a value is refused with a test on the scalar. Number rules convert with As<int> or
 * As<float>, and text rules go through Text, which converts to a string first. Accepts turns any
 * std::exception from a conversion into a refusal, so a test only judges values that convert. Some
 * rules are built from others, with their allowed text then replaced or extended.
 */
#include "kop/configRule.hpp"

#include "bex/rr/address.hpp"
#include "bex/uri.hpp"

#include <log4cplus/loglevel.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <sstream>

namespace kop {

namespace {

using Scalar = orv::configng::TavConfigScalarValue;

// True only when the whole non-empty text is one integer. "12" passes, "12x" stops early and ""
// reads nothing, so both fail. A value beyond long long reports out of range and fails too, and
// from_chars takes no leading blank or plus sign.
bool ParseInt(const std::string& text, long long& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last && first != last;
}

// Allowed text for a closed range: low 1 and high 64 give "1..64".
std::string Range(long long low, long long high) { return std::to_string(low) + ".." + std::to_string(high); }

}  // namespace

bool ConfigRule::Accepts(const Scalar& value) const {
    // A rule without a test accepts every value.
    if (!m_test) return true;
    try {
        return m_test(value);
    } catch (const std::exception&) {
        return false;  // a value that does not even convert
    }
}

ConfigRule ConfigRule::IntRange(long long low, long long high) {
    return {Range(low, high), [low, high](const Scalar& v) {
                const long long value = v.As<int>();
                return value >= low && value <= high;
            }};
}

// lowOpen decides whether low itself passes. FloatRange(0.0, 1.0, true) describes itself as "a
// finite number above 0 to 1", since the stream prints 0.0 as 0; it passes 1 but not 0.
ConfigRule ConfigRule::FloatRange(double low, double high, bool lowOpen) {
    std::ostringstream allowed;
    allowed << "a finite number " << (lowOpen ? "above " : "from ") << low << " to " << high;
    return {allowed.str(), [low, high, lowOpen](const Scalar& v) {
                const double value = v.As<float>();
                return std::isfinite(value) && (lowOpen ? value > low : value >= low) && value <= high;
            }};
}

ConfigRule ConfigRule::IntAtLeast(long long low) {
    return {"at least " + std::to_string(low), [low](const Scalar& v) { return v.As<int>() >= low; }};
}

ConfigRule ConfigRule::Positive() {
    return {"a finite number above 0", [](const Scalar& v) {
                const double value = v.As<float>();
                return std::isfinite(value) && value > 0.0;
            }};
}

ConfigRule ConfigRule::Finite() {
    return {"a finite number", [](const Scalar& v) { return std::isfinite(v.As<float>()); }};
}

// The allowed text is built before the vector is moved into the test, so {"a", "b"} gives "one of
// a b". Matching is exact and case-sensitive, and an empty list refuses every value.
ConfigRule ConfigRule::OneOf(std::vector<std::string> values) {
    std::string allowed = "one of";
    for (const auto& value : values) allowed += " " + value;
    return Text(allowed, [values = std::move(values)](const std::string& text) {
        for (const auto& value : values) {
            if (text == value) return true;
        }
        return false;
    });
}

ConfigRule ConfigRule::Text(std::string allowed, std::function<bool(const std::string&)> test) {
    return {std::move(allowed), [test = std::move(test)](const Scalar& v) { return test(v.As<std::string>()); }};
}

// Items are split on any whitespace, and each must parse whole and lie in low..high. IntList(1, 3,
// false) reads "at least one of blank-separated numbers in 1..3", and blank text then fails
// because count stays 0.
ConfigRule ConfigRule::IntList(long long low, long long high, bool emptyAllowed) {
    const std::string allowed = std::string(emptyAllowed ? "" : "at least one of ") + "blank-separated numbers in " +
                                Range(low, high) + (emptyAllowed ? ", or nothing" : "");
    return Text(allowed, [low, high, emptyAllowed](const std::string& text) {
        std::istringstream items(text);
        std::size_t count = 0;
        for (std::string item; items >> item; ++count) {
            long long value = 0;
            if (!ParseInt(item, value) || value < low || value > high) return false;
        }
        return emptyAllowed || count > 0;
    });
}

// Falls back to 1 when sysconf reports an error with -1.
int ConfigRule::CpuCount() {
    const long count = ::sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? static_cast<int>(count) : 1;
}

// A CPU the machine lacks is taken: the thread logs that it cannot use it
// and runs without. Every negative value leaves the CPU to the system.
ConfigRule ConfigRule::Cpu() {
    return {"a CPU number, or a negative number (not set)", [](const Scalar&) { return true; }};
}

ConfigRule ConfigRule::CpuList() {
    // The full int range lets negative entries and any CPU number pass, so only the list shape is
    // checked; the generic text is therefore replaced.
    ConfigRule rule = IntList(INT_MIN, INT_MAX, false);
    rule.m_allowed = "at least one of blank-separated CPU numbers, negative for not set";
    return rule;
}

ConfigRule ConfigRule::LogLevel() {
    // Compared with the names rather than converted: a conversion that fails
    // writes its own error line.
    return Text("a log level: TRACE, DEBUG, INFO, WARN, ERROR, FATAL or OFF", [](const std::string& text) {
        for (const log4cplus::LogLevel level :
             {log4cplus::OFF_LOG_LEVEL, log4cplus::FATAL_LOG_LEVEL, log4cplus::ERROR_LOG_LEVEL, log4cplus::WARN_LOG_LEVEL,
              log4cplus::INFO_LOG_LEVEL, log4cplus::DEBUG_LOG_LEVEL, log4cplus::TRACE_LOG_LEVEL}) {
            if (log4cplus::getLogLevelManager().toString(level) == text) return true;
        }
        return false;
    });
}

ConfigRule ConfigRule::PeriodMsec() {
    ConfigRule rule = IntAtLeast(1);
    // IntAtLeast(1) gives "at least 1", so the shown text becomes "at least 1 ms".
    rule.m_allowed += " ms";
    return rule;
}

ConfigRule ConfigRule::Address(const std::string& scheme, bool emptyAllowed) {
    const bool request = scheme == "yod.rr";
    const std::string allowed =
        (request ? "an address " + scheme + "://host:port/" : "an address " + scheme + ":///topic") +
        (emptyAllowed ? ", or nothing" : "");
    return Text(allowed, [scheme, request, emptyAllowed](const std::string& text) {
        // Empty text is never parsed and passes only when emptyAllowed is set.
        if (text.empty()) return emptyAllowed;
        const orv::bex::Uri uri(text);
        if (uri.scheme() != scheme) return false;
        // Host and port are fetched only so that a missing or unusable one throws, which Accepts
        // turns into a refusal; their values are dropped.
        if (request) {
            (void)orv::bex::rr::HostOf(uri);
            (void)orv::bex::rr::PortOf(uri);
            return true;
        }
        return uri.path().find_first_not_of('/') != std::string::npos;
    });
}

}  // namespace kop
