/*
 * Checks that DataPdc's Init gives an identity matrix and sized buffers, that Load keeps the
 * identity when no file is named or the file has the wrong size, and that Init refuses a changed
 * segment count.
 */
#include "m1/fyrctr/dataPdc.hpp"

#include "loopDataFixture.hpp"

#include "koprt/exception.hpp"

#include <gtest/gtest.h>

namespace m1::fyrctr::test {
namespace {

using DataPdcTest = LoopDataTest;

TEST_F(DataPdcTest, InitGivesTheIdentityAndLoadKeepsItOnAWrongFile) {
    DataPdc data(m_config);
    data.Create();
    data.Init();
    ASSERT_EQ(data.m_pact2pdc.size(), 2394u * 2394u);
    EXPECT_EQ(data.m_pact2pdc[0], 1.0f);
    // Rows are 2394 values long, so index 1 is row 0, column 1, off the diagonal.
    EXPECT_EQ(data.m_pact2pdc[1], 0.0f);
    EXPECT_EQ(data.m_pact2pdc[2393u * 2394u + 2393u], 1.0f);
    EXPECT_EQ(data.m_pact_meas.size(), 2394u);
    EXPECT_EQ(data.m_pdc_modes.size(), 2394u);
    data.Load();  // no file named: the identity stays
    EXPECT_EQ(data.m_pact2pdc[2393u * 2394u + 2393u], 1.0f);

    m_config.AddParam<std::string>(KEY_CFG_PDC_PACT2PDC, Matrix("PACT2PDC", 2394, 2, 3.0f));
    // A 2394 by 2 file is refused and the identity stays.
    EXPECT_THROW(data.Load(), kop::Exception);
    ASSERT_EQ(data.m_pact2pdc.size(), 2394u * 2394u);
    EXPECT_EQ(data.m_pact2pdc[0], 1.0f);

    // 799 differs from the segment count the data was created with.
    m_config.AddParam<int>(KEY_CFG_SEGMENTS_NUM, 799);
    EXPECT_THROW(data.Init(), kop::Exception);
}

}  // namespace
}  // namespace m1::fyrctr::test
