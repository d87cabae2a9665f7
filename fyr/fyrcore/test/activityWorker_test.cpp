/*
 * Exercises the activity worker's start and ready handshake, both with real threads and by calling
 * the start wait directly. Group builds one shared handshake, a logger that feeds a
 * CaptureAppender, and one ActivityWorker per CountingTask. The threaded tests start the workers,
 * wait until all report ready, then signal starts or stops and compare execution counters and
 * captured log text with what each scenario expects. The table tests set the handshake fields by
 * hand and pass a deadline of now, so WaitForStart decides each case without blocking.
 */
#include "m1/fyrcore/activityWorker.hpp"
#include "koprt/testing/testThread.hpp"
#include "koprt/testing/waitFor.hpp"

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using kop::testing::Scaled;
using m1::fyrcore::ActivityWorker;
using m1::fyrcore::ActivityWorkerConfig;
using m1::fyrcore::ActivityWorkerControl;

namespace {

// Counts its executions and remembers the first flags it was given.
class CountingTask : public m1::fyrcore::Task {
public:
    explicit CountingTask(int index) : Task("Counting." + std::to_string(index)) {}
    // Counters are atomic because the worker thread writes them while the test thread reads them.
    void Initialize() override { ++initialized; }
    void Configure(const std::map<std::string, std::string>&) override {}
    // Only executions flagged as first are counted here; the cycle test expects exactly one such
    // flag per task across all cycles.
    void Execute(double, bool is_first_execution) override {
        if (is_first_execution) ++first_flags;
        ++executions;
    }
    std::atomic<int> initialized{0};
    std::atomic<int> executions{0};
    std::atomic<int> first_flags{0};
};

// Keeps the messages logged to one logger.
class CaptureAppender : public log4cplus::Appender {
public:
    // log4cplus appenders call destructorImpl from their own destructor so the base class closes
    // the appender while the derived members still exist.
    ~CaptureAppender() override { destructorImpl(); }
    void close() override {}
    // Returns a copy taken under the lock, so callers can scan it while worker threads keep
    // appending.
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    // Matches a substring, so tests can look for a fixed phrase inside a longer message.
    bool Contains(const std::string& text) {
        for (const auto& m : Messages()) {
            if (m.find(text) != std::string::npos) return true;
        }
        return false;
    }

protected:
    // Called from worker threads; the mutex serialises writes against Messages.
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(event.getMessage());
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

// A coordinator's shared handshake objects and its group of workers.
struct Group {
    // DEBUG level lets debug messages reach the capture, and additivity off keeps them out of
    // parent loggers' appenders.
    Group(int num_tasks, int num_workers, std::int64_t timeout_ms, const std::string& logger_name) {
        log = log4cplus::Logger::getInstance(logger_name);
        log.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
        log.setAdditivity(false);
        // The logger's shared pointer owns the appender; the raw capture pointer is only read
        // while the appender is still attached.
        log.addAppender(log4cplus::SharedAppenderPtr(capture));
        for (int i = 0; i < num_tasks; ++i) {
            tasks.push_back(std::make_unique<CountingTask>(i));
            ActivityWorkerConfig config;
            config.name = "Worker" + std::to_string(i);
            config.num_workers = num_workers;
            config.index = i;
            config.start_timeout_ms = timeout_ms;
            config.logger = log;
            // Each worker gets its own index, the same num_workers, a copy of the shared control
            // and a reference to its task; tasks are held by unique_ptr, so that reference stays
            // valid as the vector grows.
            workers.push_back(std::make_unique<ActivityWorker>(config, control, *tasks.back()));
        }
    }
    ~Group() {
        workers.clear();  // joins before the shared objects go
        // Appenders are removed only after the threads are joined, so their last messages are
        // still captured.
        log.removeAllAppenders();
    }
    void StartAll() {
        for (auto& w : workers) w->start(nullptr);
    }
    // Whether every worker ended within `within` (scaled).
    bool AllEnded(std::chrono::milliseconds within) {
        // WaitFor polls the predicate until no worker reports running or the time runs out.
        return kop::testing::WaitFor(
            [&] { return std::none_of(workers.begin(), workers.end(), [](const auto& w) { return w->IsRunning(); }); },
            within);
    }
    int ReadStartCounter() {
        // start_counter is read under start_mutex because worker threads change it under that
        // lock.
        std::lock_guard<std::mutex> lock(handshake.start_mutex);
        return handshake.start_counter;
    }

    m1::fyrcore::ActivityWorkerHandshake handshake;
    // Declared after handshake so it is built from an already constructed handshake; it holds
    // pointers into it.
    ActivityWorkerControl control = handshake.Control();
    log4cplus::Logger log;
    CaptureAppender* capture = new CaptureAppender;
    std::vector<std::unique_ptr<CountingTask>> tasks;
    std::vector<std::unique_ptr<ActivityWorker>> workers;
};

}  // namespace

// Many short cycles: after every cycle each worker has run exactly once more,
// and a stop ends them all.
TEST(ActivityWorkerConcurrency, EachWorkerRunsOncePerStart) {
    const int num = 4;
    const int cycles = 2000;
    Group g(num, num, 10'000, "test.worker.cycles");
    // INFO level filters out the per-cycle debug messages over 2000 cycles.
    g.log.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    g.StartAll();
    // Each worker reports ready once before the first start is signalled.
    ASSERT_TRUE(WaitWorkersReady(g.control, num, Scaled(10s)));
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        SignalWorkersStart(g.control);
        // All num workers must be ready again, meaning each ran once for this start; after cycle 3
        // every task shows 3 executions.
        ASSERT_TRUE(WaitWorkersReady(g.control, num, Scaled(10s))) << "cycle " << cycle;
        for (auto& t : g.tasks) ASSERT_EQ(t->executions.load(), cycle) << t->GetName();
    }
    SignalWorkersStop(g.control);
    EXPECT_TRUE(g.AllEnded(5s));
    for (auto& t : g.tasks) {
        EXPECT_EQ(t->initialized.load(), 1);
        EXPECT_EQ(t->first_flags.load(), 1);
        EXPECT_EQ(t->executions.load(), cycles);
    }
}

// Fewer admissions than waiting workers: one start admits exactly num_workers.
TEST(ActivityWorkerConcurrency, OneStartAdmitsNumWorkers) {
    // Four workers wait but num_workers is 3, so one start admits only three of them.
    Group g(4, 3, 10'000, "test.worker.admit");
    g.StartAll();
    ASSERT_TRUE(WaitWorkersReady(g.control, 4, Scaled(10s)));
    SignalWorkersStart(g.control);
    ASSERT_TRUE(WaitWorkersReady(g.control, 3, Scaled(10s)));
    std::this_thread::sleep_for(20ms);  // no fourth execution meanwhile: what is tested
    int total = 0;
    for (auto& t : g.tasks) total += t->executions.load();
    EXPECT_EQ(total, 3);
    // The third admission resets the counter to 0, as the expected log message states.
    EXPECT_EQ(g.ReadStartCounter(), 0);
    SignalWorkersStop(g.control);
    EXPECT_TRUE(g.AllEnded(5s));
    EXPECT_TRUE(g.capture->Contains("all threads received signal to start, reset start_counter = 0"));
}

TEST(ActivityWorkerConcurrency, StopSignalAndStopRequestEndWorkersAtOnce) {
    {
        // A 60 s start timeout means an end within 2 s can only come from the stop, not from the
        // timeout.
        Group g(3, 3, 60'000, "test.worker.signal");
        g.StartAll();
        ASSERT_TRUE(WaitWorkersReady(g.control, 3, Scaled(10s)));
        SignalWorkersStop(g.control);
        EXPECT_TRUE(g.AllEnded(2s));
        // The stop signal shows up as a start counter of -1.
        EXPECT_TRUE(g.capture->Contains("Activity Worker0 stopped while waiting for start notification (startCounter = -1)"));
    }
    {
        Group g(2, 2, 60'000, "test.worker.request");
        g.StartAll();
        ASSERT_TRUE(WaitWorkersReady(g.control, 2, Scaled(10s)));
        const auto t0 = std::chrono::steady_clock::now();
        // The stop requests must return within a scaled 2 s even though the workers would
        // otherwise wait up to 60 s.
        for (auto& w : g.workers) w->stop(nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, Scaled(2s));
        EXPECT_TRUE(g.capture->Contains("Activity Worker1 terminated."));
    }
}

TEST(ActivityWorkerConcurrency, StartTimeOutEndsTheWorkerWithWarning) {
    // A 30 ms start timeout and no start signal: the worker gives up waiting and ends without
    // running its task.
    Group g(1, 1, 30, "test.worker.timeout");
    g.StartAll();
    EXPECT_TRUE(g.AllEnded(5s));
    EXPECT_TRUE(g.capture->Contains("Activity Worker0 timed-out waiting signal to start (startCounter = 0)"));
    EXPECT_TRUE(g.capture->Contains("Activity Worker0 running (Thread name Worker0, CPU -1, NUMA -1, Priority -1)."));
    EXPECT_EQ(g.tasks[0]->executions.load(), 0);
}

TEST(ActivityWorker, IncompleteControlRecordEndsTheThreadBeforeTheTask) {
    CountingTask task(0);
    ActivityWorkerConfig config;
    config.name = "Incomplete";
    // An empty control record: the test expects the thread to end before the task's Initialize is
    // called.
    ActivityWorker worker(config, ActivityWorkerControl{}, task);
    worker.start(nullptr);
    EXPECT_TRUE(kop::testing::WaitFor([&] { return !worker.IsRunning(); }, 5s));
    EXPECT_EQ(task.initialized.load(), 0);
}

// The worker's start wait on a handshake state set by hand, without threads:
// the deadline has passed, so every case is decided at once.
TEST(ActivityWorkerStartWait, DecidesRunStopOrTimeOut) {
    using m1::fyrcore::StartDecision;
    // Each case sets the counter, the current start number and the worker's last seen start
    // number, and lists the expected decision, counter and last start number after the call.
    struct Case {
        const char* what;
        int counter;
        std::uint64_t epoch;
        std::uint64_t last_epoch;
        bool stop_requested;
        StartDecision decision;
        int counter_after;
        std::uint64_t last_epoch_after;
    };
    // With 3 workers a start sets the counter to 1 and each admission adds one: counter 1 becomes
    // 2, and counter 3 admits the last worker and resets to 0. A last epoch equal to the current
    // one means this start already ran, so the past deadline gives TIME_OUT. Counter -1 or a stop
    // request gives STOP and leaves the last epoch unchanged.
    const Case cases[] = {
        {"first worker admitted counts in", 1, 4, 3, false, StartDecision::RUN, 2, 4},
        {"last worker admitted ends the start", 3, 4, 3, false, StartDecision::RUN, 0, 4},
        {"a start already run waits for the next", 2, 4, 4, false, StartDecision::TIME_OUT, 2, 4},
        {"idle", 0, 4, 4, false, StartDecision::TIME_OUT, 0, 4},
        {"group stopped", -1, 4, 3, false, StartDecision::STOP, -1, 3},
        {"stop request wins over a start", 1, 4, 3, true, StartDecision::STOP, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m1::fyrcore::ActivityWorkerHandshake handshake;
        handshake.start_counter = c.counter;
        handshake.start_epoch = c.epoch;
        std::uint64_t last_epoch = c.last_epoch;
        // The deadline is now, so any case that would wait returns TIME_OUT at once.
        const auto wait = m1::fyrcore::WaitForStart(handshake.Control(), 3, last_epoch, std::chrono::steady_clock::now(),
                                                    [&] { return c.stop_requested; });
        EXPECT_EQ(wait.decision, c.decision);
        EXPECT_EQ(wait.start_counter, c.counter_after);
        // The counter is checked both in the returned result and in the handshake itself.
        EXPECT_EQ(handshake.start_counter, c.counter_after);
        EXPECT_EQ(last_epoch, c.last_epoch_after);
    }
}

// A coordinator that fills only the seven hand-shake fields and starts its
// workers by hand (counter := 1, notify all): every start runs num_workers
// executions and leaves the counter at 0.
TEST(ActivityWorkerConcurrency, SevenFieldCoordinatorStartsTheWorkers) {
    const int num = 3;
    const int cycles = 200;
    Group g(num, num, 10'000, "test.worker.seven");
    g.log.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    m1::fyrcore::ActivityWorkerHandshake& h = g.handshake;
    // Rebuilt before any worker thread reads it.
    g.control = ActivityWorkerControl{nullptr,         &h.ready_mutex, &h.ready_cond,    &h.ready_counter,
                                      &h.start_mutex, &h.start_cond,  &h.start_counter};
    // The workers built by Group hold the old control, so they are replaced before any thread
    // starts.
    g.workers.clear();
    for (int i = 0; i < num; ++i) {
        ActivityWorkerConfig config;
        config.name = "Seven" + std::to_string(i);
        config.num_workers = num;
        config.start_timeout_ms = 10'000;
        config.logger = g.log;
        g.workers.push_back(std::make_unique<ActivityWorker>(config, g.control, *g.tasks[static_cast<std::size_t>(i)]));
    }
    g.StartAll();
    ASSERT_TRUE(WaitWorkersReady(g.control, num, Scaled(10s)));
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        {
            // The counter is set under start_mutex and the waiting workers are then woken; workers
            // read it under that same mutex.
            std::lock_guard<std::mutex> lock(h.start_mutex);
            h.start_counter = 1;
        }
        h.start_cond.notify_all();
        ASSERT_TRUE(WaitWorkersReady(g.control, num, Scaled(10s))) << "cycle " << cycle;
        int total = 0;
        for (auto& t : g.tasks) total += t->executions.load();
        // Every start adds num executions in total: after cycle 2 with 3 workers the total is 6.
        ASSERT_EQ(total, num * cycle) << "cycle " << cycle;
        ASSERT_EQ(g.ReadStartCounter(), 0) << "cycle " << cycle;
    }
    {
        std::lock_guard<std::mutex> lock(h.start_mutex);
        // -1 is the stop value, as in the stopped case of the table test.
        h.start_counter = -1;
    }
    h.start_cond.notify_all();
    EXPECT_TRUE(g.AllEnded(5s));
}

// Two workers, one start: the first comes back from its execution before the
// second took the start. With the counter alone it takes the start a second
// time and the other worker gets none; the start number keeps it for the
// next start.
TEST(ActivityWorkerStartWait, StartNumberKeepsAFastWorkerFromRunningTwice) {
    using m1::fyrcore::StartDecision;
    struct Case {
        const char* what;
        bool numbered;
        StartDecision fast_again;
        StartDecision other;
    };
    const Case cases[] = {
        {"counter alone", false, StartDecision::RUN, StartDecision::TIME_OUT},
        {"with start numbers", true, StartDecision::TIME_OUT, StartDecision::RUN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m1::fyrcore::ActivityWorkerHandshake handshake;
        ActivityWorkerControl control = handshake.Control();
        // Without a start-number pointer the handshake relies on the counter alone.
        if (!c.numbered) control.start_epoch = nullptr;
        ASSERT_TRUE(m1::fyrcore::SignalWorkersStart(control));
        std::uint64_t fast_epoch = 0;
        std::uint64_t other_epoch = 0;
        const auto now = [] { return std::chrono::steady_clock::now(); };
        const auto never = [] { return false; };
        // The fast worker calls twice with its own last epoch. With the counter alone its second
        // call takes the second admission and the other worker times out. With start numbers its
        // epoch already matches, so it times out and the other worker runs.
        EXPECT_EQ(m1::fyrcore::WaitForStart(control, 2, fast_epoch, now(), never).decision, StartDecision::RUN);
        EXPECT_EQ(m1::fyrcore::WaitForStart(control, 2, fast_epoch, now(), never).decision, c.fast_again);
        EXPECT_EQ(m1::fyrcore::WaitForStart(control, 2, other_epoch, now(), never).decision, c.other);
    }
}
