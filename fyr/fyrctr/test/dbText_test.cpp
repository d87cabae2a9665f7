/*
 * Checks the two text forms written to the database. A vector becomes braces holding "index:value"
 * for each nonzero entry, separated by blanks, with six decimals. A map becomes a bracketed list
 * of "{key: value}" in ascending key order that holds every entry, zeros included.
 */
#include "m1/fyrctr/shared/dbText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace m1::fyrctr {
namespace {

TEST(DbText, VectorWritesOnlyNonZeroEntriesWithTheirIndex) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        std::vector<float> values;
        std::string text;
    } cases[] = {
        {{}, "{}"},
        {{0.0F, 0.0F, -0.0F}, "{}"},
        {{0.0F, 1.5F}, "{1:1.500000}"},
        {{2.0F, 0.0F, -1.0F}, "{0:2.000000 2:-1.000000}"},
        {{nan}, "{0:nan}"},  // NaN is not zero
        {{0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 1e-7F}, "{10:0.000000}"},
        {{123456.5F}, "{0:123456.500000}"},
    };
    for (const auto& c : cases) EXPECT_EQ(VectorToDbText(c.values), c.text);
}

TEST(DbText, MapWritesEveryEntryInIndexOrderWithItsSign) {
    const struct {
        std::map<int, float> values;
        std::string text;
    } cases[] = {
        {{}, "[]"},
        {{{3, 0.5F}, {-1, 2.0F}}, "[{-1: 2.000000}, {3: 0.500000}]"},
        {{{0, 0.0F}}, "[{0: 0.000000}]"},  // a zero value is written in a map
        {{{7, -0.25F}, {-12, std::numeric_limits<float>::quiet_NaN()}}, "[{-12: nan}, {7: -0.250000}]"},
    };
    for (const auto& c : cases) EXPECT_EQ(MapToDbText(c.values), c.text);
}

}  // namespace
}  // namespace m1::fyrctr
