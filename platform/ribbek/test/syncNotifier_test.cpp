#include "ribbek/syncNotifier.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A time-out scaled for this build (M1_TEST_TIME_SCALE, set by m1_add_tests:
// more than 1 under a sanitizer). This floor's tests use nothing above it.
template <class D>
constexpr D Scaled(D timeout) {
    return timeout * M1_TEST_TIME_SCALE;
}

TEST(SyncNotifier, TimesOutWithoutTriggerAndLeavesTheTimestamp) {
    m1::ribbek::SyncNotifier n;
    n.TriggerSync(1.0);  // before the wait: not kept for it
    double t = -7.0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(n.WaitForSync(t, 30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_EQ(t, -7.0);
}

// A waiter with a cursor gets what came while it was busy, at once: the
// newest time and the number passed over.
TEST(SyncNotifier, ACursorTakesTheNewestNotificationItMissed) {
    m1::ribbek::SyncNotifier n;
    n.TriggerSync(0.5);  // before the cursor: not for it
    auto cursor = n.Join();
    const struct {
        std::vector<double> triggers;  // sent while the waiter was busy
        bool together;                 // in one call, as a receiver hands over a queue
        bool woken;
        double time;
        std::uint64_t skipped;
    } steps[] = {
        {{}, false, false, -7.0, 99},
        {{1.0}, false, true, 1.0, 0},
        {{2.0, 3.0, 4.0}, false, true, 4.0, 2},
        {{}, false, false, 4.0, 99},
        {{4.5}, true, true, 4.5, 0},
        {{}, true, false, 4.5, 99},
        {{5.0, 6.0, 7.0}, true, true, 7.0, 2},
    };
    double t = -7.0;
    for (const auto& s : steps) {
        if (s.together) {
            n.TriggerSync(std::span<const double>(s.triggers));
        } else {
            for (double trigger : s.triggers) n.TriggerSync(trigger);
        }
        std::uint64_t skipped = 99;
        EXPECT_EQ(n.WaitForSync(cursor, t, 10ms, skipped), s.woken);
        EXPECT_EQ(t, s.time);
        EXPECT_EQ(skipped, s.skipped);
    }
    // And a waiter that is waiting wakes with the next one.
    std::jthread trigger([&] {
        std::this_thread::sleep_for(20ms);
        n.TriggerSync(8.0);
    });
    std::uint64_t skipped = 99;
    EXPECT_TRUE(n.WaitForSync(cursor, t, Scaled(5s), skipped));
    trigger.join();
    EXPECT_EQ(t, 8.0);
    EXPECT_EQ(skipped, 0u);
}

TEST(SyncNotifierConcurrency, EveryWaiterIsWokenByEveryTriggerWithItsTime) {
    m1::ribbek::SyncNotifier n;
    constexpr int kWaiters = 3;
    constexpr int kTriggers = 5;
    std::atomic<int> waiting{0};
    std::vector<std::vector<double>> seen(kWaiters);
    std::vector<std::jthread> threads;
    for (int w = 0; w < kWaiters; ++w) {
        threads.emplace_back([&, w] {
            // Joined before it counts: a trigger that comes before the wait is kept for it.
            auto cursor = n.Join();
            for (int k = 0; k < kTriggers; ++k) {
                double t = 0.0;
                std::uint64_t skipped = 0;
                waiting.fetch_add(1);
                if (n.WaitForSync(cursor, t, Scaled(5s), skipped)) seen[w].push_back(t);
            }
        });
    }
    for (int k = 1; k <= kTriggers; ++k) {
        // Trigger only once every waiter has taken the last one.
        while (waiting.load() < kWaiters * k) std::this_thread::yield();
        n.TriggerSync(1000.0 + k);
    }
    for (auto& t : threads) t.join();
    for (int w = 0; w < kWaiters; ++w) {
        ASSERT_EQ(seen[w].size(), static_cast<size_t>(kTriggers)) << "waiter " << w;
        for (int k = 0; k < kTriggers; ++k) EXPECT_EQ(seen[w][k], 1001.0 + k);
    }
}

}  // namespace
