#pragma once

#include "tavbase/configng/binary.hpp"

#include <cstdint>
#include <string>

namespace orv::configng {

// One scalar of a document. A value read from a file keeps its text and
// where it came from, so that a failed conversion can say both.
class TavConfigScalarValue {
public:
    enum class Kind { NONE, BOOL, INT, FLOAT, STRING };

    TavConfigScalarValue() = default;

    // A value of a stated kind from its text and origin (such as
    // "file.yaml, line 3"); throws std::invalid_argument when the text is
    // not of that kind.
    static TavConfigScalarValue FromText(Kind kind, const std::string& text, const std::string& origin);
    // A plain (untagged, unquoted) scalar: null, bool, int and float by
    // their usual spellings, text otherwise.
    static TavConfigScalarValue Resolve(const std::string& text, const std::string& origin);

    TavConfigScalarValue& operator=(int value);
    TavConfigScalarValue& operator=(bool value);
    TavConfigScalarValue& operator=(double value);
    TavConfigScalarValue& operator=(const std::string& value);

    // T is int, bool, float, std::string or Binary; throws
    // std::invalid_argument when the value does not convert.
    template <typename T>
    T As() const;

    // The same value held as another kind, with its text and origin; throws
    // std::invalid_argument when it does not convert. NONE keeps the value.
    TavConfigScalarValue ConvertedTo(Kind kind) const;

    Kind GetKind() const { return m_kind; }
    const std::string& GetOrigin() const { return m_origin; }

private:
    [[noreturn]] void Refuse(const std::string& target) const;

    Kind m_kind = Kind::NONE;
    bool m_bool = false;
    std::int64_t m_int = 0;
    double m_float = 0.0;
    // The text as written, or the value of a STRING.
    std::string m_text;
    std::string m_origin;
};

template <>
int TavConfigScalarValue::As<int>() const;
template <>
bool TavConfigScalarValue::As<bool>() const;
template <>
float TavConfigScalarValue::As<float>() const;
template <>
std::string TavConfigScalarValue::As<std::string>() const;
template <>
Binary TavConfigScalarValue::As<Binary>() const;

}  // namespace orv::configng
