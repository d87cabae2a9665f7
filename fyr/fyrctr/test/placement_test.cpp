/*
 * Tests the process placement calls: a CPU or NUMA node of -1 changes nothing and logs nothing, a
 * CPU outside the allowed mask is logged as an error and leaves the affinity, pinning moves every
 * thread already running, and a node above the highest is refused. Each test captures the
 * controller's logger in SetUp and releases it in TearDown, and Lines picks the captured messages
 * of one level. The thread test puts every thread back on the original CPU set, so later tests in
 * the same process run where they started.
 */
#include "m1/fyrctr/config/placement.hpp"

#include "kop/threadPlacement.hpp"
#include "koprt/testing/captureAppender.hpp"
#include "koprt/testing/testThread.hpp"
#include "koprt/testing/threadList.hpp"
#include "m1/fyrctr/config/logger.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numa.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using kop::testing::CaptureAppender;

class Placement : public ::testing::Test {
protected:
    void SetUp() override { m_capture = CaptureAppender::Attach(m1::fyrctr::GetLogger()); }
    void TearDown() override { CaptureAppender::Detach(m1::fyrctr::GetLogger(), m_capture); }

    std::vector<std::string> Lines(log4cplus::LogLevel level) const {
        std::vector<std::string> lines;
        for (const auto& e : CaptureAppender::Events(m_capture)) {
            if (e.getLogLevel() == level) lines.push_back(e.getMessage());
        }
        return lines;
    }

    log4cplus::SharedAppenderPtr m_capture;
};

TEST_F(Placement, UnsetCpuAndNodeDoNothingAndSayNothing) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    m1::fyrctr::PinProcessToCpu(-1);
    EXPECT_TRUE(m1::fyrctr::SetPreferredNumaNode(-1));
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    // Comparing the whole affinity mask before and after shows that -1 leaves the process
    // placement unchanged.
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
    EXPECT_TRUE(CaptureAppender::Events(m_capture).empty());
}

TEST_F(Placement, CpuOutsideTheMaskIsLoggedAndLeavesTheAffinity) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    // CPU 2000 lies outside the allowed mask, so the call must log an error and keep the old
    // affinity.
    m1::fyrctr::PinProcessToCpu(2000);
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
    EXPECT_EQ(Lines(log4cplus::ERROR_LOG_LEVEL),
              std::vector<std::string>{"Cannot set CPU affinity to 2000 for this process."});
}

// Threads started before the CPU is known (the libraries', the data
// context's) go onto it with the caller, not only those started later.
TEST_F(Placement, EveryRunningThreadIsMovedOntoTheCpu) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    // The highest CPU the process may use, so the pin can succeed on any machine that runs the
    // test.
    const int cpu = kop::testing::HighestAllowedCpu();
    std::atomic<bool> stop{false};
    std::vector<kop::testing::TestThread> threads;
    // Three threads started before the pin stand for those already running when the CPU becomes
    // known.
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&stop] {
            while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    m1::fyrctr::PinProcessToCpu(cpu);
    // The threads are listed while the workers still run, so the snapshot covers them.
    const std::vector<kop::testing::ThreadView> seen = kop::testing::ThreadsOf(getpid());
    stop.store(true);
    for (auto& thread : threads) thread.join();
    // The next test of this process runs where this one started.
    ASSERT_TRUE(kop::PlaceEveryThread(before));

    // Three workers plus the main thread at least; library threads may add more.
    EXPECT_GE(seen.size(), threads.size() + 1);
    // A pinned thread's allowed CPUs read as that single number, for example "5" for CPU 5.
    for (const auto& thread : seen) EXPECT_EQ(thread.cpus, std::to_string(cpu)) << thread.name << " " << thread.tid;
    EXPECT_TRUE(CaptureAppender::Events(m_capture).empty());
}

TEST_F(Placement, NodeAboveTheHighestIsRefused) {
    const bool numa = numa_available() >= 0;
    // With NUMA, one past numa_max_node() and INT_MAX; without it, node 1, with INT_MAX tested in
    // both cases.
    for (const int node : {numa ? numa_max_node() + 1 : 1, std::numeric_limits<int>::max()}) {
        // Re-attaching the capture gives each node a clean event list, so exactly one error line
        // is expected per case.
        TearDown();  // a fresh capture per case
        SetUp();
        EXPECT_FALSE(m1::fyrctr::SetPreferredNumaNode(node));
        const std::string expected =
            numa ? "Cannot set preferred NUMA node to " + std::to_string(node) + ", use " +
                       std::to_string(numa_max_node()) + " instead."
                 : "NUMA API not available on this system, cannot apply cfg.numa.node = " + std::to_string(node) +
                       " (change it to cfg.numa.node = -1)";
        EXPECT_EQ(Lines(log4cplus::ERROR_LOG_LEVEL), std::vector<std::string>{expected});
    }
}

}  // namespace
