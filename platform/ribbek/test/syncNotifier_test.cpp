#include "ribbek/syncNotifier.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(SyncNotifier, TimesOutWithoutTriggerAndLeavesTheTimestamp) {
    m1::ribbek::SyncNotifier n;
    n.TriggerSync(1.0);  // before the wait: not kept for it
    double t = -7.0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(n.WaitForSync(t, 30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_EQ(t, -7.0);
}

TEST(SyncNotifierConcurrency, EveryWaiterIsWokenByEveryTriggerWithItsTime) {
    m1::ribbek::SyncNotifier n;
    constexpr int kWaiters = 3;
    constexpr int kTriggers = 5;
    std::atomic<int> waiting{0};
    std::vector<std::vector<double>> seen(kWaiters);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWaiters; ++w) {
        threads.emplace_back([&, w] {
            for (int k = 0; k < kTriggers; ++k) {
                double t = 0.0;
                waiting.fetch_add(1);
                if (n.WaitForSync(t, 5s)) seen[w].push_back(t);
            }
        });
    }
    for (int k = 1; k <= kTriggers; ++k) {
        // Trigger only once every waiter is inside its wait for this round.
        while (waiting.load() < kWaiters * k) std::this_thread::yield();
        std::this_thread::sleep_for(20ms);
        n.TriggerSync(1000.0 + k);
    }
    for (auto& t : threads) t.join();
    for (int w = 0; w < kWaiters; ++w) {
        ASSERT_EQ(seen[w].size(), static_cast<size_t>(kTriggers)) << "waiter " << w;
        for (int k = 0; k < kTriggers; ++k) EXPECT_EQ(seen[w][k], 1001.0 + k);
    }
}

}  // namespace
