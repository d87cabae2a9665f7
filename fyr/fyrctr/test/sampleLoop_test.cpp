#include "m1/fyrctr/activityFdc.hpp"
#include "m1/fyrctr/activityPdc.hpp"

#include "slowLoopsTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

namespace m1::fyrctr::slowloops {
namespace {

// What tells the PDC and the FDC loop apart here: their keys and the modes
// they hand to the EDC loops.
template <class Activity>
struct SampleLoopOf {
    static constexpr bool PDC = std::is_same_v<Activity, ActivityPdc>;
    static constexpr const char* NAME = PDC ? "ActivityPdc" : "ActivityFdc";
    static const std::string& SyncDrivenKey() { return PDC ? KEY_CFG_PDC_SYNC_DRIVEN : KEY_CFG_FDC_SYNC_DRIVEN; }
    static const std::string& PeriodKey() { return PDC ? KEY_CFG_PDC_PERIOD_MSEC : KEY_CFG_FDC_PERIOD_MSEC; }
    static fyrcore::LazyBuffer& Modes(DataContext& data) { return PDC ? data.ModesPdc() : data.ModesFdc(); }
};

template <class Activity>
class SampleLoopTest : public LoopTest {
protected:
    using Of = SampleLoopOf<Activity>;
    std::unique_ptr<Activity> MakeLoop() { return std::make_unique<Activity>(Of::NAME, m_app, *m_data); }
    fyrcore::LazyBuffer& Modes() { return Of::Modes(*m_data); }
};

struct SampleLoopNames {
    template <class Activity>
    static std::string GetName(int) {
        return SampleLoopOf<Activity>::NAME;
    }
};

using SampleLoops = ::testing::Types<ActivityPdc, ActivityFdc>;
TYPED_TEST_SUITE(SampleLoopTest, SampleLoops, SampleLoopNames);

TYPED_TEST(SampleLoopTest, SynchronisationDrivenTakesASampleEveryCycleFromTheFakeFrontEnd) {
    using Of = SampleLoopOf<TypeParam>;
    for (const double rate : {100.0, 500.0}) {
        SCOPED_TRACE(rate);
        this->Cfg().template AddParam<bool>(Of::SyncDrivenKey(), true);
        this->Cfg().template AddParam<int>(Of::PeriodKey(), 150);
        auto loop = this->MakeLoop();
        loop->Begin();
        SyncedFrontEnd fe(this->m_data->SyncNotifier(), rate, 1.0F);
        double previous = 0.0;
        for (int cycle = 0; cycle < 4; ++cycle) {
            EXPECT_EQ(loop->Cycle(), CycleOutcome::DONE) << cycle;
            EXPECT_GT(this->Modes().Timestamp(), previous);
            previous = this->Modes().Timestamp();
        }
        EXPECT_EQ(loop->GetIterations(), 4U);
        EXPECT_EQ(loop->GetStats().meas_timeouts, 0U);
        EXPECT_EQ(loop->GetStats().sync_timeouts, 0U);
    }
}

// A sample holding a value that is not a finite number is skipped: the
// modes, and the EDC loop after them, keep the last finite sample's.
TYPED_TEST(SampleLoopTest, NonFiniteSamplesAreSkippedAndTheModesKeepTheirValues) {
    using Of = SampleLoopOf<TypeParam>;
    this->Cfg().template AddParam<int>(Of::PeriodKey(), 50);
    auto loop = this->MakeLoop();
    loop->Begin();
    m1::fyrctr::testing::FakeFrontEnd fe({});
    std::uint64_t n = 1;
    const auto write = [&](float value) {
        fe.WriteHalf(static_cast<int>(n % 2), n, 100.0 + static_cast<double>(n), value, value);
        ++n;
    };
    write(1.0F);
    ASSERT_EQ(loop->Cycle(), CycleOutcome::DONE);
    const double stamp = this->Modes().Timestamp();
    const std::vector<float> modes = this->Modes().Values();
    for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        write(bad);
        EXPECT_EQ(loop->Cycle(), CycleOutcome::SKIPPED);
        EXPECT_EQ(this->Modes().Timestamp(), stamp);
        EXPECT_EQ(this->Modes().Values(), modes);
    }
    write(2.0F);
    EXPECT_EQ(loop->Cycle(), CycleOutcome::DONE);
    EXPECT_GT(this->Modes().Timestamp(), stamp);
    EXPECT_EQ(loop->GetIterations(), 2U);
    EXPECT_EQ(loop->GetStats().meas_timeouts, 0U);
}

// A period of 0: a cycle without a new sample does not wait for one, it
// counts its time-out at once.
TYPED_TEST(SampleLoopTest, APeriodOfZeroTestsForASampleOnceAndCountsTheTimeOut) {
    using Of = SampleLoopOf<TypeParam>;
    this->Cfg().template AddParam<int>(Of::PeriodKey(), 0);
    auto loop = this->MakeLoop();
    loop->Begin();
    m1::fyrctr::testing::FakeFrontEnd fe({});
    fe.WriteHalf(0, 1, 100.0, 1.0F, 1.0F);
    ASSERT_EQ(loop->Cycle(), CycleOutcome::DONE);
    // Each cycle would wait at least a millisecond for a sample that does not come.
    constexpr int CYCLES = 200;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < CYCLES; ++i) ASSERT_EQ(loop->Cycle(), CycleOutcome::MEAS_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(CYCLES));
    EXPECT_EQ(loop->GetStats().meas_timeouts, static_cast<std::uint64_t>(CYCLES));
    fe.WriteHalf(1, 2, 100.002, 1.0F, 1.0F);
    EXPECT_EQ(loop->Cycle(), CycleOutcome::DONE);
}

}  // namespace
}  // namespace m1::fyrctr::slowloops
