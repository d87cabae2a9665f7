// A mapping handed from the watching thread to the using one while both run.
#include "norvel/sharedObject.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"
#include "norvel/watchedObject.hpp"
#include "scaled.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

using namespace m1::norvel;
using namespace std::chrono_literals;

namespace {

class WatchedObjectConcurrency : public ::testing::Test {
protected:
    m1::norvel::testing::ScopedShmPrefix m_shm{"watchtest"};
};

}  // namespace

TEST_F(WatchedObjectConcurrency, TheUserFollowsEveryObjectTheNameIsGivenWhileItWrites) {
    constexpr std::size_t SIZE = 4096;
    constexpr int ROUNDS = 200;
    WatchedObject object("Obj", SIZE);
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::jthread user([&] {
        std::uint64_t n = 0;
        while (!stop.load()) {
            if (object.TakeOffered()) taken.fetch_add(1);
            // Every word of the mapping, so that a mapping freed under the user would show.
            auto* words = static_cast<std::uint64_t*>(object.Data());
            for (std::size_t i = 0; i < SIZE / sizeof(std::uint64_t); ++i) words[i] = n;
            ++n;
        }
        object.TakeOffered();
    });
    // Declared after the user: on any way out the user is stopped before it is joined.
    struct StopOnExit {
        std::atomic<bool>& flag;
        ~StopOnExit() { flag.store(true); }
    } stop_on_exit{stop};
    // The user takes the offer pending within a few of its rounds.
    const auto look_until_taken = [&] {
        const auto deadline = std::chrono::steady_clock::now() + Scaled(10s);
        auto finding = object.Check(true);
        while (finding == WatchedObject::Finding::NOT_TAKEN && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            finding = object.Check(true);
        }
        return finding;
    };

    int offered = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        RemoveSharedObject("Obj");
        // Made anew by us half of the time, by "another process" the other half.
        if (round % 2 == 0) {
            SharedObject other("Obj", SIZE);
        }
        const auto finding = look_until_taken();
        ASSERT_TRUE(finding == WatchedObject::Finding::REMAPPED || finding == WatchedObject::Finding::CREATED ||
                    finding == WatchedObject::Finding::SAME)
            << "round " << round << ": " << static_cast<int>(finding);
        if (finding != WatchedObject::Finding::SAME) ++offered;
    }
    // The last offer taken, the user writes into the object the name refers to.
    ASSERT_NE(look_until_taken(), WatchedObject::Finding::NOT_TAKEN);
    stop.store(true);
    user.join();
    EXPECT_EQ(offered, ROUNDS);
    EXPECT_EQ(taken.load(), ROUNDS);
    SharedObject named("Obj", SIZE);
    EXPECT_EQ(static_cast<const std::uint64_t*>(named.Data())[0],
              static_cast<const std::uint64_t*>(object.Data())[0]);
    EXPECT_EQ(object.Check(false), WatchedObject::Finding::SAME);
}
