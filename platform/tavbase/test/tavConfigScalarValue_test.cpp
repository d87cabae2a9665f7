/*
 * Tests how Resolve classifies texts and what each converts to, then covers assignments, Base64
 * data and FromText refusals.
 */
#include "tavbase/configng/tavConfigScalarValue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using orv::configng::Binary;
using orv::configng::TavConfigScalarValue;
using Kind = TavConfigScalarValue::Kind;

namespace {
// Turns a refused conversion into nullopt so the tables can list expected failures. Other
// exception types still escape.
template <typename T>
std::optional<T> Try(const TavConfigScalarValue& value) {
    try {
        return value.As<T>();
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}
}  // namespace

TEST(TavConfigScalarValue, PlainScalarsResolveAndConvert) {
    struct Case {
        std::string text;
        Kind kind;
        std::optional<int> as_int;
        std::optional<float> as_float;
        std::optional<bool> as_bool;
    };
    // Some cases worth tracing: 2147483648 is INT but too large for int, and 99999999999999999999
    // overflows 64 bits so it resolves as FLOAT. 1e39 is whole but beyond 9e18 and beyond float.
    // Bools give ints but not floats, while nan and 1_000 stay text.
    const Case cases[] = {
        {"42", Kind::INT, 42, 42.0F, std::nullopt},
        {"-0x10", Kind::INT, -16, -16.0F, std::nullopt},
        {"0o17", Kind::INT, 15, 15.0F, std::nullopt},
        {"2147483648", Kind::INT, std::nullopt, 2147483648.0F, std::nullopt},
        {"99999999999999999999", Kind::FLOAT, std::nullopt, 1e20F, std::nullopt},
        {"2.5", Kind::FLOAT, std::nullopt, 2.5F, std::nullopt},
        {"3.0", Kind::FLOAT, 3, 3.0F, std::nullopt},
        {"1e39", Kind::FLOAT, std::nullopt, std::nullopt, std::nullopt},
        {"-1e-3", Kind::FLOAT, std::nullopt, -1e-3F, std::nullopt},
        {"true", Kind::BOOL, 1, std::nullopt, true},
        {"False", Kind::BOOL, 0, std::nullopt, false},
        {"yes", Kind::STRING, std::nullopt, std::nullopt, std::nullopt},
        {"nan", Kind::STRING, std::nullopt, std::nullopt, std::nullopt},
        {"1_000", Kind::STRING, std::nullopt, std::nullopt, std::nullopt},
        {"~", Kind::NONE, std::nullopt, std::nullopt, std::nullopt},
        {"", Kind::NONE, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = TavConfigScalarValue::Resolve(c.text, "f.yaml, line 1");
        EXPECT_EQ(value.GetKind(), c.kind) << c.text;
        EXPECT_EQ(Try<int>(value), c.as_int) << c.text;
        EXPECT_EQ(Try<float>(value), c.as_float) << c.text;
        EXPECT_EQ(Try<bool>(value), c.as_bool) << c.text;
        EXPECT_EQ(value.As<std::string>(), c.kind == Kind::NONE ? "" : c.text);
    }
    const auto inf = TavConfigScalarValue::Resolve("-.inf", "");
    // Infinities pass the float range check, and NaN survives the conversion.
    EXPECT_EQ(inf.As<float>(), -INFINITY);
    EXPECT_TRUE(std::isnan(TavConfigScalarValue::Resolve(".nan", "").As<float>()));
}

TEST(TavConfigScalarValue, TextsAndAssignments) {
    TavConfigScalarValue value;
    // Text is not trimmed, so a leading space makes ParseInt fail.
    value = std::string(" 7");
    EXPECT_FALSE(Try<int>(value));
    value = std::string("-7");
    EXPECT_EQ(value.As<int>(), -7);
    value = std::string("TRUE");
    EXPECT_EQ(value.As<bool>(), true);
    value = 0.1;
    EXPECT_EQ(value.As<std::string>(), "0.1");
    // The double 0.1 prints in double form and 0.1F widened prints as the float's shortest form.
    // Both read back as 0.1.
    value = static_cast<double>(0.1F);
    EXPECT_EQ(value.As<std::string>(), "0.1");
    EXPECT_FALSE(Try<bool>(value));
    value = false;
    EXPECT_EQ(value.As<int>(), 0);
    EXPECT_FALSE(Try<float>(value));

    value = Binary::EncodeBase64(std::string("\x01\x02\x03", 3));
    EXPECT_EQ(value.As<std::string>(), "AQID");
    EXPECT_EQ(value.As<Binary>().As<std::string>(), std::string("\x01\x02\x03", 3));
    // Whitespace inside Base64 is skipped by the decoder. A*ID yields nothing and is refused.
    value = std::string("AQ ID\n");
    EXPECT_EQ(value.As<Binary>().As<std::string>(), std::string("\x01\x02\x03", 3));
    value = std::string("A*ID");
    EXPECT_FALSE(Try<Binary>(value));
    // An int is not text, so it cannot be decoded.
    value = 5;
    EXPECT_FALSE(Try<Binary>(value));

    // FromText throws instead of returning a value when the text does not fit the kind. As STRING,
    // 12 stays text that As<int> then parses.
    EXPECT_THROW(TavConfigScalarValue::FromText(Kind::FLOAT, "x", ""), std::invalid_argument);
    EXPECT_THROW(TavConfigScalarValue::FromText(Kind::BOOL, "1", ""), std::invalid_argument);
    EXPECT_EQ(TavConfigScalarValue::FromText(Kind::STRING, "12", "").As<int>(), 12);
}
