/*
 * Tests the PDC loop over the fixture's shared data: one Process call with a diagonal PACT2PDC
 * file, replay of a three-row file with and without loopback, timeouts of a sync-driven loop, and
 * a wrongly sized matrix ending the run. Matrices and replays are saved as FITS tables under m_dir
 * and named through Cfg before MakeLoop. Results are read back from the modes buffer, the loop's
 * stats and iteration count, and the error events that ErrorsUntilFailed gathers.
 */
#include "m1/fyrctr/slow/activityPdc.hpp"

#include "slowLoopsTestSupport.hpp"

#include "m1/fyrcore/utils.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace m1::fyrctr::slowloops {
namespace {

using Record = ActivityPdc::Record;
constexpr int NUM_PACT = 2394;

// Actuator i gets base + 0.01·i, so every value differs and a shifted index shows; with base 1.0,
// actuator 100 holds 2.0.
std::unique_ptr<Record> PactRecord(double stamp, float base) {
    auto record = std::make_unique<Record>();
    record->timestamp = stamp;
    for (int i = 0; i < NUM_PACT; ++i) record->actuator[i] = base + 0.01F * static_cast<float>(i);
    return record;
}

// A replay file: row r holds r + 1 in every actuator value.
std::string WriteReplay(const fs::path& dir, int rows) {
    // Each row holds two values per actuator. The replay test reads column NUM_PACT - 1, which
    // holds the row number plus one.
    const int cols = 2 * NUM_PACT;
    std::vector<float> values(static_cast<std::size_t>(rows) * cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) values[static_cast<std::size_t>(r) * cols + c] = static_cast<float>(r + 1);
    }
    const std::string file = (dir / "pact-replay.fits").string();
    fyrcore::SaveMatrix<float>(file, "meas", rows, cols, values, true, fyrcore::FITS_BINTABLE);
    return file;
}

class ActivityPdcTest : public LoopTest {
protected:
    std::unique_ptr<ActivityPdc> MakeLoop() { return std::make_unique<ActivityPdc>("ActivityPdc", m_app, *m_data); }
};

TEST_F(ActivityPdcTest, ModesAreTheProjectionOfTheSampleLessTheOffset) {
    std::vector<float> diagonal(NUM_PACT);
    std::vector<float> offset(NUM_PACT);
    // Only the diagonal is filled, so the projection reduces to diagonal[i] times the
    // offset-corrected sample; for i = 8 this is 1.5 × (1.08 − 0.5) = 0.87.
    std::vector<float> pact2pdc(static_cast<std::size_t>(NUM_PACT) * NUM_PACT, 0.0F);
    for (int i = 0; i < NUM_PACT; ++i) {
        diagonal[i] = 0.5F + static_cast<float>(i % 7);
        offset[i] = 0.25F * static_cast<float>(i % 3);
        pact2pdc[static_cast<std::size_t>(i) * NUM_PACT + i] = diagonal[i];
    }
    const std::string file = (m_dir / "pact2pdc-diagonal.fits").string();
    fyrcore::SaveMatrix<float>(file, "PACT2PDC", NUM_PACT, NUM_PACT, pact2pdc, true, fyrcore::FITS_BINTABLE);
    Cfg().AddParam<std::string>("cfg/pdc/pact2pdc", file);
    auto loop = MakeLoop();
    loop->Begin();
    m_data->OffsetPactPdc().Set(offset);
    fyrcore::Recorder& recorder = m_data->Pdc().BuffersForLoop().rec_modes_pdc;
    // The recorder is started before Process, so the one cycle's modes land at index 0 with their
    // stamp.
    recorder.Start(false, 0);

    const auto record = PactRecord(812.5, 1.0F);
    // The modes carry the second stamp, 812.75, not the record's 812.5.
    loop->Process(*record, 812.5, 812.75);

    auto& buffer = m_data->ModesPdc();
    EXPECT_TRUE(buffer.NewData());
    EXPECT_EQ(buffer.Timestamp(), 812.75);
    ASSERT_EQ(buffer.Values().size(), static_cast<std::size_t>(NUM_PACT));
    for (int i = 0; i < NUM_PACT; ++i) {
        ASSERT_FLOAT_EQ(buffer.Values()[i], diagonal[i] * (record->actuator[i] - offset[i])) << i;
    }
    EXPECT_EQ(recorder.GetIndex(), 0);
    EXPECT_EQ(recorder.GetTimestamps()[0], 812.75);
}

TEST_F(ActivityPdcTest, ReplayWithAndWithoutLoopbackSkipsTheZeroStampAndHandsOutTheRows) {
    struct Case {
        bool loopback;
        std::vector<CycleOutcome> outcomes;
        std::vector<double> stamps;  // of the modes after each cycle that was done
        std::vector<float> values;
    };
    // The rows hold 1, 2 and 3. The first cycle is skipped on the zero stamp, so the done cycles
    // start at 2. With loopback the replay wraps to 1 and 2; without it, the last row's value 3
    // and stamp 0.004 stay.
    const Case cases[] = {
        {true,
         {CycleOutcome::SKIPPED, CycleOutcome::DONE, CycleOutcome::DONE, CycleOutcome::DONE, CycleOutcome::DONE},
         {0.002, 0.004, 0.006, 0.008},
         {2.0F, 3.0F, 1.0F, 2.0F}},
        {false,
         {CycleOutcome::SKIPPED, CycleOutcome::DONE, CycleOutcome::DONE, CycleOutcome::DONE, CycleOutcome::DONE},
         {0.002, 0.004, 0.004, 0.004},
         {2.0F, 3.0F, 3.0F, 3.0F}},
    };
    const std::string file = WriteReplay(m_dir, 3);
    Cfg().AddParam<bool>("cfg/pdc/meas_from_file", true);
    Cfg().AddParam<int>("cfg/pdc/period_msec", 1);
    auto loop = MakeLoop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loopback);
        // Reloading puts the replay back at its first row, so the second case does not start where
        // the first ended.
        m_data->SimPactMeas().Load(file);  // the replay begins again
        m_data->SimPactMeas().m_loopback = c.loopback;
        loop->Begin();
        std::size_t done = 0;
        for (const CycleOutcome expected : c.outcomes) {
            ASSERT_EQ(loop->Cycle(), expected);
            if (expected != CycleOutcome::DONE) continue;
            EXPECT_NEAR(m_data->ModesPdc().Timestamp(), c.stamps[done], 1e-12);
            EXPECT_EQ(m_data->ModesPdc().Values()[NUM_PACT - 1], c.values[done]);
            ++done;
        }
        EXPECT_EQ(loop->GetIterations(), done);
        EXPECT_EQ(loop->GetStats().meas_timeouts, 0U);
    }
}

TEST_F(ActivityPdcTest, SynchronisationTimeOutIsCountedAndTheLoopGoesOn) {
    Cfg().AddParam<bool>("cfg/pdc/sync_driven", true);
    Cfg().AddParam<int>("cfg/pdc/period_msec", 5);
    auto loop = MakeLoop();
    loop->Begin();
    // The loop is sync-driven with nothing to wake it, so each cycle times out, is counted and is
    // not an iteration.
    EXPECT_EQ(loop->Cycle(), CycleOutcome::SYNC_TIMEOUT);
    EXPECT_EQ(loop->Cycle(), CycleOutcome::SYNC_TIMEOUT);
    EXPECT_EQ(loop->GetStats().sync_timeouts, 2U);
    EXPECT_EQ(loop->GetIterations(), 0U);
}

TEST_F(ActivityPdcTest, AMatrixOfAnotherSizeEndsTheRunWithTheErrorEventAndKeepsTheModes) {
    const std::string file = (m_dir / "pact2pdc-small.fits").string();
    // A 10 × 10 matrix against 2394 actuators makes the load fail.
    fyrcore::SaveMatrix<float>(file, "PACT2PDC", 10, 10, std::vector<float>(100, 1.0F), true, fyrcore::FITS_BINTABLE);
    Cfg().AddParam<std::string>("cfg/pdc/pact2pdc", file);
    // The preset modes show that the failing run writes nothing over them.
    m_data->ModesPdc().Write(std::vector<float>(NUM_PACT, 7.0F), 3.0);

    const auto errors = ErrorsUntilFailed(MakeLoop());
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].rfind("std::exception: Matrix PACT2PDC", 0), 0U) << errors[0];
    EXPECT_NE(errors[0].find(". Exiting ActivityPdc activity."), std::string::npos);
    EXPECT_EQ(m_data->ModesPdc().Values()[0], 7.0F);
    EXPECT_EQ(m_data->ModesPdc().Timestamp(), 3.0);
}

}  // namespace
}  // namespace m1::fyrctr::slowloops
