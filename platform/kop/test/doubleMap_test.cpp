/*
 * Tests DoubleMap, which holds the latest value per key and whose Take hands back only the keys
 * set since the previous Take. The first test traces Set and Take on one thread. The second has
 * three writers, each counting one key upward, while the main thread keeps draining with Take
 * until every writer reports done, then drains once more after joining.
 */
#include "koprt/dbValue.hpp"
#include "koprt/doubleMap.hpp"
#include "koprt/testing/testThread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(DoubleMap, EachTakeGivesTheKeysWrittenSinceWithTheirLatestValue) {
    kop::DoubleMap<kop::DbValue> map;
    map.Set("mon/a", kop::DbValue(1.0));
    map.Set({{"mon/a", kop::DbValue(2.0)}, {"mon/b", kop::DbValue(std::string("x"))}});
    auto first = map.Take();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(std::get<double>(first["mon/a"]), 2.0);
    EXPECT_EQ(std::get<std::string>(first["mon/b"]), "x");
    EXPECT_TRUE(map.Take().empty());  // a key not written again is not repeated
    map.Set("mon/c", kop::DbValue(std::vector<float>{1.0F}));
    EXPECT_EQ(map.Take().count("mon/c"), 1u);
}

TEST(DoubleMapConcurrency, TheReaderSeesEveryKeyWithItsLastValue) {
    kop::DoubleMap<kop::DbValue> map;
    constexpr int kWriters = 3;
    constexpr int kWrites = 2000;
    std::atomic<int> done{0};
    std::vector<kop::testing::TestThread> writers;
    for (int w = 0; w < kWriters; ++w) {
        std::string key = "k";  // appended: GCC 12 at -O3 warns falsely about "k" + string
        key += std::to_string(w);
        writers.emplace_back([&, key] {
            for (int i = 0; i < kWrites; ++i) map.Set(key, kop::DbValue(static_cast<std::int32_t>(i)));
            done.fetch_add(1);
        });
    }
    std::vector<std::int32_t> last(kWriters, -1);
    auto drain = [&] {
        for (const auto& [key, value] : map.Take()) {
            // Keys are "k0" to "k2", so the second character is the writer's index into last.
            const int w = key[1] - '0';
            const auto v = std::get<std::int32_t>(value);
            EXPECT_GT(v, last[w]);  // values only move forward
            last[w] = v;
        }
    };
    while (done.load() < kWriters) drain();
    for (auto& t : writers) t.join();
    // Writes landing after the loop's last drain are picked up here, so each key must end at
    // kWrites - 1, that is 1999.
    drain();
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(last[w], kWrites - 1);
}

}  // namespace
