#include "kop/countedWarning.hpp"
#include "koprt/testing/testThread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = kop::CountedWarning::Clock;

TEST(CountedWarning, OneLinePerIntervalCarriesTheCountSinceThePreviousOne) {
    kop::CountedWarning w;
    const Clock::time_point t0{100s};
    EXPECT_EQ(w.TakeDue(t0), 0u) << "nothing counted";
    // (counted before the call, time of the call, count taken)
    const struct {
        int count;
        Clock::duration at;
        std::uint64_t taken;
    } steps[] = {
        {1, 0ms, 1},     // the first occurrence is written at once
        {5, 300ms, 0},   // within the interval: kept
        {2, 999ms, 0},   // still within
        {0, 1000ms, 7},  // due: everything since the last line
        {0, 3000ms, 0},  // nothing new, nothing due
        {3, 3001ms, 3},  // a quiet spell longer than the interval: due at once
        {1, 3500ms, 0},
    };
    for (const auto& s : steps) {
        for (int i = 0; i < s.count; ++i) w.Count();
        EXPECT_EQ(w.TakeDue(t0 + s.at), s.taken) << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count();
    }
    EXPECT_EQ(w.TakeAll(), 1u) << "the end of a run takes the rest";
    EXPECT_EQ(w.Total(), 12u);
    w.Reset();
    EXPECT_EQ(w.Total(), 0u);
    w.Count(4);
    EXPECT_EQ(w.TakeDue(t0 + 3600ms), 4u) << "after a reset the first occurrence is due at once";
}

TEST(CountedWarningConcurrency, NoCountIsLostOrTakenTwice) {
    kop::CountedWarning w(0ns);
    constexpr int kCounters = 3;
    constexpr int kPerCounter = 20000;
    std::atomic<bool> done{false};
    std::uint64_t taken = 0;
    kop::testing::TestThread writer([&] {
        while (!done.load()) taken += w.TakeDue();
    });
    std::vector<kop::testing::TestThread> counters;
    for (int c = 0; c < kCounters; ++c) {
        counters.emplace_back([&] {
            for (int i = 0; i < kPerCounter; ++i) w.Count();
        });
    }
    for (auto& t : counters) t.join();
    done.store(true);
    writer.join();
    taken += w.TakeAll();
    EXPECT_EQ(taken, static_cast<std::uint64_t>(kCounters) * kPerCounter);
    EXPECT_EQ(w.Total(), taken);
}

// A reader never sees the values of two events mixed.
TEST(CountedWarningConcurrency, LatestValuesAreThoseOfOneEvent) {
    kop::CountedWarning w;
    EXPECT_EQ(w.Latest(), (kop::CountedWarning::Values{0, 0, 0}));
    std::atomic<bool> done{false};
    // Events come at most once a cycle: the counter gives the reader the
    // windows between them.
    std::thread counter([&] {
        for (std::int64_t i = 1; i <= 200000; ++i) {
            w.Count({i, -i, 2 * i});
            std::this_thread::yield();
        }
        done.store(true);
    });
    std::int64_t previous = 0;
    bool mixed = false;
    while (!done.load() && !mixed) {
        const auto v = w.Latest();
        mixed = v[1] != -v[0] || v[2] != 2 * v[0] || v[0] < previous;
        EXPECT_FALSE(mixed) << v[0] << " " << v[1] << " " << v[2] << " after " << previous;
        previous = v[0];
    }
    counter.join();
    EXPECT_EQ(w.Latest(), (kop::CountedWarning::Values{200000, -200000, 400000}));
    EXPECT_EQ(w.Total(), 200000u);
}

}  // namespace
