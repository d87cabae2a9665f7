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

// A reader never sees the values of two events mixed, and reads on while
// events come (for a bounded time: on a loaded machine a yielding writer
// may get few turns).
TEST(CountedWarningConcurrency, LatestValuesAreThoseOfOneEvent) {
    kop::CountedWarning w;
    EXPECT_EQ(w.Latest(), (kop::CountedWarning::Values{0, 0, 0}));
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> last{0};
    // Events come at most once a cycle: the counter gives the reader the
    // windows between them.
    kop::testing::TestThread counter([&] {
        std::int64_t i = 0;
        while (!stop.load()) {
            ++i;
            w.Count({i, -i, 2 * i});
            std::this_thread::yield();
        }
        last.store(i);
    });
    const auto until = Clock::now() + 1s;
    std::int64_t previous = 0;
    bool mixed = false;
    for (int reads = 0; reads < 100000 && Clock::now() < until && !mixed; ++reads) {
        const auto v = w.Latest();
        mixed = v[1] != -v[0] || v[2] != 2 * v[0] || v[0] < previous;
        EXPECT_FALSE(mixed) << v[0] << " " << v[1] << " " << v[2] << " after " << previous;
        previous = v[0];
    }
    stop.store(true);
    counter.join();
    const std::int64_t n = last.load();
    EXPECT_EQ(w.Latest(), (kop::CountedWarning::Values{n, -n, 2 * n}));
    EXPECT_EQ(w.Total(), static_cast<std::uint64_t>(n));
}

}  // namespace
