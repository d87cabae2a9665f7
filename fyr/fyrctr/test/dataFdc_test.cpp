/*
 * Checks that DataFdc's Init sizes its matrices and vectors for 2394 modes, that Load takes a T2
 * of the right size and refuses a T3 of the wrong size while keeping the old one, and that Init
 * refuses a changed segment count.
 */
#include "m1/fyrctr/dataFdc.hpp"

#include "loopDataFixture.hpp"

#include "koprt/exception.hpp"

#include <gtest/gtest.h>

namespace m1::fyrctr::test {
namespace {

using DataFdcTest = LoopDataTest;

TEST_F(DataFdcTest, InitGivesTheInitialMatricesAndLoadChecksTheirSizes) {
    DataFdc data(m_config);
    data.Create();
    data.Init();
    // Rows are 14364 values long, so the diagonal 1 of row 2393 sits at column 2393 and the next
    // column holds 0.
    ASSERT_EQ(data.m_psg2fdc.size(), 2394u * 14364u);
    EXPECT_EQ(data.m_psg2fdc[0], 1.0f);
    EXPECT_EQ(data.m_psg2fdc[2393u * 14364u + 2393u], 1.0f);
    EXPECT_EQ(data.m_psg2fdc[2393u * 14364u + 2394u], 0.0f);
    EXPECT_EQ(data.m_sg2p.size(), 4788u * 9576u);
    EXPECT_EQ(data.m_t3.size(), 9576u);
    EXPECT_EQ(data.m_psg.size(), 14364u);
    EXPECT_EQ(data.m_in_plane_compensation.size(), 4788u);
    EXPECT_EQ(data.m_fdc_modes.size(), 2394u);

    m_config.AddParam<std::string>(KEY_CFG_FDC_T2, Matrix("T2", 4788, 2, 0.5f));
    data.Load();
    EXPECT_EQ(data.m_t2[9575], 0.5f);
    // Loading T2 leaves T1 at its initial zeros.
    EXPECT_EQ(data.m_t1[9575], 0.0f);
    m_config.AddParam<std::string>(KEY_CFG_FDC_T3, Matrix("T3", 2394, 2, 0.5f));
    try {
        data.Load();
        FAIL() << "T3 of the wrong size was taken";
    } catch (const kop::Exception& e) {
        // The error names the expected shape, [4788,2].
        EXPECT_NE(std::string(e.what()).find("expecting [4788,2]"), std::string::npos) << e.what();
    }
    // The refused file leaves T3 at its previous size.
    EXPECT_EQ(data.m_t3.size(), 9576u);

    m_config.AddParam<int>(KEY_CFG_SEGMENTS_NUM, 10);
    EXPECT_THROW(data.Init(), kop::Exception);
}

}  // namespace
}  // namespace m1::fyrctr::test
