/*
 * Tests MdBase metadata. They check the order and scope of validation checks, how reading a
 * property tree sets the checked flag, and that writing then reading a tree keeps every field.
 * They also pin down which malformed input throws, how NaN limits and allowed values behave, how
 * copies share state, and which type code each value type reports. The explicit instantiations at
 * the end make every supported value type compile completely.
 */
#include "tavsrv/mdBase.hpp"
#include "tavsrv/mdSild.hpp"

#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>
#include <cmath>
#include <limits>

using orv::common::datatypes::TavMatrix2D;
using orv::config::MdBase;
using orv::config::TavConfigAllowedValuesException;
using orv::config::TavConfigLimitOutOfBoundsException;
using boost::property_tree::ptree;

namespace {

// put treats dots as path separators, so "allowedValues.value0" creates a nested node.
ptree Tree(std::initializer_list<std::pair<const char*, const char*>> entries) {
    ptree tree;
    for (const auto& [key, value] : entries) tree.put(key, value);
    return tree;
}

// The message of the configuration error raised by f, or "" when none is.
template <typename F>
std::string ValidationError(F&& f) {
    // Only TavConfigDataLimitsException is caught. Any other exception escapes and fails the test.
    try {
        f();
    } catch (const orv::config::TavConfigDataLimitsException& e) {
        return e.what();
    }
    return "";
}

// Each expected message is compared exactly against what().
const std::string NOT_ALLOWED = "The value is not one of the allowed values";
const std::string OUT_OF_RANGE = "The value is outside the allowed range";
const std::string TOO_LONG = "The vector is longer than the maximum size";

}  // namespace

// Table-driven: every case states the exact message it expects, or "" for acceptance.
TEST(MdBase, ValidateByFamily) {
    MdBase<int> ranged;
    // Reading only a maximum leaves no minimum, so the lowest int still passes.
    ranged.from_ptree(Tree({{"maxLimit", "10"}}));
    MdBase<int> allowedAndRange;
    allowedAndRange.setAllowedValues({1, 2});
    // The allowed set is assigned before from_ptree. The "allowed values come before the range"
    // case shows the set survives reading a tree without that key.
    allowedAndRange.from_ptree(Tree({{"minLimit", "5"}, {"maxLimit", "9"}}));
    MdBase<bool> onlyTrue;
    onlyTrue.setAllowedValues({true});
    onlyTrue.setChecked(true);
    MdBase<float> floats;
    floats.from_ptree(Tree({{"minLimit", "-1"}, {"maxLimit", "1"}}));
    MdBase<std::string> text;
    // Text length is limited even though this metadata is never marked checked: "abcd" passes and
    // "abcde" fails.
    text.setMaxVectorSize(4);
    MdBase<std::vector<double>> doubles;
    doubles.setMaxVectorSize(2);
    // With checked set, the vector limit {0,0} still rejects no element value; only the element
    // count of 3 against 2 fails.
    doubles.setMaxLimit({0.0, 0.0});
    doubles.setChecked(true);
    MdBase<TavMatrix2D<float>> matrix;
    // A maximum size of 0 still lets a 2x2 matrix pass, so matrices skip the size check.
    matrix.setMaxVectorSize(0);
    matrix.setChecked(true);

    struct Case {
        const char* what;
        std::function<void()> call;
        std::string expected;
    };
    const Case cases[] = {
        {"int above a read maximum", [&] { ranged.validate(11); }, OUT_OF_RANGE},
        {"int at the maximum", [&] { ranged.validate(10); }, ""},
        {"int far below, no minimum given", [&] { ranged.validate(std::numeric_limits<int>::lowest()); }, ""},
        {"allowed values come before the range", [&] { allowedAndRange.validate(7); }, NOT_ALLOWED},
        {"allowed but out of range", [&] { allowedAndRange.validate(2); }, OUT_OF_RANGE},
        {"bool outside allowed", [&] { onlyTrue.validate(false); }, NOT_ALLOWED},
        {"bool inside allowed", [&] { onlyTrue.validate(true); }, ""},
        {"float inside", [&] { floats.validate(0.5F); }, ""},
        {"float below", [&] { floats.validate(-1.5F); }, OUT_OF_RANGE},
        {"float NaN passes the range", [&] { floats.validate(std::nanf("")); }, ""},
        {"text of the maximum length", [&] { text.validate("abcd"); }, ""},
        {"text one byte longer", [&] { text.validate("abcde"); }, TOO_LONG},
        {"vector elements are not range checked", [&] { doubles.validate({5.0, -5.0}); }, ""},
        {"vector longer than the maximum", [&] { doubles.validate({1.0, 2.0, 3.0}); }, TOO_LONG},
        {"any matrix passes", [&] { matrix.validate(TavMatrix2D<float>(2, 2, {1, 2, 3, 4})); }, ""},
        {"empty allowed set accepts any value", [] { MdBase<int>().validate(-123456); }, ""},
    };
    // The case label is printed on failure to show which row broke.
    for (const auto& c : cases) EXPECT_EQ(ValidationError(c.call), c.expected) << c.what;
}

// Raised exceptions carry the file and method that produced them.
TEST(MdBase, ValidationErrorsAreBuiltWithTheirOrigin) {
    MdBase<int> md;
    md.setAllowedValues({1});
    try {
        md.validate(2);
        FAIL();
    } catch (const TavConfigAllowedValuesException& e) {
        EXPECT_EQ(e.getTavFileName(), "mdBase.hpp");
        EXPECT_EQ(e.getTavMethodName(), "validateAllowedValues");
    }
    // Clearing the allowed set lets the limit check run, and 2 > 0 fails it.
    md.setAllowedValues({});
    md.setMaxLimit(0);
    md.setChecked(true);
    try {
        md.validate(2);
        FAIL();
    } catch (const TavConfigLimitOutOfBoundsException& e) {
        EXPECT_EQ(e.getTavMethodName(), "validateLimits");
    }
}

// Reading a limit or "checked" true forces checked on, and an explicit "false" is overridden once
// a minimum is present. A lone defaultValue leaves it off. Limits equal to the full range of a
// 32-bit int narrow nothing and also leave it off.
TEST(MdBase, ReadingForcesCheckedWhenLimitsNarrowTheType) {
    struct Case {
        ptree tree;
        bool checked;
    };
    const Case cases[] = {
        {Tree({{"maxLimit", "10"}}), true},
        {Tree({{"checked", "false"}, {"minLimit", "0"}}), true},
        {Tree({{"checked", "true"}}), true},
        {Tree({{"defaultValue", "3"}}), false},
        {Tree({{"minLimit", "-2147483648"}, {"maxLimit", "2147483647"}}), false},
    };
    for (const auto& c : cases) {
        MdBase<int> md;
        md.from_ptree(c.tree);
        EXPECT_EQ(md.isChecked(), c.checked);
    }
}

// Allowed values are written as value0, value1, … in sorted order, so {3,1,2} is stored as "1",
// "2", "3".
TEST(MdBase, PropertyTreeRoundTrip) {
    MdBase<int> md("intMeta");
    md.setDefaultValue(4);
    md.setAllowedValues({3, 1, 2});
    md.setMinLimit(-5);
    md.setMaxLimit(5);
    md.setChecked(true);
    const ptree tree = md.get_property_tree();
    EXPECT_EQ(tree.get<std::string>("allowedValues.value0"), "1");
    EXPECT_EQ(tree.get<std::string>("allowedValues.value1"), "2");
    EXPECT_EQ(tree.get<std::string>("allowedValues.value2"), "3");
    EXPECT_EQ(tree.get<std::string>("checked"), "true");

    MdBase<int> back;
    back.from_ptree(tree);
    EXPECT_EQ(back.getInstanceName(), "intMeta");
    EXPECT_EQ(back.getDefaultValue(), 4);
    EXPECT_EQ(back.getAllowedValues(), (std::set<int>{1, 2, 3}));
    EXPECT_EQ(back.getMinLimit(), -5);
    EXPECT_EQ(back.getMaxLimit(), 5);
    EXPECT_TRUE(back.isChecked());

    // Unchecked metadata with no allowed values writes no limit, checked or allowedValues keys,
    // and reading that tree back keeps checked off.
    MdBase<float> unchecked;
    const ptree plain = unchecked.get_property_tree();
    EXPECT_FALSE(plain.get_child_optional("maxLimit"));
    EXPECT_FALSE(plain.get_child_optional("minLimit"));
    EXPECT_FALSE(plain.get_child_optional("checked"));
    EXPECT_FALSE(plain.get_child_optional("allowedValues"));
    MdBase<float> plainBack;
    plainBack.from_ptree(plain);
    EXPECT_FALSE(plainBack.isChecked());

    // Non-scalar types keep their values through the same keys.
    MdBase<std::vector<short>> vec;
    // Vector and matrix values travel through the same keys as scalars.
    vec.setDefaultValue({7, -8});
    vec.addAllowedValue({1});
    MdBase<std::vector<short>> vecBack;
    vecBack.from_ptree(vec.get_property_tree());
    EXPECT_EQ(vecBack.getDefaultValue(), (std::vector<short>{7, -8}));
    EXPECT_EQ(vecBack.getAllowedValues(), (std::set<std::vector<short>>{{1}}));
    MdBase<TavMatrix2D<signed char>> mat;
    mat.setDefaultValue(TavMatrix2D<signed char>(1, 2, {-3, 4}));
    MdBase<TavMatrix2D<signed char>> matBack;
    matBack.from_ptree(mat.get_property_tree());
    EXPECT_EQ(matBack.getDefaultValue(), mat.getDefaultValue());
}

// An unparseable defaultValue resets to 0 instead of throwing or keeping 9.
TEST(MdBase, ReadingToleratesOnlyMissingKeys) {
    MdBase<int> md;
    md.setDefaultValue(9);
    md.from_ptree(Tree({{"defaultValue", "nine"}}));
    EXPECT_EQ(md.getDefaultValue(), 0);

    MdBase<int> gap;
    // Reading allowed values stops at the first missing index, so value2 is never reached after
    // the value1 gap.
    gap.from_ptree(Tree({{"allowedValues.value0", "1"}, {"allowedValues.value2", "3"}}));
    EXPECT_EQ(gap.getAllowedValues(), (std::set<int>{1}));

    // A present but malformed limit, allowed value or checked flag throws ptree_bad_data. A
    // non-integer minimum such as "1.5" counts as malformed for int.
    const ptree bad[] = {
        Tree({{"maxLimit", "ten"}}),
        Tree({{"minLimit", "1.5"}}),
        Tree({{"allowedValues.value0", "x"}}),
        Tree({{"checked", "maybe"}}),
    };
    for (const auto& tree : bad) {
        MdBase<int> target;
        EXPECT_THROW(target.from_ptree(tree), boost::property_tree::ptree_bad_data);
    }
}

TEST(MdBase, NanLimitNeverRejectsNanNeverEntersAllowedValues) {
    // A NaN bound makes the metadata checked and rejects no value; the other
    // bound still holds.
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        ptree tree;
        float passes;
        float rejected;
    };
    // Each row gives a value beyond the NaN side that passes, and one beyond the finite side that
    // fails.
    const Case limits[] = {{Tree({{"maxLimit", "nan"}, {"minLimit", "0"}}), inf, -1.0F},
                           {Tree({{"minLimit", "nan"}, {"maxLimit", "10"}}), -inf, 11.0F}};
    for (const auto& c : limits) {
        MdBase<float> md;
        ASSERT_NO_THROW(md.from_ptree(c.tree));
        EXPECT_TRUE(md.isChecked());
        EXPECT_EQ(ValidationError([&] { md.validate(c.passes); }), "");
        EXPECT_EQ(ValidationError([&] { md.validate(5.0F); }), "");
        EXPECT_EQ(ValidationError([&] { md.validate(c.rejected); }), OUT_OF_RANGE);
    }
    // A NaN maximum set directly, rather than read from a tree, also lets infinity pass.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MdBase<float> md;
    md.setMaxLimit(nan);
    md.setChecked(true);
    EXPECT_EQ(ValidationError([&] { md.validate(inf); }), "");

    // NaN is refused as an allowed value when reading, through either setter, and inside a vector
    // element.
    MdBase<float> withNan;
    EXPECT_THROW(withNan.from_ptree(Tree({{"allowedValues.value0", "1"}, {"allowedValues.value1", "nan"}})),
                 boost::property_tree::ptree_bad_data);
    EXPECT_THROW(md.addAllowedValue(nan), orv::config::TavConfigException);
    EXPECT_THROW(md.setAllowedValues({1.0F, nan}), orv::config::TavConfigException);
    MdBase<std::vector<double>> vec;
    EXPECT_THROW(vec.addAllowedValue({1.0, std::nan("")}), orv::config::TavConfigException);
    // The failed setAllowedValues left no partial set behind, so 1.0F was not kept.
    EXPECT_TRUE(md.getAllowedValues().empty());

    // A NaN value is not taken for an element of a NaN-free set.
    md.setAllowedValues({1.0F, 2.0F});
    EXPECT_EQ(ValidationError([&] { md.validate(nan); }), NOT_ALLOWED);
}

// Copying a matrix metadata shares the matrix storage. Copying a string metadata shares the
// configuration record, giving a use count of 3: the local pointer, text and textCopy.
TEST(MdBase, CopiesAndTypeCodes) {
    using orv::config::TavMetadataType;
    MdBase<TavMatrix2D<double>> numeric;
    numeric.setDefaultValue(TavMatrix2D<double>(1, 1, {2.0}));
    const MdBase<TavMatrix2D<double>> numericCopy(numeric);
    EXPECT_TRUE(numericCopy.getDefaultValue().SharesStorageWith(numeric.getDefaultValue()));

    auto record = std::make_shared<orv::config::TavConfigurationBase>();
    MdBase<std::string> text("t");
    text.setConfiguration(record);
    text.setDefaultValue("abc");
    const MdBase<std::string> textCopy(text);
    EXPECT_EQ(record.use_count(), 3);
    EXPECT_EQ(textCopy.getDefaultValue(), "abc");

    // Each value type maps to its own type code, including MdSildMatrix.
    EXPECT_EQ(MdBase<bool>().getType(), TavMetadataType::BOOL);
    EXPECT_EQ(MdBase<int>().getType(), TavMetadataType::INT32);
    EXPECT_EQ(MdBase<std::vector<unsigned long>>().getType(), TavMetadataType::ARRAY_UINT64);
    EXPECT_EQ(MdBase<std::vector<std::string>>().getType(), TavMetadataType::ARRAY_STRING);
    EXPECT_EQ(MdBase<TavMatrix2D<signed char>>().getType(), TavMetadataType::MATRIX_INT8);
    EXPECT_EQ(orv::config::classes::meta::MdSildMatrix<float>().getType(), TavMetadataType::MATRIX_FLOAT);
}

// Every value type the metadata serves must instantiate completely.
template class orv::config::MdBase<bool>;
template class orv::config::MdBase<int>;
template class orv::config::MdBase<float>;
template class orv::config::MdBase<std::string>;
// Instantiates both the vector and the matrix form for one element type.
#define M1_MD_FAMILY(E)                                    \
    template class orv::config::MdBase<std::vector<E>>; \
    template class orv::config::MdBase<TavMatrix2D<E>>;
// Covers signed and unsigned integers of each width, float, double and string.
M1_MD_FAMILY(signed char)
M1_MD_FAMILY(short)
M1_MD_FAMILY(int)
M1_MD_FAMILY(long)
M1_MD_FAMILY(unsigned char)
M1_MD_FAMILY(unsigned short)
M1_MD_FAMILY(unsigned int)
M1_MD_FAMILY(unsigned long)
M1_MD_FAMILY(float)
M1_MD_FAMILY(double)
M1_MD_FAMILY(std::string)
#undef M1_MD_FAMILY
