/*
 * Tests for ActivityPub, which turns the target-variable entries left in the shared data into a
 * telvar::FyrTargetVar sample and publishes it. PreparePass is called directly to check three
 * things: updates between passes collapse to the latest, an empty pass keeps the sample, and
 * unsupported entries warn. The loop is also run for real, once against an endpoint it cannot
 * publish on and once against a subscriber in a separate process on the test's own DDS domain.
 */
#include "m1/fyrctr/periodic/activityPub.hpp"
#include "koprt/testing/testThread.hpp"

#include "slowLoopsTestSupport.hpp"

#include "bex/ps/dds.hpp"
#include "bex/testing/ddsDomain.hpp"
#include "koprt/testing/captureAppender.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <vector>

namespace m1::fyrctr::slowloops {
namespace {

// Climbs four levels above the test data directory; ProfileWithOwnDomain reads the shipped
// profiles from there.
const fs::path SOURCE_ROOT = fs::path(M1_TEST_DATA_DIR).parent_path().parent_path().parent_path().parent_path();

using Timestamp = orv::bex::types::Timestamp;

// The entries the EDC loop leaves for the publisher.
std::map<std::string, kop::DbValue> TargetVar(double last_setpoint, std::vector<float> applied, std::vector<float> error) {
    // Clipped is always false here; the other three values come from the arguments.
    return {{KEY_MON_TARGET_VAR_CLIPPED, kop::DbValue(false)},
            {KEY_MON_TARGET_VAR_LAST_SETPOINT, kop::DbValue(last_setpoint)},
            {KEY_MON_TARGET_VAR_SHAPE_APPLIED, kop::DbValue(std::move(applied))},
            {KEY_MON_TARGET_VAR_SHAPE_ERROR, kop::DbValue(std::move(error))}};
}

class ActivityPubTest : public LoopTest {
protected:
    // As the application does at start: the middleware of each scheme.
    void SetUp() override { orv::bex::RegisterDefaultBex(); }

    std::unique_ptr<ActivityPub> MakeLoop() { return std::make_unique<ActivityPub>("ActivityPub", m_app, *m_data); }

    // Keeps only WARN-level messages, in the order they were captured.
    std::vector<std::string> Warnings(const log4cplus::SharedAppenderPtr& capture) {
        std::vector<std::string> out;
        for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
            if (event.getLogLevel() == log4cplus::WARN_LOG_LEVEL) out.push_back(event.getMessage());
        }
        return out;
    }
};

TEST_F(ActivityPubTest, TwoUpdatesBetweenPassesCollapseToTheSecondAndAPassWithoutUpdatesKeepsTheFields) {
    auto loop = MakeLoop();
    telvar::FyrTargetVar sample;
    auto time = std::make_shared<Timestamp>();

    m_data->TargetVar().Set(TargetVar(10.0, {1.0F}, {2.0F}));
    // The second Set replaces the first before any pass, so the pass sees 12.5 and {3, 4}.
    m_data->TargetVar().Set(TargetVar(12.5, {3.0F, 4.0F}, {5.0F}));
    const auto entries = loop->PreparePass(sample, time);

    EXPECT_EQ(entries.size(), 4U);
    EXPECT_EQ(std::get<std::vector<float>>(entries.at(KEY_MON_TARGET_VAR_SHAPE_APPLIED)), (std::vector<float>{3.0F, 4.0F}));
    EXPECT_EQ(std::get<double>(entries.at(KEY_MON_TARGET_VAR_LAST_SETPOINT)), 12.5);
    EXPECT_EQ(sample.getShapeApplied(), (std::vector<float>{3.0F, 4.0F}));
    EXPECT_EQ(sample.getShapeError(), (std::vector<float>{5.0F}));
    // The setpoint reaches the sample as a time value, so 12.5 is read back through getTime().
    EXPECT_EQ(sample.getLastSetpoint().getTime(), 12.5);
    EXPECT_FALSE(sample.getClipped());

    // No Set since the last pass, so nothing is returned and the sample keeps its earlier fields.
    const auto none = loop->PreparePass(sample, time);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(sample.getShapeApplied(), (std::vector<float>{3.0F, 4.0F}));
    EXPECT_EQ(sample.getLastSetpoint().getTime(), 12.5);
}

TEST_F(ActivityPubTest, AnUnsupportedAttributeWarnsKeepsTheFieldAndIsStillQueued) {
    auto loop = MakeLoop();
    telvar::FyrTargetVar sample;
    sample.setClipped(true);
    auto time = std::make_shared<Timestamp>();
    // Clipped given as int32 instead of bool is not applied, so the true from above survives; it
    // still counts among the two entries returned.
    m_data->TargetVar().Set(KEY_MON_TARGET_VAR_CLIPPED, kop::DbValue(std::int32_t{0}));
    m_data->TargetVar().Set("mon/target_var/other", kop::DbValue(std::string("x")));

    // The logger name must be the one ActivityPub logs to, or the capture stays empty.
    log4cplus::Logger logger = log4cplus::Logger::getInstance("fyrctr.ActivityPub");
    auto capture = kop::testing::CaptureAppender::Attach(logger);
    const auto entries = loop->PreparePass(sample, time);
    kop::testing::CaptureAppender::Detach(logger, capture);

    EXPECT_TRUE(sample.getClipped());
    EXPECT_EQ(entries.size(), 2U);
    EXPECT_EQ(Warnings(capture), (std::vector<std::string>{"Unsupported attribute/value type for: mon/target_var/clipped",
                                                           "Unsupported attribute/value type for: mon/target_var/other"}));
}

TEST_F(ActivityPubTest, APublisherThatCannotBeMadeEndsTheRunWithTheErrorEvent) {
    // An endpoint on loopback port 1 for which no publisher can be made; ErrorsUntilFailed gathers
    // the error events until the loop gives up.
    Cfg().AddParam<std::string>("cfg/pub/target_var_endpoint", "yod.rr://127.0.0.1:1/fyr_tv");
    const auto errors = ErrorsUntilFailed(MakeLoop());
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_NE(errors[0].find("cannot publish topics. Exiting ActivityPub activity."), std::string::npos) << errors[0];
}

// The shipped QoS profiles and loopback configuration, on a domain of the
// test's own so that parallel runs do not hear each other.
fs::path ProfileWithOwnDomain(const fs::path& dir) {
    return orv::bex::testing::WriteOwnDomainProfile(SOURCE_ROOT, dir);
}

TEST_F(ActivityPubTest, ASubscriberInAnotherProcessReceivesTheTargetVariable) {
    const fs::path profile = ProfileWithOwnDomain(m_dir);
    // DDS is configured with the own-domain profile before the loop creates its publisher.
    orv::bex::ps::Configure(profile.string(), orv::bex::ps::DEFAULT_PARTICIPANT);
    // A short period lets several passes publish while the subscriber waits.
    Cfg().AddParam<int>("cfg/pub/period_msec", 50);

    const std::string command = std::string(M1_BINARY_DIR) + "/platform/bex/bexTopicSubscriber " + profile.string() +
                                " dds.ps:///fyr_tv 2";
    FILE* subscriber = ::popen(command.c_str(), "r");
    ASSERT_NE(subscriber, nullptr);
    char line[256];
    // The subscriber prints "ready" once subscribed; waiting for it keeps early samples from going
    // unheard.
    ASSERT_NE(std::fgets(line, sizeof line, subscriber), nullptr);
    EXPECT_STREQ(line, "ready\n");

    // Large applied vector (2394 values) and two errors; each output line ends with 812.5 and
    // these two lengths.
    const auto entries = TargetVar(812.5, std::vector<float>(2394, 1.5F), {0.25F, -0.5F});
    m_data->TargetVar().Set(entries);
    auto& loop = StartInChart(MakeLoop());
    // Entries keep coming, as from a running EDC loop, until the subscriber has its samples.
    std::atomic<bool> done{false};
    // Refreshes the entries every 25 ms, at most 400 times, so passes keep finding updates until
    // the subscriber is done.
    kop::testing::TestThread edc([&] {
        for (int i = 0; i < 400 && !done.load(); ++i) {
            m_data->TargetVar().Set(entries);
            std::this_thread::sleep_for(25ms);
        }
    });
    std::string output;
    while (std::fgets(line, sizeof line, subscriber) != nullptr) output += line;
    const int status = ::pclose(subscriber);
    // Stops the refresher only after the subscriber has exited, then joins it before checking.
    done.store(true);
    edc.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(output, "Running|0|812.5|2394|2\nRunning|0|812.5|2394|2\n");
    EXPECT_GT(loop.GetIterations(), 0U);
}

}  // namespace
}  // namespace m1::fyrctr::slowloops
