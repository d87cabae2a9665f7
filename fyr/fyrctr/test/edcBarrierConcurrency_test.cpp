/*
 * Checks EdcBarrier, where a fixed number of parties meet each round. The completion runs once per
 * round, before any party goes on. Abort makes current and later waits return false until Reset. A
 * completion that throws aborts the barrier and passes its exception to the party that ran it.
 * Counts below one are refused.
 */
#include "m1/fyrctr/edc/edcBarrier.hpp"
#include "koprt/testing/testThread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace m1::fyrctr {
namespace {

TEST(EdcBarrierConcurrency, CompletionRunsOnceBeforeAnyPartyIsReleased) {
    constexpr int parties = 4;
    constexpr int rounds = 500;
    std::atomic<int> arrived{0};
    int completions = 0;
    bool released_early = false;
    EdcBarrier barrier(parties, [&] {
        // Every party has arrived and none has gone on yet.
        if (arrived.load() != parties * (completions + 1)) released_early = true;
        ++completions;
    });
    std::vector<kop::testing::TestThread> threads;
    for (int p = 0; p < parties; ++p) {
        // Every party waits once per round, for 500 rounds.
        threads.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                arrived.fetch_add(1);
                ASSERT_TRUE(barrier.Wait());
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(completions, rounds);
    EXPECT_FALSE(released_early);
}

TEST(EdcBarrierConcurrency, AbortReleasesWaitersAndLaterArrivalsUntilReset) {
    EdcBarrier barrier(3);
    std::atomic<int> released{0};
    std::vector<kop::testing::TestThread> threads;
    for (int p = 0; p < 2; ++p) {
        threads.emplace_back([&] {
            if (!barrier.Wait()) released.fetch_add(1);
        });
    }
    // Two of three parties wait for a third that never comes.
    barrier.Abort();
    for (auto& t : threads) t.join();
    EXPECT_EQ(released.load(), 2);
    // Later arrivals are released at once while the barrier stays aborted.
    EXPECT_FALSE(barrier.Wait());
    EXPECT_TRUE(barrier.IsAborted());

    // Reset to one party lets a lone wait pass at once.
    barrier.Reset(1);
    EXPECT_FALSE(barrier.IsAborted());
    EXPECT_TRUE(barrier.Wait());
}

TEST(EdcBarrierConcurrency, FailingCompletionAbortsAndReachesTheLastParty) {
    EdcBarrier barrier(2, [] { throw std::runtime_error("completion failed"); });
    std::atomic<int> thrown{0};
    std::atomic<int> passed{0};
    const auto party = [&] {
        try {
            if (barrier.Wait()) passed.fetch_add(1);
        } catch (const std::runtime_error&) {
            thrown.fetch_add(1);
        }
    };
    kop::testing::TestThread a(party);
    kop::testing::TestThread b(party);
    a.join();
    b.join();
    // Exactly one party throws: the one that ran the completion. The other gets false because the
    // barrier was aborted.
    EXPECT_EQ(thrown.load(), 1);
    EXPECT_EQ(passed.load(), 0);
    EXPECT_TRUE(barrier.IsAborted());
}

TEST(EdcBarrier, CountBelowOneIsRefused) {
    for (int parties : {0, -1}) {
        try {
            EdcBarrier barrier(parties);
            FAIL() << parties;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "barrier constructor: count cannot be zero.");
        }
    }
    EdcBarrier barrier(2);
    // A refused reset keeps the previous party count.
    EXPECT_THROW(barrier.Reset(0), std::invalid_argument);
    EXPECT_EQ(barrier.Parties(), 2);
}

}  // namespace
}  // namespace m1::fyrctr
