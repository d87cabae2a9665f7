#include "m1/fyrcore/largeBuffer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

using namespace m1::fyrcore;

namespace {

// Above and below the size that is advised for huge pages.
constexpr std::size_t LARGE = (std::size_t{3} << 20) / sizeof(float);
constexpr std::size_t SMALL = 100;

}  // namespace

TEST(LargeBuffer, AssignAndResizeActAsTheVectorsOwn) {
    for (const std::size_t n : {SMALL, LARGE}) {
        SCOPED_TRACE(n);
        std::vector<float> v = {1.0F, 2.0F, 3.0F};
        ResizeLarge(v, n);  // grows into a new buffer: the elements come along
        ASSERT_EQ(v.size(), n);
        EXPECT_EQ(v[0], 1.0F);
        EXPECT_EQ(v[2], 3.0F);
        EXPECT_EQ(v[3], 0.0F);
        EXPECT_EQ(v[n - 1], 0.0F);
        const float* buffer = v.data();
        ResizeLarge(v, 2);  // shrinks in place
        EXPECT_EQ(v, (std::vector<float>{1.0F, 2.0F}));
        EXPECT_EQ(v.data(), buffer);

        AssignLarge(v, n, 0.5F);  // fits: the buffer stays
        EXPECT_EQ(v.data(), buffer);
        EXPECT_EQ(v, std::vector<float>(n, 0.5F));
        AssignLarge(v, 2 * n, -1.0F);  // grows
        EXPECT_EQ(v, std::vector<float>(2 * n, -1.0F));
    }
    // Advice on nothing, or on less than a huge page, is harmless.
    AdviseHugePages(nullptr, LARGE * sizeof(float));
    float one = 0.0F;
    AdviseHugePages(&one, sizeof(one));
    EXPECT_EQ(one, 0.0F);
}

TEST(LargeBuffer, AssignIdentityPutsOnesOnTheDiagonalOfAnyShape) {
    struct Case {
        int rows;
        int cols;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {2, 3, {1, 0, 0, 0, 1, 0}},
        {3, 2, {1, 0, 0, 1, 0, 0}},
        {2, 2, {1, 0, 0, 1}},
        {0, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
        for (const bool huge_pages : {true, false}) {
            std::vector<float> m(7, 9.0F);  // what was there goes
            AssignIdentity(m, c.rows, c.cols, huge_pages);
            EXPECT_EQ(m, c.expected) << huge_pages;
        }
    }
}
