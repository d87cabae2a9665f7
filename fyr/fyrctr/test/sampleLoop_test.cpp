#include "m1/fyrctr/slow/activityFdc.hpp"
#include "m1/fyrctr/slow/activityPdc.hpp"

#include "slowLoopsTestSupport.hpp"

#include "koprt/testing/waitFor.hpp"
#include "m1/fyrcore/utils.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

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

// Synchronisation-driven, tick by tick: each tick writes the half stamped with
// its time, value k in every float, then its notification comes. A cycle uses
// the half stamped with the notification the loop took the cycle before; the
// first cycle of a run, and a cycle after two ticks (that half overwritten),
// find none and count a measurement time-out. The saved recordings show it:
// the PDC's sample carries the stamp of one tick before its modes'.
TYPED_TEST(SampleLoopTest, SynchronisationDrivenUsesTheHalfOfThePreviousSynchronisation) {
    using Of = SampleLoopOf<TypeParam>;
    this->Cfg().template AddParam<bool>(Of::SyncDrivenKey(), true);
    this->Cfg().template AddParam<int>(Of::PeriodKey(), 500);
    m1::fyrctr::testing::FakeFrontEndOptions options;
    options.start_time = 2000.0;
    options.value_step = 1.0F;
    m1::fyrctr::testing::FakeFrontEnd fe(options);
    auto loop = this->MakeLoop();
    loop->Begin();
    auto& pdc = this->m_data->Pdc().BuffersForLoop();
    pdc.rec_pact_meas.Start(false, 0);
    pdc.rec_modes_pdc.Start(false, 0);
    std::int64_t k = 0;
    const struct {
        int ticks;              // before the cycle
        CycleOutcome outcome;
        std::int64_t sample;    // the tick whose half is used
    } cases[] = {
        {1, CycleOutcome::MEAS_TIMEOUT, 0},  // the run's first lookup
        {1, CycleOutcome::DONE, 0},
        {1, CycleOutcome::DONE, 1},
        {2, CycleOutcome::MEAS_TIMEOUT, 0},  // tick 2's half is gone
        {1, CycleOutcome::DONE, 4},
    };
    std::vector<double> sample_stamps;
    std::vector<double> mode_stamps;
    for (const auto& c : cases) {
        for (int i = 0; i < c.ticks; ++i, ++k) {
            fe.Tick(k);
            this->m_data->SyncNotifier().TriggerSync(fe.TimeOfTick(k));
        }
        SCOPED_TRACE(::testing::Message() << "cycle after tick " << k - 1);
        ASSERT_EQ(loop->Cycle(), c.outcome);
        if (c.outcome != CycleOutcome::DONE) continue;
        EXPECT_EQ(this->Modes().Timestamp(), fe.TimeOfTick(k - 1));
        EXPECT_EQ(this->Modes().Values()[0], static_cast<float>(c.sample));
        sample_stamps.push_back(fe.TimeOfTick(c.sample));
        mode_stamps.push_back(fe.TimeOfTick(k - 1));
    }
    EXPECT_EQ(loop->GetStats().meas_timeouts, 2U);
    EXPECT_EQ(loop->GetStats().sync_timeouts, 0U);
    EXPECT_EQ(loop->GetIterations(), 3U);
    if (!Of::PDC) return;

    const auto saved = [&](fyrcore::Recorder& recorder, const std::string& name) {
        recorder.Stop();
        const std::string file = (this->m_dir / (name + ".fits")).string();
        recorder.Save(file);
        int rows = -1;
        int cols = -1;
        std::vector<float> values;
        std::vector<double> stamps;
        fyrcore::LoadMatrixWithTimestamps(file, name, rows, cols, values, stamps, fyrcore::FITS_BINTABLE);
        stamps.resize(std::min<std::size_t>(stamps.size(), 3));
        return stamps;
    };
    EXPECT_EQ(saved(pdc.rec_pact_meas, "pact-meas"), sample_stamps);
    EXPECT_EQ(saved(pdc.rec_modes_pdc, "modes-pdc"), mode_stamps);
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
// counts its time-out at once. A cycle that waited would take a millisecond
// or more, every time: one batch of cycles quicker than that shows it, and a
// loaded machine gets as many batches as it needs.
TYPED_TEST(SampleLoopTest, APeriodOfZeroTestsForASampleOnceAndCountsTheTimeOut) {
    using Of = SampleLoopOf<TypeParam>;
    this->Cfg().template AddParam<int>(Of::PeriodKey(), 0);
    auto loop = this->MakeLoop();
    loop->Begin();
    m1::fyrctr::testing::FakeFrontEnd fe({});
    fe.WriteHalf(0, 1, 100.0, 1.0F, 1.0F);
    ASSERT_EQ(loop->Cycle(), CycleOutcome::DONE);
    constexpr int BATCH = 20;
    std::uint64_t cycles = 0;
    bool timed_out = true;
    const bool quick = kop::testing::WaitFor(
        [&] {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < BATCH && timed_out; ++i, ++cycles) {
                timed_out = loop->Cycle() == CycleOutcome::MEAS_TIMEOUT;
            }
            return !timed_out || std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(BATCH);
        },
        std::chrono::seconds(10), std::chrono::milliseconds(0));
    ASSERT_TRUE(timed_out) << "cycle " << cycles << " without a sample did not time out";
    EXPECT_TRUE(quick) << "every batch of " << BATCH << " cycles took a millisecond or more a cycle";
    EXPECT_EQ(loop->GetStats().meas_timeouts, cycles);
    fe.WriteHalf(1, 2, 100.002, 1.0F, 1.0F);
    EXPECT_EQ(loop->Cycle(), CycleOutcome::DONE);
}

}  // namespace
}  // namespace m1::fyrctr::slowloops
