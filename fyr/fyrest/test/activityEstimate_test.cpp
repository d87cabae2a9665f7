/*
 * Checks how ActivityEstimate reduces the peer map to one state, one timestamp and one
 * description, using a table of maps run through its static functions. It then runs a whole
 * estimator thread through the harness whose state-variable endpoint cannot be published to. That
 * check expects the chart to go back to Off:Ready and the activity to stop. The table fixes the
 * reduction by examples, not by a rule, so a change to ComputeOpState, ComputeTimestamp or
 * BuildDesc shows up here row by row.
 */
#include "m1/fyrest/activityEstimate.hpp"

#include "estimatorHarness.hpp"
#include "quor/stdCmds.hpp"
#include "m1/fyrest/constants.hpp"

#include <gtest/gtest.h>

namespace {

using m1::fyrest::ActivityEstimate;
using m1::fyrest::AppInfo;
using Peers = m1::fyrest::DataContext::PeerMap;

// One row: a peer map and what the three functions must give for it; description is the three
// BuildDesc results joined with ", " in the order Halvix, Ormtesk, Quennal.
struct Case {
    const char* what;
    Peers peers;
    std::string state;
    double timestamp;
    std::string description;
};

// In every row the timestamp is the smallest peer timestamp, e.g. 2.0 from 3.0, 2.0 and 4.0, so
// one peer still at 0.0 gives 0.0. States compare exactly, so "running/state" and "IDLE/STATE "
// count as neither running nor idle.
TEST(StateReduction, StateTimestampAndDescriptionOfThePeerMap) {
    const std::vector<Case> cases = {
        {"start-up: nobody answered",
         {{"Halvix", {"UNKNOWN", 0.0}}, {"Ormtesk", {"UNKNOWN", 0.0}}, {"Quennal", {"UNKNOWN", 0.0}}},
         "NotOperational::Error",
         0.0,
         "{Halvix: UNKNOWN (0.000000)}, {Ormtesk: UNKNOWN (0.000000)}, {Quennal: UNKNOWN (0.000000)}"},
        {"all running",
         {{"Halvix", {"RUNNING/STATE", 812.5}}, {"Ormtesk", {"RUNNING/STATE", 812.75}}, {"Quennal", {"RUNNING/STATE", 813.0}}},
         "Operational",
         812.5,
         "{Halvix: RUNNING/STATE (812.500000)}, {Ormtesk: RUNNING/STATE (812.750000)}, "
         "{Quennal: RUNNING/STATE (813.000000)}"},
        {"all idle",
         {{"Halvix", {"IDLE/STATE", 3.0}}, {"Ormtesk", {"IDLE/STATE", 2.0}}, {"Quennal", {"IDLE/STATE", 4.0}}},
         "NotOperational::Ready",
         2.0,
         "{Halvix: IDLE/STATE (3.000000)}, {Ormtesk: IDLE/STATE (2.000000)}, {Quennal: IDLE/STATE (4.000000)}"},
        {"running and idle",
         {{"Halvix", {"RUNNING/STATE", 5.0}}, {"Ormtesk", {"RUNNING/STATE", 6.0}}, {"Quennal", {"IDLE/STATE", 7.0}}},
         "NotOperational::Ready",
         5.0,
         "{Halvix: RUNNING/STATE (5.000000)}, {Ormtesk: RUNNING/STATE (6.000000)}, {Quennal: IDLE/STATE (7.000000)}"},
        {"idle beside a peer that did not answer: ready, but no quality",
         {{"Halvix", {"IDLE/STATE", 5.0}}, {"Ormtesk", {"", 0.0}}, {"Quennal", {"UNKNOWN", 0.0}}},
         "NotOperational::Ready",
         0.0,
         "{Halvix: IDLE/STATE (5.000000)}, {Ormtesk:  (0.000000)}, {Quennal: UNKNOWN (0.000000)}"},
        {"an error beats idle",
         {{"Halvix", {"IDLE/STATE", 1.0}}, {"Ormtesk", {"ERROR/STATE", 1.0}}, {"Quennal", {"IDLE/STATE", 1.0}}},
         "NotOperational::Error",
         1.0,
         "{Halvix: IDLE/STATE (1.000000)}, {Ormtesk: ERROR/STATE (1.000000)}, {Quennal: IDLE/STATE (1.000000)}"},
        {"running with another state",
         {{"Halvix", {"RUNNING/STATE", 1.0}}, {"Ormtesk", {"RUNNING/STATE", 1.0}}, {"Quennal", {"UNKNOWN", 0.0}}},
         "NotOperational::Error",
         0.0,
         "{Halvix: RUNNING/STATE (1.000000)}, {Ormtesk: RUNNING/STATE (1.000000)}, {Quennal: UNKNOWN (0.000000)}"},
        {"states compare exactly: case and trailing blank",
         {{"Halvix", {"running/state", 1.0}}, {"Ormtesk", {"IDLE/STATE ", 1.0}}, {"Quennal", {"RUNNING/STATE", 1.0}}},
         "NotOperational::Error",
         1.0,
         "{Halvix: running/state (1.000000)}, {Ormtesk: IDLE/STATE  (1.000000)}, {Quennal: RUNNING/STATE (1.000000)}"},
        {"all three failed",
         {{"Halvix", {"", 0.0}}, {"Ormtesk", {"", 0.0}}, {"Quennal", {"", 0.0}}},
         "NotOperational::Error",
         0.0,
         "{Halvix:  (0.000000)}, {Ormtesk:  (0.000000)}, {Quennal:  (0.000000)}"},
        {"empty map", {}, "Operational", 0.0, "{Halvix: Unknown (0.0)}, {Ormtesk: Unknown (0.0)}, {Quennal: Unknown (0.0)}"},
    };
    for (const Case& c : cases) {
        // Tags each failure with the row's name, so a failing expectation names its case.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ActivityEstimate::ComputeOpState(c.peers), c.state);
        EXPECT_EQ(ActivityEstimate::ComputeTimestamp(c.peers), c.timestamp);
        // BuildDesc prints the timestamp with six decimals, e.g. 812.75 as "812.750000", and an
        // empty state leaves two blanks after the colon. A name absent from the map, as in the
        // empty-map row, gives "Unknown (0.0)" instead.
        EXPECT_EQ(ActivityEstimate::BuildDesc("Halvix", c.peers) + ", " + ActivityEstimate::BuildDesc("Ormtesk", c.peers) +
                      ", " + ActivityEstimate::BuildDesc("Quennal", c.peers),
                  c.description);
    }
}

}  // namespace

namespace {

class EstimatorThread : public m1::fyrest::testing::EstimatorHarness {};

// The thread starts with Enable and then fails to publish; the failure comes after the command has
// already answered.
TEST_F(EstimatorThread, AThreadThatCannotPublishReportsTheErrorAndTheChartLeavesOperational) {
    // Set before Init and Enable, so the endpoint is in place when the activity starts.
    m_data.GetConfig().SetParam<std::string>(m1::fyrest::KEY_CFG_STATE_VAR_ENDPOINT, "yod.rr://127.0.0.1:1/");
    kop::StdCmds std(m_app.GetSMAdapter());
    // Each command returns a future; Pump runs the event loop until the future is ready, or gives
    // up.
    auto init = std.Init();
    ASSERT_TRUE(Pump([&] { return init.is_ready(); }));
    auto enable = std.Enable();
    ASSERT_TRUE(Pump([&] { return enable.is_ready(); }));
    // Enable itself succeeds; the publishing error arrives afterwards as an event from the thread.
    EXPECT_EQ(enable.get(), "OK");
    // The activity's error event takes the chart back to Ready, which stops querying.
    ASSERT_TRUE(Pump([&] { return m_app.GetSMAdapter().GetStatus() == "Off:Ready"; }));
    auto* activity = m_mgr.GetActivity("ActivityEstimate");
    ASSERT_NE(activity, nullptr);
    // IsRunning false shows the thread itself has stopped, not only that the chart has left
    // Operational.
    EXPECT_FALSE(dynamic_cast<m1::fyrest::ActivityEstimate&>(*activity).IsRunning());
}

}  // namespace
