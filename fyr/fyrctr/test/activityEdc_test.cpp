// The EDC loops' cycle bodies, driven on the test thread without worker
// threads, on samples the fake front end writes into shared memory or on
// replayed samples.

#include "edcTestSupport.hpp"

#include "m1/fyrcore/testing/allocationCounter.hpp"
#include "m1/fyrcore/utils.hpp"
#include "m1/fyrctr/config/constants.hpp"

#include "koprt/testing/captureAppender.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>

namespace m1::fyrctr::test {
namespace {

namespace fs = std::filesystem;

class EdcCycleTest : public EdcFixture {
protected:
    void SetUp() override {
        EdcFixture::SetUp();
        m_loop = std::make_unique<Loop>(GetParam(), *m_app, *m_data);
    }
    void TearDown() override {
        if (m_started) m_loop->EndRun();
        m_loop.reset();
        EdcFixture::TearDown();
    }
    void Start() {
        m_loop->StartRun(false);
        m_started = true;
        ZeroFigureReference();
    }
    // The next half, stamped later than every one before, every edge-sensor value `value`.
    void WriteNext(std::uint64_t sample_number, float value) {
        const int half = static_cast<int>(m_written % 2);
        ++m_written;
        m_fe->WriteHalf(half, sample_number, m_fe->TimeOfTick(static_cast<std::int64_t>(m_written)), value, 0.0F);
    }
    // Writes a sample and runs one cycle on it.
    void CycleOn(std::uint64_t sample_number, float value) {
        WriteNext(sample_number, value);
        ASSERT_TRUE(m_loop->Cycle());
    }
    int NumPact() const { return m_data->Edc().NumPact(); }
    int NumEs() const { return m_data->Edc().NumEs(); }

    std::unique_ptr<Loop> m_loop;
    bool m_started = false;
    std::uint64_t m_written = 0;
};

// Every reference equal to `expected` (within float rounding).
::testing::AssertionResult AllEqual(const std::vector<float>& refs, float expected) {
    for (std::size_t i = 0; i < refs.size(); ++i) {
        if (std::fabs(refs[i] - expected) > 1e-5F * std::max(1.0F, std::fabs(expected))) {
            return ::testing::AssertionFailure() << "reference " << i << " is " << refs[i] << ", expected " << expected;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_P(EdcCycleTest, IdentityWithPidFilterAndLimiterOffPassesThePistonsThrough) {
    Start();
    const float values[] = {0.75F, -1.5F, 3.25F};
    std::uint64_t n = 1;
    for (float v : values) {
        CycleOn(n, v);
        const auto refs = References();
        ASSERT_EQ(refs.size(), static_cast<std::size_t>(NumPact()));
        EXPECT_TRUE(AllEqual(refs, v)) << "cycle " << n;
        EXPECT_EQ(m_last_sample, static_cast<std::int64_t>(n));
        EXPECT_EQ(m_last_stamp, m_fe->TimeOfTick(static_cast<std::int64_t>(n)));
        ++n;
    }
    EXPECT_EQ(m_loop->Iterations(), 3U);
    EXPECT_EQ(m_loop->Stats().missed_samples, 0U);
}

// With the contexts pushed into the tasks again every cycle the integrator
// would restart each time and the references would stand still.
TEST_P(EdcCycleTest, PidIntegratorAccumulatesOverCycles) {
    m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_PID_ENABLED, true);
    Start();
    std::vector<float> first;
    for (std::uint64_t n = 1; n <= 6; ++n) {
        CycleOn(n, 1.0F);
        first.push_back(References()[0]);
    }
    // From the third cycle on every mode runs against reference 0 in both variants.
    const float step3 = first[3] - first[2];
    const float step4 = first[4] - first[3];
    const float step5 = first[5] - first[4];
    EXPECT_GT(std::fabs(step3), 1e-4F);
    EXPECT_GT(step3 * step4, 0.0F) << "the integrator must keep moving the same way";
    EXPECT_GT(step4 * step5, 0.0F);
}

TEST_P(EdcCycleTest, RateLimiterRampsTowardsAStep) {
    m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_RATE_LIMITER_ENABLED, true);
    Start();
    // T = 0.002 s and +-100 per second: at most 0.2 per cycle; the first cycle
    // of a run is never limited.
    const float inputs[] = {0.0F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F};
    const float expected[] = {0.0F, 0.2F, 0.4F, 0.6F, 0.8F, 1.0F, 1.0F};
    for (std::size_t k = 0; k < std::size(inputs); ++k) {
        CycleOn(k + 1, inputs[k]);
        EXPECT_TRUE(AllEqual(References(), expected[k])) << "cycle " << k;
    }
}

TEST_P(EdcCycleTest, OffsetsAndModulationsAreAdded) {
    Start();
    m_data->OffsetPEdc().Set(std::vector<float>(static_cast<std::size_t>(NumEs()), 0.25F));
    m_data->OffsetPactEdc().Set(std::vector<float>(static_cast<std::size_t>(NumPact()), 0.5F));
    std::vector<float> mod_p(static_cast<std::size_t>(NumEs()), 0.125F);
    m_data->ModulationPEdc().Set(mod_p);
    m_data->ModulationPEdc().Start(true, 0);
    std::vector<float> mod_pact(2 * static_cast<std::size_t>(NumPact()), 1.0F);
    std::fill(mod_pact.begin() + NumPact(), mod_pact.end(), 2.0F);
    m_data->ModulationPactEdc().Set(mod_pact);
    m_data->ModulationPactEdc().Start(true, 0);

    struct Case {
        float input;
        float pact_row;
        int pact_row_number;
    };
    const Case cases[] = {{1.0F, 1.0F, 1}, {1.0F, 2.0F, 2}, {-2.0F, 1.0F, 1}};
    std::uint64_t n = 1;
    for (const Case& c : cases) {
        CycleOn(n++, c.input);
        EXPECT_TRUE(AllEqual(References(), c.input + 0.25F + 0.125F + c.pact_row + 0.5F));
        EXPECT_EQ(m_loop->Stats().sample_nr_mod_pact, c.pact_row_number);
        EXPECT_EQ(m_loop->Stats().sample_nr_mod_p, 1);
    }
}

// A repeated sample counts none, a jump counts its distance, a sample number
// that goes back counts one: the count neither falls nor wraps.
TEST_P(EdcCycleTest, MissedSamplesAreCountedInSignedArithmetic) {
    Start();
    struct Case {
        std::uint64_t sample_number;
        std::uint64_t missed_after;
    };
    const Case cases[] = {{1, 0}, {2, 0}, {2, 0}, {5, 3}, {4, 4}, {5, 4}};
    for (const Case& c : cases) {
        CycleOn(c.sample_number, 1.0F);
        EXPECT_EQ(m_loop->Stats().missed_samples, c.missed_after) << "sample " << c.sample_number;
    }
}

// The statistics as the online database receives them. Sample numbers: the
// run's first one, then steps d = 1, 0, -3, 5. Cycle times around 2 ms with a
// sampling period of 1 ms: slow is longer than 2 ms whatever the period; the
// worker-pool variant counts slow cycles from the first iteration, the
// barrier variant from the third; the extremes start at the third, at its
// real value.
TEST_P(EdcCycleTest, StatisticsAsTheMonitoringValuesShowThem) {
    m_data->GetConfig().AddParam<float>(KEY_CFG_EDC_SAMPLING_PERIOD_SEC, 0.001F);
    const bool pool = GetParam() == Variant::POOL;
    auto logger = log4cplus::Logger::getInstance(LOGGER_NAME + (pool ? ".ActivityEdc" : ".ActivityEdc2"));
    auto capture = kop::testing::CaptureAppender::Attach(logger);
    Start();
    const auto db = [](const StatsEdc& stats) { return StatsMailbox::ToDbValues(stats); };
    const struct {
        std::uint64_t sample_number;
        std::uint64_t missed;
    } samples[] = {{1000, 0}, {1001, 0}, {1001, 0}, {998, 1}, {1003, 6}};
    for (const auto& c : samples) {
        CycleOn(c.sample_number, 1.0F);
        EXPECT_EQ(std::get<std::uint64_t>(db(m_loop->Stats())[KEY_MON_EDC_MISSED_SAMPLES]), c.missed)
            << "sample " << c.sample_number;
    }
    m_loop->EndRun();
    m_started = false;
    // Each step that is not 1 is a WARN line; the last one written is d = 5's.
    const std::regex missed_line(pool ? R"(Missing samples: 5 Workers time: \d+ us( \(x[23] since the last report\))?)"
                                      : R"(Missing samples: 5, Workers time: \d+ us \(it = 4\)( \(x[23] since the last report\))?)");
    std::vector<std::string> warnings;
    for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
        if (event.getLogLevel() == log4cplus::WARN_LOG_LEVEL) warnings.push_back(event.getMessage());
    }
    kop::testing::CaptureAppender::Detach(logger, capture);
    ASSERT_FALSE(warnings.empty());
    EXPECT_TRUE(std::regex_match(warnings.back(), missed_line)) << warnings.back();

    Start();
    EdcSteps steps(*m_data, logger, pool ? ActivityEdc::VARIANT : ActivityEdc2::VARIANT, m_loop->Activity());
    steps.Begin(EdcRunSettings{});
    using std::chrono::nanoseconds;
    const struct {
        std::uint64_t iteration;
        nanoseconds cycle_time;
        std::uint64_t slow_pool;
        std::uint64_t slow_barrier;
        double min_sec;
        double max_sec;
    } cycles[] = {
        {0, nanoseconds(2500000), 1, 0, 0.0, 0.0},
        {1, nanoseconds(2000001), 2, 0, 0.0, 0.0},
        {2, nanoseconds(1500000), 2, 0, 0.0015, 0.0015},
        {3, nanoseconds(2000000), 2, 0, 0.0015, 0.002},
        {4, nanoseconds(2000001), 3, 1, 0.0015, 0.002000001},
        {5, nanoseconds(1999999), 3, 1, 0.0015, 0.002000001},
    };
    for (const auto& c : cycles) {
        steps.CountCycle(c.cycle_time, c.iteration);
        auto values = db(steps.Stats());
        EXPECT_EQ(std::get<std::uint64_t>(values[KEY_MON_EDC_SLOW_CYCLES]), pool ? c.slow_pool : c.slow_barrier)
            << "iteration " << c.iteration;
        EXPECT_DOUBLE_EQ(std::get<double>(values[KEY_MON_EDC_MIN_CYCLE_TIME]), c.min_sec) << "iteration " << c.iteration;
        EXPECT_DOUBLE_EQ(std::get<double>(values[KEY_MON_EDC_MAX_CYCLE_TIME]), c.max_sec) << "iteration " << c.iteration;
        EXPECT_DOUBLE_EQ(std::get<double>(values[KEY_MON_EDC_CYCLE_TIME]), static_cast<double>(c.cycle_time.count()) / 1e9);
    }
}

// A flood of synchronisation time-outs: the first is written at once, the
// rest at most once a second, each line at WARN with the text of the latest
// event and the count since the previous line.
TEST_P(EdcCycleTest, RepeatedWarningsAreWrittenAtMostOnceASecondWithTheirCount) {
    m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_SYNC_DRIVEN, true);
    m_data->GetConfig().AddParam<int>(KEY_CFG_EDC_PERIOD_MSEC, 1);
    const bool pool = GetParam() == Variant::POOL;
    const std::string text =
        pool ? "Timeout waiting for SYNC notification!" : "Timeout waiting for SYNC notification (it = 0)";
    auto logger = log4cplus::Logger::getInstance(LOGGER_NAME + (pool ? ".ActivityEdc" : ".ActivityEdc2"));
    auto capture = kop::testing::CaptureAppender::Attach(logger);
    const auto warnings = [&] {
        std::vector<std::string> lines;
        for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
            if (event.getLogLevel() >= log4cplus::WARN_LOG_LEVEL) lines.push_back(event.getMessage());
        }
        return lines;
    };
    Start();
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_loop->Cycle());
    ASSERT_TRUE(WaitFor([&] { return !warnings().empty(); }));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(m_loop->Cycle());
    const bool within_a_second = std::chrono::steady_clock::now() - first < std::chrono::milliseconds(900);
    m_loop->EndRun();  // writes what was counted since the last line
    m_started = false;
    const std::vector<std::string> lines = warnings();
    kop::testing::CaptureAppender::Detach(logger, capture);
    EXPECT_EQ(m_loop->Stats().sync_timeouts, 21U);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), text);
    if (!within_a_second) GTEST_SKIP() << "the flood took longer than the interval on this machine";
    EXPECT_EQ(lines, (std::vector<std::string>{text, text + " (x20 since the last report)"}));
}

// Counting starts at the run's first sample, whatever the front end's running number.
TEST_P(EdcCycleTest, FirstSampleOfARunIsNoMissedSample) {
    Start();
    CycleOn(1234567, 1.0F);
    CycleOn(1234568, 1.0F);
    EXPECT_EQ(m_loop->Stats().missed_samples, 0U);
}

// Synchronisation-driven, driven tick by tick: each packet is answered with
// the sample of the tick before. One cycle runs late while `during` packets
// arrive: the loop then takes the newest packet at once and the newest sample
// before it, so only samples overwritten meanwhile are lost, and no wait or
// lookup times out.
TEST_P(EdcCycleTest, LateCycleLosesOnlyTheSamplesOverwrittenDuringIt) {
    m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_SYNC_DRIVEN, true);
    // Long enough that a wait which wrongly blocks shows as a time-out, not a stall.
    m_data->GetConfig().AddParam<int>(KEY_CFG_EDC_PERIOD_MSEC, 200);
    std::int64_t k = 0;
    auto tick = [&] {
        m_fe->WriteHalf(static_cast<int>(k % 2), static_cast<std::uint64_t>(k + 1), m_fe->TimeOfTick(k), 1.0F, 0.0F);
        m_data->SyncNotifier().TriggerSync(m_fe->TimeOfTick(k));
        ++k;
    };
    const struct {
        int during;  // packets that arrive while the late cycle runs
        std::uint64_t missed;  // a jump counts its distance
    } cases[] = {{1, 0}, {2, 2}, {3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.during << " packet(s) during the late cycle");
        if (m_started) m_loop->EndRun();
        Start();
        for (int i = 0; i < 3; ++i) {
            tick();
            ASSERT_TRUE(m_loop->Cycle());
        }
        const StatsEdc before = m_loop->Stats();
        tick();
        ASSERT_TRUE(m_loop->Cycle());  // the late cycle
        for (int i = 0; i < c.during; ++i) tick();
        const std::size_t allocations = m1::test::AllocationsOnThisThread();
        ASSERT_TRUE(m_loop->Cycle());  // at once, on the newest packet
        if (m1::test::AllocationCountingAvailable()) {
            EXPECT_EQ(m1::test::AllocationsOnThisThread(), allocations) << "the catching-up cycle allocates";
        }
        References();
        EXPECT_EQ(m_last_sample, k - 1) << "the sample of the tick before the newest packet";
        tick();
        ASSERT_TRUE(m_loop->Cycle());
        References();
        EXPECT_EQ(m_last_sample, k - 1);
        const StatsEdc& after = m_loop->Stats();
        EXPECT_EQ(after.missed_samples - before.missed_samples, c.missed);
        EXPECT_EQ(after.meas_timeouts, before.meas_timeouts);
        EXPECT_EQ(after.sync_timeouts, 0U);
    }
}

// Replayed samples are used whatever their stamp (a file's first row is
// stamped 0.0); without loopback the last one again and again, which misses
// no sample; and the replay goes on from one run to the next.
TEST_P(EdcCycleTest, ReplaysWithAndWithoutLoopbackAcrossRuns) {
    // Row r, segment s: pistons r + 0.001 (6s + e), then gap and shear.
    const int cols = static_cast<int>(m1::fyrcore::FE_MEAS_ES_SAMPLE_SIZE);
    const auto write = [&](int n) {
        std::vector<float> rows(static_cast<std::size_t>(n) * static_cast<std::size_t>(cols), 0.0F);
        for (int r = 0; r < n; ++r) {
            for (int s = 0; s < 798; ++s) {
                for (int e = 0; e < 6; ++e) {
                    rows[static_cast<std::size_t>(r * cols + 18 * s + e)] = static_cast<float>(r) + 0.001F * (6 * s + e);
                }
            }
        }
        const fs::path file = fs::temp_directory_path() /
                              ("edc_replay_" + std::to_string(::getpid()) + "_" + std::to_string(n) + ".fits");
        m1::fyrcore::SaveMatrix<float>(file.string(), "meas", n, cols, rows, true, m1::fyrcore::FITS_BINTABLE);
        return file;
    };
    struct Cycle {
        int row;
        std::int64_t number;
        double stamp;
    };
    const struct {
        int rows;
        bool loopback;
        std::vector<Cycle> first_run;
        std::vector<Cycle> second_run;
    } cases[] = {
        {1, false, {{0, 0, 0.0}, {0, 0, 0.0}, {0, 0, 0.0}}, {{0, 0, 0.0}, {0, 0, 0.0}}},
        {1, true, {{0, 1, 0.0}, {0, 2, 0.002}, {0, 3, 0.004}}, {{0, 4, 0.006}, {0, 5, 0.008}}},
        {3, false, {{0, 0, 0.0}, {1, 1, 0.002}, {2, 2, 0.004}}, {{2, 2, 0.004}, {2, 2, 0.004}}},
        {3, true, {{0, 1, 0.0}, {1, 2, 0.002}, {2, 3, 0.004}}, {{0, 4, 0.006}, {1, 5, 0.008}}},
    };
    m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_MEAS_FROM_FILE, true);
    m_data->GetConfig().AddParam<int>(KEY_CFG_EDC_PERIOD_MSEC, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " row(s), loopback " << c.loopback);
        const fs::path file = write(c.rows);
        m_data->SimEsMeas().Load(file.string());  // the replay begins again
        m_data->SimEsMeas().m_loopback = c.loopback;
        fs::remove(file);
        for (const auto* run : {&c.first_run, &c.second_run}) {
            if (m_started) m_loop->EndRun();
            Start();
            for (const Cycle& expected : *run) {
                ASSERT_TRUE(m_loop->Cycle());
                // Read as written: a stamp of 0.0 is the replay's, not a record being written.
                const auto& written = *m_data->Edc().BuffersForLoop().pact_ref_shm.GetPtrToWrite();
                EXPECT_EQ(written.sample_number, expected.number);
                EXPECT_NEAR(written.timestamp, expected.stamp, 1e-9);
                for (int i : {0, 1, 1000, 2393}) {
                    EXPECT_NEAR(written.reference[i], static_cast<float>(expected.row) + 0.001F * i, 1e-4F) << i;
                }
            }
            EXPECT_EQ(m_loop->Iterations(), run->size());
            EXPECT_EQ(m_loop->Stats().meas_timeouts, 0U);
            EXPECT_EQ(m_loop->Stats().missed_samples, 0U);
        }
    }
}

TEST_P(EdcCycleTest, NothingToReplayEndsTheRun) {
    m_data->SimEsMeas().Clear();
    m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_MEAS_FROM_FILE, true);
    Start();
    EXPECT_FALSE(m_loop->Cycle());
    EXPECT_EQ(m_loop->Iterations(), 0U);
}

// The barrier variant feeds its workers also in a cycle that stops: a run
// that ends in its first cycle still applies the recording state to the
// slices' recorders.
TEST_P(EdcCycleTest, AStoppingCycleStillFeedsTheBarrierWorkers) {
    if (GetParam() != Variant::BARRIER) GTEST_SKIP() << "the pool's workers take no recording state";
    m_data->SimEsMeas().Clear();
    m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_MEAS_FROM_FILE, true);
    m_data->Edc().SetRecordingFromCommand(true, true, 0);
    Start();
    EXPECT_FALSE(m_loop->Cycle());
    m1::fyrcore::Recorder& modes_in = m_data->Edc().WorkerRecorders().modes_in.at(0);
    const int before = modes_in.GetIndex();
    const std::vector<float> sample(static_cast<std::size_t>(modes_in.GetSampleSize()), 1.0F);
    modes_in.AddSample(1.0, sample.data());
    EXPECT_NE(modes_in.GetIndex(), before) << "the worker's recorder was not started";
    m_data->Edc().SetRecordingFromCommand(false, false, 0);
}

// The replay's pause between samples is no wait for a synchronisation:
// wait_sync_time stays the time from the cycle's start to the wait's end.
TEST_P(EdcCycleTest, ReplayPauseIsNoSynchronisationWait) {
    m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_MEAS_FROM_FILE, true);
    const std::chrono::milliseconds period(1000);
    m_data->GetConfig().AddParam<int>(KEY_CFG_EDC_PERIOD_MSEC, static_cast<int>(period.count()));
    Start();
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(m_loop->Cycle());
        // Two clock reads with a branch between them, against a pause of
        // most of the period before each cycle after the first.
        EXPECT_LT(m_loop->Stats().wait_sync_time, period / 2) << "cycle " << cycle;
    }
}

// How far the halves' stamps lie behind the previous synchronisation, when
// one came late, is logged by the barrier variant alone.
TEST_P(EdcCycleTest, SyncGapLinesOnlyInTheBarrierVariant) {
    m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_SYNC_DRIVEN, true);
    m_data->GetConfig().AddParam<int>(KEY_CFG_EDC_PERIOD_MSEC, 200);
    const bool pool = GetParam() == Variant::POOL;
    auto logger = log4cplus::Logger::getInstance(LOGGER_NAME + (pool ? ".ActivityEdc" : ".ActivityEdc2"));
    logger.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    auto capture = kop::testing::CaptureAppender::Attach(logger);
    Start();
    // Packets every tick, then one that comes three ticks late.
    for (std::int64_t k : {0, 1, 2, 5}) {
        m_fe->WriteHalf(static_cast<int>(k % 2), static_cast<std::uint64_t>(k + 1), m_fe->TimeOfTick(k), 1.0F, 0.0F);
        m_data->SyncNotifier().TriggerSync(m_fe->TimeOfTick(k));
        ASSERT_TRUE(m_loop->Cycle());
    }
    logger.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
    kop::testing::CaptureAppender::Detach(logger, capture);
    std::size_t t0_lines = 0;
    std::size_t t1_lines = 0;
    for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
        t0_lines += event.getMessage().rfind("m_last_sync_time - t0 = ", 0) == 0 ? 1 : 0;
        t1_lines += event.getMessage().rfind("m_last_sync_time - t1 = ", 0) == 0 ? 1 : 0;
    }
    // The barrier variant's: the first packet (after the start's 43.0) and the late one.
    EXPECT_EQ(t0_lines, pool ? 0U : 2U);
    EXPECT_EQ(t1_lines, t0_lines);
}

// A sample holding a NaN or an infinity is not used, so that no filter or
// integrator keeps it; references that are not finite are never written and
// end the run.
TEST_P(EdcCycleTest, NonFiniteSamplesAreSkippedAndNonFiniteReferencesEndTheRunUnwritten) {
    Start();
    CycleOn(1, 1.0F);
    EXPECT_TRUE(AllEqual(References(), 1.0F));
    const double written_stamp = RefStamp();
    const float bad[] = {std::nanf(""), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    std::uint64_t n = 2;
    for (float value : bad) {
        WriteNext(n++, value);
        ASSERT_TRUE(m_loop->Cycle());
        EXPECT_EQ(RefStamp(), written_stamp) << value;
    }
    CycleOn(n++, 2.0F);
    EXPECT_TRUE(AllEqual(References(), 2.0F));
    EXPECT_EQ(m_loop->Stats().meas_timeouts, 0U);

    std::vector<float> offset(static_cast<std::size_t>(NumPact()), 0.0F);
    offset[7] = std::nanf("");
    m_data->OffsetPactEdc().Set(offset);
    const double before = RefStamp();
    WriteNext(n, 3.0F);
    // The pool variant ends at once; the barrier variant at its next cycle.
    const bool first = m_loop->Cycle();
    EXPECT_FALSE(first && m_loop->Cycle());
    EXPECT_EQ(RefStamp(), before);
    EXPECT_TRUE(AllEqual(References(), 2.0F));
}

TEST_P(EdcCycleTest, CycleAllocatesNothing) {
    if (!m1::test::AllocationCountingAvailable()) GTEST_SKIP() << "allocation counting is off in this build";
    m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_PID_ENABLED, true);
    m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_FILTER_ENABLED, true);
    m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_RATE_LIMITER_ENABLED, true);
    Start();
    for (std::uint64_t n = 1; n <= 3; ++n) CycleOn(n, 0.5F);
    for (std::uint64_t n = 4; n <= 8; ++n) {
        WriteNext(n, 0.5F);
        const std::size_t before = m1::test::AllocationsOnThisThread();
        ASSERT_TRUE(m_loop->Cycle());
        EXPECT_EQ(m1::test::AllocationsOnThisThread(), before) << "cycle " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(BothVariants, EdcCycleTest, ::testing::Values(Variant::POOL, Variant::BARRIER), VariantName);

}  // namespace
}  // namespace m1::fyrctr::test
