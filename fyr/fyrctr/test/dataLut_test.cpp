#include "m1/fyrctr/dataLut.hpp"

#include <gtest/gtest.h>

namespace m1::fyrctr {
namespace {

TEST(DataLut, InitZeroesTheCorrectionsAndLoadReadsNothing) {
    Config config;
    DataLut data(config);
    data.Init();
    EXPECT_EQ(data.m_lut_corrections, std::vector<float>(2394, 0.0f));
    data.m_lut_corrections[0] = 1.0f;
    config.AddParam<std::string>(KEY_CFG_PDC_PACT2PDC, "/no/such/file.fits");
    data.Load();
    EXPECT_EQ(data.m_lut_corrections[0], 1.0f);
}

}  // namespace
}  // namespace m1::fyrctr
