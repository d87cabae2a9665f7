/*
 * Drives a PeriodicActivity through a probe that counts calls to its Begin, Cycle, End and
 * OnRunFailed hooks; the base reaches these hooks through the friend declaration. Begin records
 * the name of the thread it runs on and sets the pace and period. A Cycle that returns false ends
 * the run, and each hook can be made to throw. The tests check the order of the hooks, that End
 * follows a failure, that each failure is reported once, and that a stop cuts a long pause short.
 */
#include "kop/periodicActivity.hpp"
#include "koprt/testing/waitFor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

using kop::testing::WaitFor;

enum class FailIn { NOTHING, BEGIN, CYCLE, END };

class Probe : public kop::PeriodicActivity<Probe, kop::PthreadActivity> {
public:
    Probe(kop::Pace pace, std::chrono::nanoseconds period, int last_cycle, FailIn fail)
        : PeriodicActivity("probeThread", log4cplus::Logger::getInstance("periodicActivityTest"), "Probe", -1, -1),
          m_pace(pace),
          m_period(period),
          m_last_cycle(last_cycle),
          m_fail(fail) {}
    // Stops the thread in the destructor body, before the counters it writes are destroyed.
    ~Probe() override { stop(nullptr); }

    std::atomic<int> begins{0};
    std::atomic<int> cycles{0};
    std::atomic<int> ends{0};
    std::atomic<int> failures{0};
    std::atomic<bool> cycle_after_end{false};
    std::string thread_name;

private:
    friend PeriodicActivity;

    void Begin() {
        // Sixteen bytes hold the longest pthread name, including its terminator.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        ++begins;
        // The pace and period are set from within Begin, on the activity's own thread.
        SetPace(m_pace, m_period);
        if (m_fail == FailIn::BEGIN) throw std::runtime_error("begin failed");
    }
    bool Cycle() {
        // The hooks run on the activity's thread while the test reads these fields from its own,
        // hence the atomics; cycle_after_end records any Cycle called after End.
        if (ends.load() > 0) cycle_after_end = true;
        const int n = ++cycles;
        if (m_fail == FailIn::CYCLE && n == 2) throw std::runtime_error("cycle failed");
        // With m_last_cycle at 3, cycles 1 and 2 return true and cycle 3 returns false; a value of
        // 0 never ends the run.
        return m_last_cycle == 0 || n < m_last_cycle;
    }
    void End() {
        ++ends;
        if (m_fail == FailIn::END) throw std::runtime_error("end failed");
    }
    void OnRunFailed() { ++failures; }

    kop::Pace m_pace;
    std::chrono::nanoseconds m_period;
    int m_last_cycle;
    FailIn m_fail;
};

TEST(PeriodicActivity, RunsBeginCyclesAndEndOnItsNamedThreadAndReportsEveryFailureOnce) {
    const struct {
        FailIn fail;
        int cycles;  // a cycle returning false after this many ends the run
        int failures;
    } cases[] = {
        {FailIn::NOTHING, 3, 0},
        {FailIn::BEGIN, 0, 1},
        {FailIn::CYCLE, 2, 1},  // the second cycle throws
        {FailIn::END, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fail));
        Probe probe(kop::Pace::AFTER_CYCLE, 0ns, 3, c.fail);
        probe.start(nullptr);
        // The run counts as over only when End has run and the activity no longer reports running.
        ASSERT_TRUE(WaitFor([&] { return probe.ends.load() > 0 && !probe.IsRunning(); }));
        EXPECT_EQ(probe.begins.load(), 1);
        // If Begin throws, no cycle runs; if the second cycle throws, the count stops at 2.
        EXPECT_EQ(probe.cycles.load(), c.cycles);
        EXPECT_EQ(probe.ends.load(), 1) << "End runs after a failure too";
        EXPECT_EQ(probe.failures.load(), c.failures);
        EXPECT_FALSE(probe.cycle_after_end.load());
        EXPECT_EQ(probe.thread_name, "probeThread");
    }
}

TEST(PeriodicActivity, AStopEndsAPauseAtOnceAndThePaceSaysWhetherTheFirstCycleWaitsForIt) {
    const struct {
        kop::Pace pace;
        int cycles_before_stop;
    } cases[] = {
        {kop::Pace::BEFORE_CYCLE, 0},  // the first cycle comes after a period
        {kop::Pace::AFTER_CYCLE, 1},   // the first cycle comes at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pace));
        // A period no test outlives: only a stop that cuts the pause ends the run.
        Probe probe(c.pace, std::chrono::hours(1), 0, FailIn::NOTHING);
        probe.start(nullptr);
        // Waits until the activity sits in its hour-long pause: before any cycle with
        // BEFORE_CYCLE, after the first cycle with AFTER_CYCLE.
        ASSERT_TRUE(WaitFor([&] { return probe.begins.load() == 1 && probe.cycles.load() == c.cycles_before_stop; }));
        probe.stop(nullptr);
        // Checked right after stop returns, with no wait, so stop is expected to return only once
        // End has run and the thread is done.
        EXPECT_FALSE(probe.IsRunning());
        EXPECT_EQ(probe.cycles.load(), c.cycles_before_stop);
        EXPECT_EQ(probe.ends.load(), 1);
        EXPECT_EQ(probe.failures.load(), 0);
    }
}

}  // namespace
