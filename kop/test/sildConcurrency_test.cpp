/*
 * Stresses the process-wide connection that Sild adapters and clients share. The first test runs
 * four threads, each with its own adapter and key, beside four threads that write one data point
 * through the fixture's client, and requires every write to succeed and every stored value to be
 * whole. The second test silences the server while three adapters write at once. Each caller must
 * give up within one and a half time-outs instead of queueing behind the others, and writing must
 * resume as soon as the server answers.
 */
#include "kop/tav/sildAdapter.hpp"
#include "tavsrv/testing/sildFixture.hpp"
#include "koprt/testing/testThread.hpp"

#include <chrono>
#include <memory>
#include <thread>

using SildConcurrencyTest = SildTest;

// Adapters on several threads (one each, as the adapter wants) and several
// threads on one data point share the process's connection.
TEST_F(SildConcurrencyTest, ParallelWritersKeepEveryValueWhole) {
    constexpr int THREADS = 4;
    constexpr int WRITES = 100;
    // Created once before the threads start, so they only write to it.
    const auto shared = m_client->CreateDataPoint<std::string>(orv::bex::Uri("tav.sild:/p/shared"), "sild_default_string");
    std::vector<kop::testing::TestThread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &failures] {
            kop::tav::SildAdapter adapter;
            const std::string key = "tav.sild:/p/own" + std::to_string(t);
            // The timestamp follows the counter, so each key's last and stored write is value 100.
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
    // Which thread wrote last is unknown, so only the frame of one whole message is checked: it
    // starts with "thread " and its last 10 characters are " write 100".
    EXPECT_EQ(Value("/p/shared").rfind("thread ", 0), 0u);
    EXPECT_EQ(Value("/p/shared").substr(Value("/p/shared").size() - 10), " write " + std::to_string(WRITES));
}

// Writers share one connection: one waiting behind another's exchange with a
// silent server must not wait a time-out of its own on top.
TEST_F(SildConcurrencyTest, WritersOnSeveralThreadsWaitAtMostOneTimeOutForASilentServer) {
    constexpr auto TIMEOUT = kop::testing::Scaled(std::chrono::milliseconds(400));
    constexpr int THREADS = 3;
    std::vector<std::unique_ptr<kop::tav::SildAdapter>> adapters;
    for (int t = 0; t < THREADS; ++t) {
        adapters.push_back(std::make_unique<kop::tav::SildAdapter>(TIMEOUT));
        // A first write per adapter opens the shared connection and caches its point before the
        // server goes silent.
        ASSERT_TRUE(adapters.back()->TrySet<int>("tav.sild:/s/" + std::to_string(t), 1, 1));
    }
    std::vector<std::chrono::steady_clock::duration> took(THREADS);
    // char instead of bool, since vector<bool> packs bits and writes from separate threads to
    // neighbouring elements would race.
    std::vector<char> written(THREADS);
    {
        // Silent only while in scope; the scope closes after the joins so the server answers the
        // final write.
        SilentServer silent;
        std::vector<kop::testing::TestThread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                const auto start = std::chrono::steady_clock::now();
                written[t] = adapters[t]->TrySet<int>("tav.sild:/s/" + std::to_string(t), 2, 2);
                took[t] = std::chrono::steady_clock::now() - start;
            });
        }
        for (auto& thread : threads) thread.join();
    }
    for (int t = 0; t < THREADS; ++t) {
        // A silent server after a connection makes TrySet return false rather than true.
        EXPECT_FALSE(written[t]) << t;
        EXPECT_LT(took[t], TIMEOUT * 3 / 2) << t;
    }
    // The server that answers is used again at once.
    EXPECT_TRUE(adapters[0]->TrySet<int>("tav.sild:/s/0", 3, 3));
    EXPECT_EQ(Value("/s/0"), "3");
}
