/*
 * Tests PthreadActivity, a base whose start runs Run on a new thread and whose stop ends and joins
 * it. The subclasses here loop until IsStopRequested or pause through PauseUnlessStopped. The
 * tests restart one object twice, throw from Run and start again, pin a thread to CPU 0 with a
 * priority that may be refused, and cut a one-hour pause short.
 */
#include "koprt/pthreadActivity.hpp"
#include "koprt/testing/testThread.hpp"
#include "koprt/testing/waitFor.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Counts cycles until stopped; can record its thread name or throw.
class CountingActivity : public kop::PthreadActivity {
public:
    CountingActivity(const std::string& name, int cpu, int priority) : kop::PthreadActivity(name, cpu, priority) {}
    // Stops here, in the derived destructor, because the base destructor runs only after runs and
    // cycles are gone while the thread could still touch them.
    ~CountingActivity() override { stop(nullptr); }

    void Run() override {
        // The name is set from inside the thread, then read back from the system to see what it
        // kept.
        SetName("Cnt_" + getId());
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof(buf));
        thread_name = buf;
        runs.fetch_add(1);
        // Throws after runs is counted, so the test can tell that Run was entered.
        if (throw_in_run) throw std::runtime_error("boom");
        while (!IsStopRequested()) {
            cycles.fetch_add(1);
            std::this_thread::sleep_for(1ms);
        }
    }

    std::atomic<int> runs{0};
    std::atomic<int> cycles{0};
    std::atomic<bool> throw_in_run{false};
    std::string thread_name;
};

using kop::testing::WaitFor;

TEST(PthreadActivityConcurrency, StartsRunsAndStopsRepeatedly) {
    CountingActivity a("ActivityTest", -1, -1);
    EXPECT_EQ(a.getId(), "ActivityTest");
    EXPECT_EQ(a.GetName(), "ActivityTest");
    EXPECT_EQ(a.GetCPU(), -1);
    EXPECT_EQ(a.GetPriority(), -1);
    EXPECT_TRUE(a.IsThreadJoined());

    for (int round = 1; round <= 2; ++round) {
        a.start(nullptr);
        a.start(nullptr);  // a second start while running is ignored
        ASSERT_TRUE(WaitFor([&] { return a.cycles.load() > 2; }));
        EXPECT_FALSE(a.IsThreadJoined());
        a.stop(nullptr);
        EXPECT_TRUE(a.IsThreadJoined());
        EXPECT_FALSE(a.IsRunning());
        EXPECT_EQ(a.runs.load(), round);
        // Reset, so the next round's wait needs cycles from the restarted thread.
        a.cycles = 0;
    }
    EXPECT_EQ(a.thread_name, "Cnt_ActivityTes");  // the system keeps 15 characters
    // GetName keeps the full name even though the system cut the thread's own.
    EXPECT_EQ(a.GetName(), "Cnt_ActivityTest");
}

TEST(PthreadActivityConcurrency, ExceptionInRunEndsOnlyTheThreadAndItCanRestart) {
    CountingActivity a("Thrower", -1, -1);
    a.throw_in_run = true;
    a.start(nullptr);
    // No stop is called; after the exception the thread ends by itself and IsRunning turns false.
    ASSERT_TRUE(WaitFor([&] { return a.runs.load() == 1 && !a.IsRunning(); }));
    a.throw_in_run = false;
    a.start(nullptr);
    ASSERT_TRUE(WaitFor([&] { return a.cycles.load() > 0; }));
    a.stop(nullptr);
    EXPECT_EQ(a.runs.load(), 2);
}

TEST(PthreadActivityConcurrency, PinsToTheConfiguredCpuAndSurvivesARefusedPriority) {
    // CPU 0 always exists; SCHED_FIFO usually needs privileges, and a refusal
    // must only be logged.
    class Probe : public kop::PthreadActivity {
    public:
        Probe() : kop::PthreadActivity("Probe", 0, 10) {}
        ~Probe() override { stop(nullptr); }
        void Run() override {
            cpu_set_t set;
            CPU_ZERO(&set);
            pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
            // True only when the affinity set holds CPU 0 and nothing else.
            only_cpu0 = CPU_ISSET(0, &set) && CPU_COUNT(&set) == 1;
            done = true;
        }
        std::atomic<bool> only_cpu0{false};
        std::atomic<bool> done{false};
    } p;
    EXPECT_EQ(p.GetCPU(), 0);
    EXPECT_EQ(p.GetPriority(), 10);
    p.start(nullptr);
    ASSERT_TRUE(WaitFor([&] { return p.done.load(); }));
    p.stop(nullptr);
    EXPECT_TRUE(p.only_cpu0.load());
}

// A loop with a long period pauses through the thread base: a stop ends the
// pause, whatever is left of it.
class PausingActivity : public kop::PthreadActivity {
public:
    PausingActivity() : kop::PthreadActivity("Pausing", -1, -1) {}
    ~PausingActivity() override { stop(nullptr); }
    void Run() override {
        while (!IsStopRequested()) {
            // completed counts only pauses that returned true; a pause cut by a stop adds nothing.
            completed.fetch_add(PauseUnlessStopped(period) ? 1 : 0);
            pauses.fetch_add(1);
        }
    }
    std::chrono::nanoseconds period{1h};
    std::atomic<int> pauses{0};
    std::atomic<int> completed{0};
};

TEST(PthreadActivityConcurrency, StopEndsALongPause) {
    PausingActivity a;
    // A 1 ms period first shows that a short pause runs to its end and counts.
    a.period = 1ms;
    a.start(nullptr);
    ASSERT_TRUE(WaitFor([&] { return a.completed.load() > 2; })) << "a short pause runs to its end";
    a.stop(nullptr);
    a.period = 1h;
    a.pauses = 0;
    a.completed = 0;
    a.start(nullptr);
    std::this_thread::sleep_for(20ms);  // usually inside the pause by now; either way the stop must end it
    const auto t0 = std::chrono::steady_clock::now();
    a.stop(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20min) << "far below the hour a pause that ran on would take";
    EXPECT_EQ(a.completed.load(), 0);
    // At most one pause was begun, and the stop ended it early, so none completed.
    EXPECT_LE(a.pauses.load(), 1);
}

}  // namespace
