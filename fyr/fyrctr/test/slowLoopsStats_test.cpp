/*
 * Runs the PDC, FDC and LUT loops for a few cycles each with the sild writer started, then posts
 * their statistics until they show up in Redis. Finally it checks each value and the type it is
 * stored with. The writer's prefix and Field both use PATH, so the loops' writes and the test's
 * reads meet in the same hashes.
 */
#include "m1/fyrctr/slow/activityFdc.hpp"
#include "m1/fyrctr/periodic/activityLut.hpp"
#include "m1/fyrctr/slow/activityPdc.hpp"

#include "slowLoopsTestSupport.hpp"

#include "tav/testing/redisTest.hpp"

#include <gtest/gtest.h>

namespace m1::fyrctr::slowloops {
namespace {

const std::string PATH = "/orv/quor/fyrctr/";

class SlowLoopsStatsTest : public orv::testing::RedisTest, protected LoopEnv {
protected:
    static std::string Field(const std::string& key, const std::string& field) {
        return server->Cli({"HGET", "sild:" + PATH + key, field});
    }
    // Both an empty reply and "(nil)" count as a value not written yet.
    static bool Written(const std::string& key) {
        const std::string value = Field(key, "value");
        return !value.empty() && value != "(nil)";
    }
};

TEST_F(SlowLoopsStatsTest, LoopStatisticsReachTheDatabaseWithTheirTypes) {
    m_data->SildWriter().SetSildPrefix("tav.sild:" + PATH);
    m_data->SildWriter().StartWriter();
    for (const std::string loop : {"pdc", "fdc", "lut"}) Cfg().AddParam<int>("cfg/" + loop + "/period_msec", 1);
    Cfg().AddParam<bool>("cfg/pdc/meas_from_file", true);
    Cfg().AddParam<bool>("cfg/fdc/meas_from_file", true);
    // No synchronisation comes in this test, so the sync-driven FDC cycle below times out.
    Cfg().AddParam<bool>("cfg/fdc/sync_driven", true);

    ActivityPdc pdc("ActivityPdc", m_app, *m_data);
    pdc.Begin();
    for (int i = 0; i < 3; ++i) pdc.Cycle();  // the first replayed sample, stamped 0.0, is skipped
    ActivityFdc fdc("ActivityFdc", m_app, *m_data);
    fdc.Begin();
    // This single timeout is what makes mon/fdc/sync_timeouts read "1" below.
    EXPECT_EQ(fdc.Cycle(), CycleOutcome::SYNC_TIMEOUT);
    ActivityLut lut("ActivityLut", m_app, *m_data);
    lut.Begin();
    lut.Cycle();

    // The mailbox drops a value that meets its own drain; the loops post again every cycle.
    ASSERT_TRUE(WaitFor([&] {
        // Posting happens inside the predicate, so each poll posts all three loops again until one
        // key of each loop is written.
        m_data->UpdateDbAsync(pdc.GetStats());
        m_data->UpdateDbAsync(fdc.GetStats());
        m_data->UpdateDbAsync(lut.GetStats());
        return Written("mon/lut/cycle_time") && Written("mon/fdc/sync_timeouts") && Written("mon/pdc/cycle_time");
    }));
    // Stopping the writer before reading keeps the values from changing under the checks.
    m_data->SildWriter().StopWriter();

    // Durations are seconds held as doubles, written with every digit; counters are whole numbers.
    struct Case {
        std::string key, value, type;
    };
    // The FDC durations are expected to be exactly "0". The PDC and LUT durations are only
    // range-checked below, since they depend on timing.
    const Case counts[] = {
        {"mon/pdc/meas_timeouts", "0", "int32"},  {"mon/pdc/sync_timeouts", "0", "int32"},
        {"mon/fdc/sync_timeouts", "1", "int32"},  {"mon/fdc/meas_timeouts", "0", "int32"},
        {"mon/edc/sample_nr_mod", "0", "int32"},  {"mon/fdc/cycle_time", "0", "string"},
        {"mon/fdc/wait_meas_time", "0", "string"},
    };
    for (const auto& c : counts) {
        EXPECT_EQ(Field(c.key, "value"), c.value) << c.key;
        EXPECT_EQ(Field(c.key, "type"), c.type) << c.key;
    }
    // The 0 to 60 s bounds only catch garbage or a wrong unit.
    for (const std::string key : {"mon/pdc/cycle_time", "mon/pdc/wait_meas_time", "mon/lut/cycle_time"}) {
        EXPECT_EQ(Field(key, "type"), "string") << key;
        const double seconds = std::stod(Field(key, "value"));
        EXPECT_GE(seconds, 0.0) << key;
        EXPECT_LT(seconds, 60.0) << key;
    }
    // A PDC cycle time above zero shows that a measured duration was written, not an untouched
    // zero.
    EXPECT_GT(std::stod(Field("mon/pdc/cycle_time", "value")), 0.0);
}

}  // namespace
}  // namespace m1::fyrctr::slowloops
