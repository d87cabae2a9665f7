#include "m1/fyrcore/task.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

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
    task.Execute(5.0, true);
    task.Execute(2.0, false);
    EXPECT_GE(task.GetLastDuration(), 2'000'000);
    EXPECT_LT(task.GetLastDuration(), task.GetMaxDuration());
    EXPECT_GE(task.GetMaxDuration(), 5'000'000);
    EXPECT_EQ(task.GetTaskLogger().getName(), "fyrcore.SleepTask");
}

TEST(Task, LibraryLoggerIsSharedAcrossThreads) {
    log4cplus::Logger* seen[2] = {};
    std::thread a([&] { seen[0] = &m1::fyrcore::GetLogger(); });
    std::thread b([&] { seen[1] = &m1::fyrcore::GetLogger(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0]->getName(), "fyrcore");
}
