// The EDC loops on their own threads, closed over the fake front end: samples
// in private shared memory, synchronisation packets over UDP on 127.0.0.1, the
// references read back from shared memory.

#include "edcTestSupport.hpp"

#include "koprt/actionMgr.hpp"
#include "koprt/testing/captureAppender.hpp"
#include "koprt/testing/testThread.hpp"
#include "quor/eventsApp.hpp"
#include "ribbek/syncNotifier.hpp"
#include "ribbek/ActivityReceive.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>

namespace m1::fyrctr::test {
namespace {

namespace fs = std::filesystem;

class NoActions : public kop::ActionMgr {
public:
    void CreateActions(kop::Application&) override {}
    void CreateActivities(kop::Application&) override {}
};

class EdcLoopConcurrencyTest : public EdcFixture {
protected:
    void SetUp() override {
        m_sync_port = kop::testing::FreePort();
        EdcFixture::SetUp();
        // A one-state chart: the error event an activity posts reaches the
        // reject handler, where the test counts it.
        m_chart = fs::temp_directory_path() / ("edc_chart_" + std::to_string(::getpid()) + ".xml");
        std::ofstream(m_chart) << "<scxml><state id=\"Running\"/></scxml>";
        m_app->GetSMAdapter().Start(m_chart.string(), {}, m_actions);
        m_app->GetSMAdapter().RegisterRejectHandler(EventsApp::Error::NAME,
                                                  [this](const kop::AnyEvent&, const std::string&) { ++m_errors; });
    }
    void TearDown() override {
        m_loop.reset();
        m_receiver.reset();
        m_app->GetSMAdapter().Stop();
        fs::remove(m_chart);
        EdcFixture::TearDown();
    }

    void UseSynchronisation() {
        m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_SYNC_DRIVEN, true);
        m_data->GetConfig().AddParam<int>(KEY_CFG_EDC_PERIOD_MSEC, 500);
        m_receiver = std::make_unique<m1::ribbek::ActivityReceive<m1::ribbek::SyncNotifier>>(
            *m_app, m_data->SyncNotifier(), "127.0.0.1:" + std::to_string(m_sync_port), "127.0.0.1", 100, -1, -1);
        m_receiver->start(nullptr);
    }
    void StartLoop(const Faults& faults = {}) {
        m_loop = std::make_unique<Loop>(GetParam(), *m_app, *m_data, faults);
        m_loop->Activity().start(nullptr);
    }
    // Error events handled by the state machine so far.
    int Errors() {
        auto& io = m_app->GetIoContext();
        io.restart();
        io.poll();
        return m_errors;
    }
    // Writes sample k stamped with tick k's time; with `sync`, sends its packet.
    void Tick(std::int64_t k, float value, bool sync) {
        m_fe->WriteHalf(static_cast<int>(k % 2), static_cast<std::uint64_t>(k + 1), m_fe->TimeOfTick(k), value, 0.0F);
        if (sync) m_fe->SendSync(m_fe->TimeOfTick(k));
    }
    // Synchronised, both variants answer packet k with the sample of tick
    // k - 1; the worker-pool variant stamps the references with the sample's
    // time, the barrier variant with the packet's.
    double AnswerStamp(std::int64_t k) const {
        return GetParam() == Variant::POOL ? m_fe->TimeOfTick(k - 1) : m_fe->TimeOfTick(k);
    }
    // Free-running: ticks from k on until one is answered; that tick. A
    // sample that finds the worker pool still being built is skipped.
    std::int64_t TickUntilAnswered(std::int64_t k, float value) {
        for (const std::int64_t last = k + 100; k < last; ++k) {
            Tick(k, value, false);
            if (ReferenceStamped(m_fe->TimeOfTick(k), OneTick(std::chrono::milliseconds(1000)))) return k;
        }
        ADD_FAILURE() << "no tick answered";
        return k;
    }
    // Whether the references carry `stamp` within `limit`, scaled.
    bool ReferenceStamped(double stamp, std::chrono::milliseconds limit = WAIT_LIMIT) {
        return WaitFor([&] { return RefStamp() == stamp; }, limit);
    }
    // The time one tick gets in a loop that sends ticks until one is
    // answered: the same in every build (WaitFor scales it back), since a
    // slow build needs more ticks, not longer ones; a loop that skips ticks
    // while it builds its pool would otherwise wait the scaled time on each.
    static constexpr std::chrono::milliseconds OneTick(std::chrono::milliseconds time) {
        return time / kop::testing::TIME_SCALE;
    }
    // Stops the loop; how long the stop took.
    std::chrono::milliseconds StopLoop() {
        const auto t0 = std::chrono::steady_clock::now();
        m_loop->Activity().stop(nullptr);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    }

    fs::path m_chart;
    NoActions m_actions;
    int m_errors = 0;
    std::unique_ptr<m1::ribbek::ActivityReceive<m1::ribbek::SyncNotifier>> m_receiver;
    std::unique_ptr<Loop> m_loop;
};

// A generous bound for "one period plus one cycle" (a run's set-up included,
// slow under a sanitizer): the waits a stop must cut short are five minutes
// long here.
constexpr std::chrono::milliseconds STOP_BOUND{45000};

TEST_P(EdcLoopConcurrencyTest, ClosedLoopOverUdpFollowsThePistons) {
    UseSynchronisation();
    StartLoop();
    int answered = 0;
    for (std::int64_t k = 0; k < 200 && answered < 5; ++k) {
        Tick(k, 0.75F, true);
        if (k > 0 && ReferenceStamped(AnswerStamp(k), OneTick(std::chrono::milliseconds(2000)))) {
            m1::fyrctr::testing::ReferenceReading r;
            ASSERT_TRUE(WaitFor([&] { return m_fe->ReadReference(r); }));
            EXPECT_EQ(r.sample_number, k);
            for (std::size_t i : {std::size_t{0}, std::size_t{1197}, r.reference.size() - 1}) {
                EXPECT_FLOAT_EQ(r.reference[i], 0.75F);
            }
            ++answered;
        }
        // The loop waits for the next packet again before it is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(answered, 5);
    EXPECT_LT(StopLoop(), STOP_BOUND);
    EXPECT_EQ(Errors(), 0);
}

// A lost packet costs its own answer only: the next packet is answered with
// the newest sample before it, the one the lost packet would have had.
TEST_P(EdcLoopConcurrencyTest, DroppedSynchronisationPacketIsCounted) {
    UseSynchronisation();
    StartLoop();
    // Let the loop take packets until it answers regularly.
    std::int64_t k = 0;
    for (bool answered = false; !answered && k < 200; ++k) {
        Tick(k, 1.0F, true);
        answered = k > 0 && ReferenceStamped(AnswerStamp(k), OneTick(std::chrono::milliseconds(2000)));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Tick(k++, 1.0F, false);  // its packet is lost
    Tick(k, 1.0F, true);
    ASSERT_TRUE(ReferenceStamped(AnswerStamp(k)));
    m1::fyrctr::testing::ReferenceReading r;
    ASSERT_TRUE(WaitFor([&] { return m_fe->ReadReference(r); }));
    EXPECT_EQ(r.sample_number, k) << "the sample of the lost packet's tick";
    EXPECT_LT(StopLoop(), STOP_BOUND);
    // At least the one sample passed over, a jump of two counted as its distance
    // (a slow start may pass over more before the loop keeps up).
    EXPECT_GE(m_loop->Stats().missed_samples, 2U) << "the sample the lost packet would have been answered with";
    EXPECT_EQ(Errors(), 0);
}

TEST_P(EdcLoopConcurrencyTest, WorkerThatThrowsEndsTheRunWithTheErrorEventAndWritesNothing) {
    Faults faults;
    faults.worker = 1;
    faults.fail_at = 3;
    StartLoop(faults);
    for (std::int64_t k = 0; k < 2; ++k) {
        Tick(k, 1.0F, false);
        ASSERT_TRUE(ReferenceStamped(m_fe->TimeOfTick(k)));
    }
    Tick(2, 2.0F, false);
    ASSERT_TRUE(WaitFor([&] { return !m_loop->Activity().IsRunning(); }));
    EXPECT_EQ(RefStamp(), m_fe->TimeOfTick(1)) << "the failed iteration wrote references";
    EXPECT_EQ(m_loop->Iterations(), 2U);
    EXPECT_TRUE(WaitFor([&] { return Errors() == 1; }));
    EXPECT_LT(StopLoop(), STOP_BOUND);
}

// A pause longer than the workers' start time-out ends the worker-pool
// variant's workers; the loop builds its pool again and goes on with the right
// references.
TEST_P(EdcLoopConcurrencyTest, LoopRecoversFromAPauseInTheMeasurements) {
    // Long enough for a pool to build its tasks, since every start wait has it.
    m_data->GetConfig().AddParam<int>(KEY_CFG_EDC_WORKERS_START_TIME_MSEC, 500);
    StartLoop();
    const std::int64_t first = TickUntilAnswered(0, 1.0F);
    ZeroFigureReference();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    TickUntilAnswered(first + 1, 2.0F);
    m1::fyrctr::testing::ReferenceReading r;
    ASSERT_TRUE(WaitFor([&] { return m_fe->ReadReference(r); }));
    EXPECT_FLOAT_EQ(r.reference[5], 2.0F);
    EXPECT_FLOAT_EQ(r.reference[2393], 2.0F);
    EXPECT_LT(StopLoop(), STOP_BOUND);
    EXPECT_EQ(Errors(), 0);
}

// Every start wait of a pool worker, its first one included, ends at the
// start time-out: with no sample at all each worker ends with its warning,
// and the first sample then finds a new pool.
TEST_P(EdcLoopConcurrencyTest, PoolWorkersEndAtTheirFirstStartTimeOut) {
    if (GetParam() != Variant::POOL) GTEST_SKIP() << "the worker-pool variant's start wait";
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kop::testing::Scaled(std::chrono::seconds(1)));
    m_data->GetConfig().AddParam<int>(KEY_CFG_EDC_WORKERS_START_TIME_MSEC, static_cast<int>(timeout.count()));
    log4cplus::Logger logger = log4cplus::Logger::getInstance(LOGGER_NAME);
    auto capture = kop::testing::CaptureAppender::Attach(logger);
    const auto warned = [&](int worker) {
        for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
            if (event.getLoggerName() == LOGGER_NAME + ".ActivityWorker." + std::to_string(worker) &&
                event.getLogLevel() == log4cplus::WARN_LOG_LEVEL &&
                event.getMessage() == "Activity ActivityWorker timed-out waiting signal to start (startCounter = 0)") {
                return true;
            }
        }
        return false;
    };
    StartLoop();
    EXPECT_TRUE(WaitFor([&] { return warned(0) && warned(1); }));
    kop::testing::CaptureAppender::Detach(logger, capture);
    TickUntilAnswered(0, 1.0F);
    EXPECT_LT(StopLoop(), STOP_BOUND);
    EXPECT_EQ(Errors(), 0);
}

// A wait for the pool's workers that fails, the run's first ready wait or a
// cycle's completion wait, is a failed check as the framework reports one:
// ERROR on its logger (a cycle's written off the cycle).
TEST_P(EdcLoopConcurrencyTest, PoolWaitsThatFailAreFailedChecks) {
    if (GetParam() != Variant::POOL) GTEST_SKIP() << "the worker-pool variant's waits";
    const struct {
        const char* name;
        int start_msec;
        int complete_msec;
        const char* function;
    } cases[] = {
        {"ready wait at the start", 0, 300000, "StartRun"},
        {"completion wait", 300000, 0, "Cycle"},
    };
    log4cplus::Logger framework = log4cplus::Logger::getInstance("kop");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_data->GetConfig().AddParam<int>(KEY_CFG_EDC_WORKERS_START_TIME_MSEC, c.start_msec);
        m_data->GetConfig().AddParam<int>(KEY_CFG_EDC_WORKERS_PERIOD_MSEC, c.complete_msec);
        const std::regex line(std::string(R"(Assertion failed at \S*activityEdc\.cpp:\d+ in )") + c.function +
                              R"(( \(x\d+ since the last report\))?)");
        auto capture = kop::testing::CaptureAppender::Attach(framework);
        const auto failed = [&] {
            for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
                if (event.getLogLevel() == log4cplus::ERROR_LOG_LEVEL && std::regex_match(event.getMessage(), line)) {
                    return true;
                }
            }
            return false;
        };
        StartLoop();
        std::int64_t k = 0;
        EXPECT_TRUE(WaitFor([&] {
            Tick(k++, 1.0F, false);
            return failed();
        }));
        EXPECT_LT(StopLoop(), STOP_BOUND);
        kop::testing::CaptureAppender::Detach(framework, capture);
        m_loop.reset();
    }
    EXPECT_EQ(Errors(), 0);
}

// The loop is built for two workers; a later run takes the count in force
// when it starts: every slice of the references is computed again.
TEST_P(EdcLoopConcurrencyTest, ARunTakesTheWorkerCountInForceAtItsStart) {
    Config& config = m_data->GetConfig();
    // A worker that never runs shows within seconds, not at the fixture's time-out.
    config.AddParam<int>(KEY_CFG_EDC_WORKERS_PERIOD_MSEC, 5000);
    StartLoop();
    const std::int64_t first = TickUntilAnswered(0, 1.0F);
    ZeroFigureReference();
    EXPECT_LT(StopLoop(), STOP_BOUND);

    config.AddParam<int>(KEY_CFG_EDC_NUM_WORKERS, 3);
    config.AddParam<std::string>(KEY_CFG_EDC_WORKERS_CPU, "-1 -1 -1");
    config.AddParam<std::string>(KEY_CFG_EDC_WORKERS_NUMA, "-1 -1 -1");
    m_loop->Activity().start(nullptr);
    TickUntilAnswered(first + 1, 2.0F);
    m1::fyrctr::testing::ReferenceReading r;
    ASSERT_TRUE(WaitFor([&] { return m_fe->ReadReference(r); }));
    for (std::size_t i : {std::size_t{5}, std::size_t{1197}, std::size_t{2393}}) EXPECT_FLOAT_EQ(r.reference[i], 2.0F) << i;
    EXPECT_LT(StopLoop(), STOP_BOUND);
    EXPECT_EQ(m_data->Edc().Setup().num_workers, 3);
    EXPECT_EQ(m_data->Edc().WorkerRecorders().modes_in.size(), 3u);
    EXPECT_EQ(Errors(), 0);
}

struct StopCase {
    const char* name;
    bool synchronised;   // waits for packets that never come
    bool front_end;      // samples keep coming
    bool broken_worker;  // a worker cannot build its task
};

TEST_P(EdcLoopConcurrencyTest, StopReturnsPromptlyInEveryState) {
    const StopCase cases[] = {{"waiting for synchronisation", true, false, false},
                              {"waiting for samples", false, false, false},
                              {"running", false, true, false},
                              {"worker that cannot build its task", false, false, true}};
    bool synchronised = false;
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.synchronised && !synchronised) {
            UseSynchronisation();
            synchronised = true;
        } else if (!c.synchronised) {
            m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_SYNC_DRIVEN, false);
        }
        Faults faults;
        if (c.broken_worker) {
            faults.worker = 1;
            faults.fail_init = true;
        }
        const int errors_before = Errors();
        StartLoop(faults);
        if (c.front_end) {
            m_fe->Start();
            EXPECT_TRUE(WaitFor([&] { return m_fe->ReferencesSeen() > 5; }));
        } else if (c.broken_worker) {
            // The run ends by itself.
            EXPECT_TRUE(WaitFor([&] { return !m_loop->Activity().IsRunning(); }));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_LT(StopLoop(), STOP_BOUND);
        if (c.front_end) m_fe->Stop();
        EXPECT_EQ(Errors() - errors_before, c.broken_worker ? 1 : 0);
        m_loop.reset();
    }
}

// A stop ends the loop's wait for the next synchronisation or sample at
// once, however long the period makes it.
TEST_P(EdcLoopConcurrencyTest, AStopEndsTheWaitOfALongPeriodAtOnce) {
    const struct {
        const char* name;
        bool synchronised;
    } cases[] = {{"waiting for synchronisation", true}, {"waiting for a sample", false}};
    std::int64_t k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.synchronised) UseSynchronisation();
        m_data->GetConfig().AddParam<bool>(KEY_CFG_EDC_SYNC_DRIVEN, c.synchronised);
        m_data->GetConfig().AddParam<int>(KEY_CFG_EDC_PERIOD_MSEC, 20000);
        StartLoop();
        // Once a cycle has answered, the loop waits a period for the next one.
        bool answered = false;
        for (const std::int64_t last = k + 100; !answered && k < last; ++k) {
            Tick(k, 1.0F, c.synchronised);
            const double stamp = c.synchronised ? AnswerStamp(k) : m_fe->TimeOfTick(k);
            answered = ReferenceStamped(stamp, OneTick(std::chrono::milliseconds(1000)));
        }
        ASSERT_TRUE(answered);
        EXPECT_LT(StopLoop(), kop::testing::Scaled(std::chrono::milliseconds(2000)));
        m_loop.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(BothVariants, EdcLoopConcurrencyTest, ::testing::Values(Variant::POOL, Variant::BARRIER),
                         VariantName);

}  // namespace
}  // namespace m1::fyrctr::test
