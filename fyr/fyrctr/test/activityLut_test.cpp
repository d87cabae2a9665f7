#include "m1/fyrctr/activityLut.hpp"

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

// A period of 0 or below would spin; the loop pauses at least 1 ms per cycle.
TEST_F(ActivityLutTest, APeriodOfZeroOrBelowNeverSpins) {
    for (const int period : {0, -5}) {
        SCOPED_TRACE(period);
        Cfg().AddParam<int>("cfg/lut/period_msec", period);
        auto loop = MakeLoop();
        const auto start = std::chrono::steady_clock::now();
        loop->start(nullptr);
        ASSERT_TRUE(WaitFor([&] { return loop->GetIterations() >= 3; }));
        std::this_thread::sleep_for(50ms);
        loop->stop(nullptr);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_LE(loop->GetIterations(), static_cast<std::uint64_t>(elapsed.count()) + 1);
    }
}

}  // namespace
}  // namespace m1::fyrctr::slowloops
