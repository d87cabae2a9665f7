/*
 * Checks three parts of the Task base. One is the duration bookkeeping that subclasses feed
 * through RecordDuration. Another is the library logger, which every thread shares. The third is
 * the entry-log macro, which names its source relative to the repository root.
 */
#include "m1/fyrcore/task.hpp"
#include "koprt/testing/testThread.hpp"

#include "kop/logger.hpp"
#include "koprt/testing/captureAppender.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

// Execute sleeps for ms milliseconds, converted to whole microseconds, and then records the time
// since start.
class SleepTask : public m1::fyrcore::Task {
public:
    SleepTask() : Task("SleepTask") {}
    void Initialize() override {}
    void Configure(const std::map<std::string, std::string>&) override {}
    void Execute(double ms, bool) override {
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(ms * 1000)));
        RecordDuration(start);
    }
};

}  // namespace

TEST(Task, DurationsTrackLastAndMaximum) {
    SleepTask task;
    EXPECT_EQ(task.GetLastDuration(), 0);
    EXPECT_EQ(task.GetMaxDuration(), 0);
    // Durations are in nanoseconds: 5 ms is at least 5,000,000.
    task.Execute(5.0, true);
    const auto first = task.GetLastDuration();
    EXPECT_GE(first, 5'000'000);
    EXPECT_EQ(task.GetMaxDuration(), first);
    task.Execute(2.0, false);
    const auto second = task.GetLastDuration();
    EXPECT_GE(second, 2'000'000);
    // A loaded machine may stretch the shorter call past the longer one.
    EXPECT_EQ(task.GetMaxDuration(), std::max(first, second));
    EXPECT_EQ(task.GetTaskLogger().getName(), "fyrcore.SleepTask");
}

TEST(Task, LibraryLoggerIsSharedAcrossThreads) {
    log4cplus::Logger* seen[2] = {};
    // Each thread stores the address GetLogger returns. Equal addresses show that a single
    // instance serves both threads.
    kop::testing::TestThread a([&] { seen[0] = &m1::fyrcore::GetLogger(); });
    kop::testing::TestThread b([&] { seen[1] = &m1::fyrcore::GetLogger(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0]->getName(), "fyrcore");
}

namespace {

void LogsEntry(log4cplus::Logger& logger) { M1_LOG_ENTRY(logger); }

}  // namespace

// Log lines name sources relative to the repository root, whatever the checkout.
TEST(Task, EntryLineNamesSourceFromRepositoryRoot) {
    log4cplus::Logger logger = log4cplus::Logger::getInstance("fyrcore.EntryLineTest");
    // TRACE level lets the entry line through. Turning additivity off keeps the event away from
    // parent appenders.
    logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    logger.setAdditivity(false);
    auto capture = kop::testing::CaptureAppender::Attach(logger);
    LogsEntry(logger);
    kop::testing::CaptureAppender::Detach(logger, capture);
    const auto events = kop::testing::CaptureAppender::Events(capture);
    ASSERT_EQ(events.size(), 1u);
    const auto& event = events[0];
    EXPECT_EQ(event.getLogLevel(), log4cplus::TRACE_LOG_LEVEL);
    // The message is the relative path, the function name and the event's own line number.
    EXPECT_EQ(event.getMessage(), "fyr/fyrcore/test/task_test.cpp LogsEntry " + std::to_string(event.getLine()));
    EXPECT_EQ(event.getFile(), "fyr/fyrcore/test/task_test.cpp");
    EXPECT_NE(event.getFunction().find("LogsEntry(log4cplus::Logger&)"), std::string::npos) << event.getFunction();
}
