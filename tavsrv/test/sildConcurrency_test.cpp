/*
 * Runs four threads that each own a SildAdapter and write 100 ints to their own key, alongside
 * four threads that write 100 labelled strings to one shared data point. It then checks that no
 * write failed, that each own key ends at its last value, and that the shared value is one whole
 * string rather than a mix of writes.
 */
#include "kop/tav/sildAdapter.hpp"
#include "sildFixture.hpp"

#include <thread>

using SildConcurrencyTest = SildTest;

// Adapters on several threads (one each, as the adapter wants) and several
// threads on one data point share the process's connection.
TEST_F(SildConcurrencyTest, ParallelWritersKeepEveryValueWhole) {
    constexpr int THREADS = 4;
    constexpr int WRITES = 100;
    const auto shared = client->CreateDataPoint<std::string>(orv::bex::Uri("tav.sild:/p/shared"), "sild_default_string");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < THREADS; ++t) {
        // Each adapter is built inside its own thread, so no adapter is used by two threads; a
        // false TrySet counts as a failure.
        threads.emplace_back([t, &failures] {
            kop::tav::SildAdapter adapter;
            const std::string key = "tav.sild:/p/own" + std::to_string(t);
            for (int i = 1; i <= WRITES; ++i)
                if (!adapter.TrySet<int>(key, i, i)) ++failures;
        });
        threads.emplace_back([t, &shared, &failures] {
            for (int i = 1; i <= WRITES; ++i) {
                const std::string value = "thread " + std::to_string(t) + " write " + std::to_string(i);
                try {
                    shared->WriteValue(value, i, 0, false, nullptr);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(Value("/p/own" + std::to_string(t)), std::to_string(WRITES));
    EXPECT_EQ(Value("/p/shared").rfind("thread ", 0), 0u);
    // The last 10 characters must be " write 100", so some thread's final write won and its text
    // was not interleaved with another thread's write.
    EXPECT_EQ(Value("/p/shared").substr(Value("/p/shared").size() - 10), " write " + std::to_string(WRITES));
}
