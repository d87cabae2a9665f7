/*
 * Checks that a DataContext puts its configuration and monitoring values into the test Redis
 * server, both at once through UpdateDb and later through the asynchronous writer. Each test sets
 * configuration, calls Init, gives the writer its prefix and starts it before any update, then
 * stops it at the end. Values are read back as the "value" field of one hash per key, polled where
 * they arrive asynchronously.
 */
#include "m1/fyrctr/shared/dataContext.hpp"

#include "kop/configKeys.hpp"
#include "koprt/testing/waitFor.hpp"
#include "norvel/sharedObject.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"
#include "tav/testing/redisTest.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace m1::fyrctr {
namespace {

using namespace std::chrono_literals;

class DataContextDbTest : public orv::testing::RedisTest {
protected:
    norvel::testing::ScopedShmPrefix m_shm{"datacontext"};

    static std::string Value(const std::string& key) {
        // Returns the "value" field of the hash kept for the key, fetched with the server's
        // command-line client.
        return server->Cli({"HGET", "sild:/orv/quor/fyrctr/" + key, "value"});
    }
    // Each look at the database is a connection: a look every 10 ms.
    template <class Condition>
    static bool WaitFor(Condition&& condition) {
        // Polls every 10 ms up to the shared wait limit and returns whether the condition came
        // true in time.
        return kop::testing::WaitFor(condition, kop::testing::WAIT_LIMIT, 10ms);
    }
};

TEST_F(DataContextDbTest, UpdateDbWritesTheMirrorAndTheInitialValuesUnderTheWritersPrefix) {
    DataContext data;
    // The period is set before Init so that Init reads it.
    data.GetConfig().SetParam<int>(kop::KEY_CONFIG_SILD_ASYNC_PERIOD, 20);
    data.Init();
    data.SildWriter().SetSildPrefix("tav.sild:/orv/quor/fyrctr/");
    data.SildWriter().StartWriter();
    data.UpdateDb();
    // The configuration value is expected as soon as UpdateDb returns, while the monitoring values
    // below are waited for.
    EXPECT_EQ(Value(KEY_CFG_SEGMENTS_NUM), "798");
    ASSERT_TRUE(WaitFor([] { return Value(KEY_MON_OFFSET_PACT) == "{}"; }));
    EXPECT_TRUE(WaitFor([] { return Value(KEY_MON_REF_EXT_MODES) == "{}" && Value(KEY_MON_LUT_CYCLE_TIME) == "0"; }));
    EXPECT_EQ(Value(KEY_MON_EDC_DEBUG_INFO), "");

    // A loop's record, through the mailbox, ends up there too.
    StatsEdc stats;
    stats.slow_cycles = 42;
    stats.cycle_time = 1500us;
    data.UpdateDbAsync(stats);
    EXPECT_TRUE(WaitFor([] { return Value(KEY_MON_EDC_SLOW_CYCLES) == "42"; }));
    // The 1500 us cycle time is stored in seconds, so it reads back as 0.0015.
    EXPECT_EQ(std::stod(Value(KEY_MON_EDC_CYCLE_TIME)), 0.0015);

    data.SetOffsetG({{2, -1.5F}});
    data.UpdateDbAsync<float>(KEY_MON_OFFSET_G, data.OffsetGValuesForCommand());
    // Only index 2 is nonzero, so the vector text holds that one entry with six decimals.
    EXPECT_TRUE(WaitFor([] { return Value(KEY_MON_OFFSET_G) == "{2:-1.500000}"; }));
    data.SildWriter().StopWriter();
}

// The writer keeps the time-out and period it was built with, the defaults
// (1 s between writes): the document's values do not reach it.
TEST_F(DataContextDbTest, DocumentTimingDoesNotChangeTheWriter) {
    DataContext data;
    data.GetConfig().SetParam<int>(kop::KEY_CONFIG_SILD_ASYNC_PERIOD, 60000);
    data.GetConfig().SetParam<int>(kop::KEY_CONFIG_SILD_CONN_TIMEOUT, 0);
    data.Init();
    data.SildWriter().SetSildPrefix("tav.sild:/orv/quor/fyrctr/");
    data.SildWriter().StartWriter();
    // Two records in a row must each show up within the wait limit, which a 60 s period between
    // writes would not allow.
    for (const int slow : {7, 8}) {
        StatsEdc stats;
        stats.slow_cycles = static_cast<std::uint64_t>(slow);
        data.UpdateDbAsync(stats);
        EXPECT_TRUE(WaitFor([&] { return Value(KEY_MON_EDC_SLOW_CYCLES) == std::to_string(slow); })) << slow;
    }
    data.SildWriter().StopWriter();
}

}  // namespace
}  // namespace m1::fyrctr
