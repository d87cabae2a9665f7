#include "estimatorHarness.hpp"
#include "m1/fyrest/testing/fakePeer.hpp"
#include "m1/fyrest/activityEstimate.hpp"
#include "koprt/testing/captureAppender.hpp"
#include "m1/fyrest/constants.hpp"
#include "m1/fyrest/logger.hpp"
#include "koprt/testing/testThread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
using m1::fyrest::AppInfo;
using m1::fyrest::testing::FakePeer;

class StatusQuery : public m1::fyrest::testing::EstimatorHarness {};

TEST_F(StatusQuery, CycleWithASilentPeerEndsAfterItsTimeOutAndTheNextCycleFollows) {
    FakePeer halvix("RUNNING/STATE");
    FakePeer ormtesk("IDLE/STATE");
    FakePeer quennal("RUNNING/STATE");
    quennal.SetMode(FakePeer::Mode::SILENT);
    SetEndpoint(m1::fyrest::KEY_CFG_HALVIX_ENDPOINT, halvix.Endpoint());
    SetEndpoint(m1::fyrest::KEY_CFG_ORMTESK_ENDPOINT, ormtesk.Endpoint());
    SetEndpoint(m1::fyrest::KEY_CFG_QUENNAL_ENDPOINT, quennal.Endpoint());
    EXPECT_EQ(Peer("Quennal"), (AppInfo{"UNKNOWN", 0.0}));

    StartQuerying();
    ASSERT_TRUE(Pump([&] { return Peer("Halvix").state == "RUNNING/STATE" && Peer("Ormtesk").state == "IDLE/STATE"; }));
    EXPECT_GT(Peer("Halvix").timestamp, 0.0);
    EXPECT_GT(Peer("Ormtesk").timestamp, 0.0);
    // The silent peer's time-out ends the cycle: it has no current state, and
    // the timer is installed again, so every peer is asked a second time.
    ASSERT_TRUE(Pump([&] { return Peer("Quennal").state.empty(); }));
    EXPECT_EQ(Peer("Quennal"), (AppInfo{"", 0.0}));
    ASSERT_TRUE(Pump([&] { return halvix.Requests() == 2 && ormtesk.Requests() == 2 && quennal.Requests() == 2; }));
}

TEST_F(StatusQuery, OnePeersFailureNeitherKeepsTheOthersFromBeingAskedNorStopsThePolling) {
    FakePeer halvix("RUNNING/STATE");
    halvix.SetMode(FakePeer::Mode::GARBAGE);
    FakePeer quennal("ERROR/STATE");
    SetEndpoint(m1::fyrest::KEY_CFG_HALVIX_ENDPOINT, halvix.Endpoint());
    SetEndpoint(m1::fyrest::KEY_CFG_ORMTESK_ENDPOINT, "yod.rr://127.0.0.1/");  // no port: the client refuses it
    SetEndpoint(m1::fyrest::KEY_CFG_QUENNAL_ENDPOINT, quennal.Endpoint());
    m1::fyrest::DataContext::PeerMap before;
    m_data.CopyMeas(before);

    StartQuerying();
    ASSERT_TRUE(Pump([&] { return Peer("Quennal").state == "ERROR/STATE"; }));
    // An unparsable reply is no answer.
    ASSERT_TRUE(Pump([&] { return Peer("Halvix").state.empty(); }));
    EXPECT_EQ(Peer("Halvix"), (AppInfo{"", 0.0}));
    EXPECT_EQ(Peer("Ormtesk"), (AppInfo{"UNKNOWN", 0.0}));
    ASSERT_TRUE(Pump([&] { return halvix.Requests() == 2 && quennal.Requests() == 2; }));

    m_actions->Initialize();
    m1::fyrest::DataContext::PeerMap after;
    m_data.CopyMeas(after);
    EXPECT_EQ(after, before);
}

// Only a reply of the expected type with a state is a current answer; a
// refusal is logged with the peer's own text.
TEST_F(StatusQuery, RepliesThatAreNoAnswersLeaveThePeerWithoutState) {
    for (const auto mode : {FakePeer::Mode::GARBAGE, FakePeer::Mode::WRONG_TYPE, FakePeer::Mode::REFUSES}) {
        SCOPED_TRACE(static_cast<int>(mode));
        FakePeer halvix("RUNNING/STATE");
        halvix.SetMode(mode);
        auto capture = kop::testing::CaptureAppender::Attach(m1::fyrest::GetLogger());
        SetEndpoint(m1::fyrest::KEY_CFG_HALVIX_ENDPOINT, halvix.Endpoint());
        StartQuerying();
        ASSERT_TRUE(Pump([&] { return halvix.Requests() >= 1 && Peer("Halvix").state.empty(); }));
        EXPECT_EQ(Peer("Halvix"), (AppInfo{"", 0.0}));
        m_actions->QueryCancel(nullptr);
        bool quoted = false;
        for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
            quoted = quoted || event.getMessage().find(FakePeer::REFUSAL) != std::string::npos;
        }
        EXPECT_EQ(quoted, mode == FakePeer::Mode::REFUSES);
        kop::testing::CaptureAppender::Detach(m1::fyrest::GetLogger(), capture);
        m_data.UpdateMeas("Halvix", {"UNKNOWN", 0.0});
    }
}

TEST_F(StatusQuery, OnlyConfiguredPeersAreAskedAndAnEndpointChangeTakesEffectAtTheNextCycle) {
    FakePeer first("RUNNING/STATE");
    FakePeer second("IDLE/STATE");
    SetEndpoint(m1::fyrest::KEY_CFG_QUENNAL_ENDPOINT, first.Endpoint());

    StartQuerying();
    ASSERT_TRUE(Pump([&] { return Peer("Quennal").state == "RUNNING/STATE"; }));
    SetEndpoint(m1::fyrest::KEY_CFG_QUENNAL_ENDPOINT, second.Endpoint());
    ASSERT_TRUE(Pump([&] { return Peer("Quennal").state == "IDLE/STATE"; }));
    EXPECT_EQ(first.Requests(), 1);
    EXPECT_EQ(second.Requests(), 1);
    EXPECT_EQ(Peer("Halvix"), (AppInfo{"UNKNOWN", 0.0}));
    EXPECT_EQ(Peer("Ormtesk"), (AppInfo{"UNKNOWN", 0.0}));
}

TEST_F(StatusQuery, APeerThatGoesAwayHasNoStateUntilItComesBack) {
    FakePeer halvix("RUNNING/STATE");
    SetEndpoint(m1::fyrest::KEY_CFG_HALVIX_ENDPOINT, halvix.Endpoint());

    StartQuerying();
    ASSERT_TRUE(Pump([&] { return Peer("Halvix").state == "RUNNING/STATE"; }));
    const double first = Peer("Halvix").timestamp;
    halvix.Stop();
    ASSERT_TRUE(Pump([&] { return Peer("Halvix").state.empty(); }));
    EXPECT_EQ(Peer("Halvix").timestamp, 0.0);
    halvix.SetState("IDLE/STATE");
    halvix.Start();
    ASSERT_TRUE(Pump([&] { return Peer("Halvix").state == "IDLE/STATE"; }, 20s));
    EXPECT_GT(Peer("Halvix").timestamp, first);
}

TEST_F(StatusQuery, CancelStopsThePollingAlsoWhenACycleIsInProgress) {
    FakePeer halvix("RUNNING/STATE");
    halvix.SetMode(FakePeer::Mode::SILENT);
    SetEndpoint(m1::fyrest::KEY_CFG_HALVIX_ENDPOINT, halvix.Endpoint());

    StartQuerying();
    ASSERT_TRUE(Pump([&] { return halvix.Requests() == 1; }));
    m_actions->QueryCancel(nullptr);
    ASSERT_TRUE(Pump([&] { return Peer("Halvix").state.empty(); }));  // the cycle ended with the time-out
    // Longer than the period between cycles: no further request.
    Pump([] { return false; }, std::chrono::milliseconds(m1::fyrest::ActionsEst::QUERY_PERIOD_MS + 500));
    EXPECT_EQ(halvix.Requests(), 1);
    // A query event that slipped through the cancel asks nobody.
    m_actions->QueryStatus(nullptr);
    Pump([] { return false; }, 300ms);
    EXPECT_EQ(halvix.Requests(), 1);
}

}  // namespace

namespace {

class StatusQueryConcurrency : public m1::fyrest::testing::EstimatorHarness {};

TEST_F(StatusQueryConcurrency, EstimatorCyclesReadThePeerMapWhileRepliesUpdateIt) {
    FakePeer halvix("RUNNING/STATE");
    FakePeer ormtesk("IDLE/STATE");
    FakePeer quennal("RUNNING/STATE");
    SetEndpoint(m1::fyrest::KEY_CFG_HALVIX_ENDPOINT, halvix.Endpoint());
    SetEndpoint(m1::fyrest::KEY_CFG_ORMTESK_ENDPOINT, ormtesk.Endpoint());
    SetEndpoint(m1::fyrest::KEY_CFG_QUENNAL_ENDPOINT, quennal.Endpoint());
    auto* activity = dynamic_cast<m1::fyrest::ActivityEstimate*>(m_mgr.GetActivity("ActivityEstimate"));
    ASSERT_NE(activity, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<bool> sawReady{false};
    kop::testing::TestThread estimator([&] {
        while (!stop.load()) {
            const auto state = activity->Estimate();
            m_data.UpdateDbStateVar(state.value, state.description, state.timestamp, state.quality);
            if (state.value == "NotOperational::Ready" && state.quality) sawReady.store(true);
            std::this_thread::sleep_for(1ms);
        }
    });
    StartQuerying();
    const bool twoCycles = Pump([&] { return halvix.Requests() == 2 && ormtesk.Requests() == 2 && quennal.Requests() == 2; });
    const bool ready = Pump([&] { return sawReady.load(); });
    stop.store(true);
    estimator.join();
    EXPECT_TRUE(twoCycles);
    EXPECT_TRUE(ready);
}

}  // namespace
