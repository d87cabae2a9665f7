// A mapping handed from the watching thread to the using one while both run.
#include "norvel/sharedObject.hpp"
#include "norvel/watchedObject.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

using namespace m1::norvel;

namespace {

class WatchedObjectConcurrency : public ::testing::Test {
protected:
    void SetUp() override { setenv(SHM_PREFIX_ENV, ("watchtest" + std::to_string(getpid()) + "_").c_str(), 1); }
    void TearDown() override {
        RemoveSharedObject("Obj");
        unsetenv(SHM_PREFIX_ENV);
    }
};

}  // namespace

TEST_F(WatchedObjectConcurrency, TheUserFollowsEveryObjectTheNameIsGivenWhileItWrites) {
    constexpr std::size_t SIZE = 4096;
    constexpr int ROUNDS = 200;
    WatchedObject object("Obj", SIZE);
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::thread user([&] {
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

    int offered = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        RemoveSharedObject("Obj");
        // Made anew by us half of the time, by "another process" the other half.
        if (round % 2 == 0) {
            SharedObject other("Obj", SIZE);
        }
        // Bounded: the user takes an offer within a few of its rounds.
        for (int look = 0; look < 100000; ++look) {
            const auto finding = object.Check(true);
            if (finding == WatchedObject::Finding::NOT_TAKEN) {
                std::this_thread::yield();
                continue;
            }
            ASSERT_TRUE(finding == WatchedObject::Finding::REMAPPED || finding == WatchedObject::Finding::CREATED ||
                        finding == WatchedObject::Finding::SAME)
                << static_cast<int>(finding);
            if (finding != WatchedObject::Finding::SAME) ++offered;
            break;
        }
    }
    // The last offer taken, the user writes into the object the name refers to.
    while (object.Check(true) == WatchedObject::Finding::NOT_TAKEN) std::this_thread::yield();
    stop.store(true);
    user.join();
    EXPECT_EQ(offered, ROUNDS);
    EXPECT_EQ(taken.load(), ROUNDS);
    SharedObject named("Obj", SIZE);
    EXPECT_EQ(static_cast<const std::uint64_t*>(named.Data())[0],
              static_cast<const std::uint64_t*>(object.Data())[0]);
    EXPECT_EQ(object.Check(false), WatchedObject::Finding::SAME);
}
