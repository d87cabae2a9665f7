/*
 * Parses, stores and converts single configuration values. Each value keeps a kind, its text, an
 * origin for error messages, and one parsed field for bool, int or float. Resolve guesses the kind
 * from the text, FromText demands a given kind, and the assignment operators set kind and text
 * together from native values. The As specialisations convert between kinds and report failures
 * through Refuse, which always throws std::invalid_argument.
 */
#include "tavbase/configng/tavConfigScalarValue.hpp"

#include "koprt/helper.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace orv::configng {

namespace {

// Only the three listed spellings of each word match. So 1, yes or on do not, and they resolve as
// int or text instead.
bool ParseBool(const std::string& text, bool& out) {
    if (text == "true" || text == "True" || text == "TRUE") {
        out = true;
        return true;
    }
    if (text == "false" || text == "False" || text == "FALSE") {
        out = false;
        return true;
    }
    return false;
}

// Decimal, or hexadecimal after 0x, or octal after 0o, with an optional sign.
bool ParseInt(const std::string& text, std::int64_t& out) {
    std::string_view digits(text);
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    // A prefix needs at least one digit after it. 0x alone stays base 10 and then fails at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'o')) {
        base = digits[1] == 'x' ? 16 : 8;
        digits.remove_prefix(2);
    }
    // Fails when nothing is left after the sign and prefix, or when a sign follows the prefix, as
    // in 0x-5.
    if (digits.empty() || digits[0] == '-' || digits[0] == '+') return false;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // The whole text must be digits of the base. Overflowing 64 unsigned bits, trailing
    // characters, or an underscore as in 1_000 all fail.
    if (error != std::errc() || end != digits.data() + digits.size()) return false;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A negative value may be one larger in magnitude. -9223372036854775808 passes, and 0 -
    // magnitude wraps to exactly the int64 minimum.
    if (magnitude > kMax + (negative ? 1 : 0)) return false;
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

bool ParseFloat(const std::string& text, double& out) {
    // The YAML-style infinity and NaN words are accepted. Spellings such as nan or inf that
    // from_chars reads are refused by the final check, so the text nan stays a string.
    if (text == ".inf" || text == "+.inf" || text == ".Inf" || text == "+.Inf" || text == ".INF" || text == "+.INF") {
        out = std::numeric_limits<double>::infinity();
        return true;
    }
    if (text == "-.inf" || text == "-.Inf" || text == "-.INF") {
        out = -std::numeric_limits<double>::infinity();
        return true;
    }
    if (text == ".nan" || text == ".NaN" || text == ".NAN") {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    std::string_view view(text);
    // from_chars accepts no leading plus, so one is removed first.
    if (!view.empty() && view[0] == '+') view.remove_prefix(1);
    if (view.empty()) return false;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), out);
    return error == std::errc() && end == view.data() + view.size() && !std::isnan(out) && !std::isinf(out);
}

std::string FormatFloat(double value) {
    char buffer[64];
    // A value that came in as a float prints as that float's shortest form.
    const auto narrow = static_cast<float>(value);
    // For example, the double 0.1 differs from its float rounding and prints in double form as
    // 0.1. A double made from 0.1F equals its float and also prints 0.1, rather than its long
    // double digits.
    const auto [end, error] = static_cast<double>(narrow) == value
                                  ? std::to_chars(buffer, buffer + sizeof buffer, narrow)
                                  : std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// These names are used in error messages, where STRING reads as text.
const char* KindName(TavConfigScalarValue::Kind kind) {
    switch (kind) {
        case TavConfigScalarValue::Kind::NONE:
            return "empty";
        case TavConfigScalarValue::Kind::BOOL:
            return "bool";
        case TavConfigScalarValue::Kind::INT:
            return "int";
        case TavConfigScalarValue::Kind::FLOAT:
            return "float";
        case TavConfigScalarValue::Kind::STRING:
            return "text";
    }
    return "unknown";
}

}  // namespace

// Keeps the text and runs the parser for the requested kind; STRING and NONE need no parsing. On
// failure the kind is set to STRING so Refuse reports the value as text. Refuse then throws, so
// the caller gets std::invalid_argument instead of a value, as with FLOAT and x.
TavConfigScalarValue TavConfigScalarValue::FromText(Kind kind, const std::string& text, const std::string& origin) {
    TavConfigScalarValue value;
    value.m_kind = kind;
    value.m_text = text;
    value.m_origin = origin;
    const bool parsed = kind == Kind::BOOL    ? ParseBool(text, value.m_bool)
                        : kind == Kind::INT   ? ParseInt(text, value.m_int)
                        : kind == Kind::FLOAT ? ParseFloat(text, value.m_float)
                                              : true;
    if (!parsed) {
        value.m_kind = Kind::STRING;
        value.Refuse(kind == Kind::INT ? std::string("an int") : std::string("a ") + KindName(kind));
    }
    return value;
}

// Tries the null forms, then bool, int and float in that order. So 1 becomes INT rather than bool,
// 3.0 becomes FLOAT, and anything that does not parse becomes STRING.
TavConfigScalarValue TavConfigScalarValue::Resolve(const std::string& text, const std::string& origin) {
    TavConfigScalarValue value;
    value.m_text = text;
    value.m_origin = origin;
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
        value.m_kind = Kind::NONE;
    } else if (ParseBool(text, value.m_bool)) {
        value.m_kind = Kind::BOOL;
    } else if (ParseInt(text, value.m_int)) {
        value.m_kind = Kind::INT;
    } else if (ParseFloat(text, value.m_float)) {
        value.m_kind = Kind::FLOAT;
    } else {
        value.m_kind = Kind::STRING;
    }
    return value;
}

// Each assignment first resets to a default value, dropping the origin and parsed fields of the
// earlier value, then sets the kind, the field and the matching text.
TavConfigScalarValue& TavConfigScalarValue::operator=(int value) {
    *this = TavConfigScalarValue();
    m_kind = Kind::INT;
    m_int = value;
    m_text = std::to_string(value);
    return *this;
}

TavConfigScalarValue& TavConfigScalarValue::operator=(bool value) {
    *this = TavConfigScalarValue();
    m_kind = Kind::BOOL;
    m_bool = value;
    m_text = value ? "true" : "false";
    return *this;
}

// The text comes from FormatFloat, and As<std::string> later returns exactly that text.
TavConfigScalarValue& TavConfigScalarValue::operator=(double value) {
    *this = TavConfigScalarValue();
    m_kind = Kind::FLOAT;
    m_float = value;
    m_text = FormatFloat(value);
    return *this;
}

// A string is stored as text without parsing. The As conversions parse it on demand.
TavConfigScalarValue& TavConfigScalarValue::operator=(const std::string& value) {
    *this = TavConfigScalarValue();
    m_kind = Kind::STRING;
    m_text = value;
    return *this;
}

// Fills the target field from the matching As conversion, which throws on failure, then switches
// the kind. A FLOAT target passes through float precision. NONE returns an unchanged copy that
// keeps the source kind.
TavConfigScalarValue TavConfigScalarValue::ConvertedTo(Kind kind) const {
    TavConfigScalarValue value = *this;
    switch (kind) {
        case Kind::BOOL:
            value.m_bool = As<bool>();
            break;
        case Kind::INT:
            value.m_int = As<int>();
            break;
        case Kind::FLOAT:
            value.m_float = As<float>();
            break;
        case Kind::STRING:
            value.m_text = As<std::string>();
            break;
        case Kind::NONE:
            return value;
    }
    value.m_kind = kind;
    return value;
}

void TavConfigScalarValue::Refuse(const std::string& target) const {
    const std::string where = m_origin.empty() ? "" : " (" + m_origin + ")";
    if (m_kind == Kind::NONE) throw std::invalid_argument("empty value" + where + " is not " + target);
    throw std::invalid_argument(std::string(KindName(m_kind)) + " value \"" + kop::Helper::Excerpt(m_text) + "\"" + where +
                                " is not " + target);
}

template <>
int TavConfigScalarValue::As<int>() const {
    std::int64_t value = 0;
    switch (m_kind) {
        case Kind::BOOL:
            return m_bool ? 1 : 0;
        case Kind::INT:
            value = m_int;
            break;
        case Kind::FLOAT:
            // For example, 3.0 gives 3 and 2.5 is refused, while 1e20 is refused by the 9e18 limit
            // before the int64 cast.
            if (std::trunc(m_float) != m_float || std::abs(m_float) > 9.0e18) Refuse("an int");
            value = static_cast<std::int64_t>(m_float);
            break;
        case Kind::STRING:
            if (!ParseInt(m_text, value)) Refuse("an int");
            break;
        case Kind::NONE:
            Refuse("an int");
    }
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        Refuse("within the range of an int");
    }
    return static_cast<int>(value);
}

template <>
bool TavConfigScalarValue::As<bool>() const {
    bool value = false;
    if (m_kind == Kind::BOOL) return m_bool;
    if (m_kind == Kind::STRING && ParseBool(m_text, value)) return value;
    Refuse("a bool");
}

template <>
float TavConfigScalarValue::As<float>() const {
    double value = 0.0;
    std::int64_t integer = 0;
    switch (m_kind) {
        case Kind::INT:
            return static_cast<float>(m_int);
        case Kind::FLOAT:
            value = m_float;
            break;
        case Kind::STRING:
            if (ParseInt(m_text, integer)) return static_cast<float>(integer);
            if (!ParseFloat(m_text, value)) Refuse("a float");
            break;
        case Kind::BOOL:
        case Kind::NONE:
            Refuse("a float");
    }
    // Infinities pass unchanged, but a finite value beyond the float maximum is refused, such as
    // 1e39.
    if (std::isfinite(value) && std::abs(value) > std::numeric_limits<float>::max()) {
        Refuse("within the range of a float");
    }
    return static_cast<float>(value);
}

template <>
std::string TavConfigScalarValue::As<std::string>() const {
    return m_kind == Kind::NONE ? std::string() : m_text;
}

template <>
Binary TavConfigScalarValue::As<Binary>() const {
    // Only text or NONE may be decoded. Blank text decodes to empty data, and a decoding failure
    // is reported through Refuse.
    if (m_kind != Kind::STRING && m_kind != Kind::NONE) Refuse("binary data");
    try {
        return Binary::FromBase64(m_text);
    } catch (const std::invalid_argument&) {
        Refuse("valid Base64");
    }
}

}  // namespace orv::configng
