/*
 * Checks that DataLut's Init gives 2394 zero corrections and that Load leaves a correction changed
 * by the loop as it is.
 */
#include "m1/fyrctr/shared/dataLut.hpp"

#include <gtest/gtest.h>

namespace m1::fyrctr {
namespace {

TEST(DataLut, InitZeroesTheCorrectionsAndLoadReadsNothing) {
    Config config;
    DataLut data(config);
    data.Init();
    EXPECT_EQ(data.CorrectionsForLoop(), std::vector<float>(2394, 0.0f));
    // This change must survive the Load below.
    data.CorrectionsForLoop()[0] = 1.0f;
    config.AddParam<std::string>(KEY_CFG_PDC_PACT2PDC, "/no/such/file.fits");
    data.Load();
    EXPECT_EQ(data.CorrectionsForLoop()[0], 1.0f);
}

}  // namespace
}  // namespace m1::fyrctr
