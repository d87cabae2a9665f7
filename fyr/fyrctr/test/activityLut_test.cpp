/*
 * Tests that the LUT loop, after Begin and a single Cycle, hands over zeros, marks the corrections
 * as updated and counts one iteration.
 */
#include "m1/fyrctr/periodic/activityLut.hpp"

#include "slowLoopsTestSupport.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace m1::fyrctr::slowloops {
namespace {

class ActivityLutTest : public LoopTest {
protected:
    std::unique_ptr<ActivityLut> MakeLoop() { return std::make_unique<ActivityLut>("ActivityLut", m_app, *m_data); }
};

TEST_F(ActivityLutTest, HandsOverZerosEveryCycle) {
    // Presetting 2394 fives makes a cycle that wrote nothing fail the zero check.
    m_data->LutCorrections().Init(std::vector<float>(2394, 5.0F));
    Cfg().AddParam<int>("cfg/lut/period_msec", 1);
    auto loop = MakeLoop();
    loop->Begin();
    loop->Cycle();
    std::vector<float> corrections;
    m_data->LutCorrections().CopyTo(corrections);
    EXPECT_EQ(corrections, std::vector<float>(2394, 0.0F));
    EXPECT_TRUE(m_data->LutCorrections().Updated());
    EXPECT_EQ(loop->GetIterations(), 1U);
}

}  // namespace
}  // namespace m1::fyrctr::slowloops
