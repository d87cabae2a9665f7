#include "estimatorHarness.hpp"
#include "m1/fyrest/testing/fakePeer.hpp"
#include "m1/fyrest/activityEstimate.hpp"
#include "koprt/frameworkLogger.hpp"
#include "koprt/testing/captureAppender.hpp"
#include "m1/fyrest/constants.hpp"
#include "m1/fyrest/fyrEstEvents.hpp"
#include "m1/fyrest/logger.hpp"
#include "koprt/testing/testThread.hpp"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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
    // The silent peer's time-out ends the cycle and the timer is installed
    // again, so every peer is asked a second time; the silent one keeps its entry.
    ASSERT_TRUE(Pump([&] { return halvix.Requests() == 2 && ormtesk.Requests() == 2 && quennal.Requests() == 2; }));
    EXPECT_EQ(Peer("Quennal"), (AppInfo{"UNKNOWN", 0.0}));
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
    // An unparsable reply stores the empty state with the time it came.
    ASSERT_TRUE(Pump([&] { return Peer("Halvix").state.empty(); }));
    EXPECT_GT(Peer("Halvix").timestamp, 0.0);
    EXPECT_EQ(Peer("Ormtesk"), (AppInfo{"UNKNOWN", 0.0}));
    ASSERT_TRUE(Pump([&] { return halvix.Requests() == 2 && quennal.Requests() == 2; }));

    m_actions->Initialize();
    m1::fyrest::DataContext::PeerMap after;
    m_data.CopyMeas(after);
    EXPECT_EQ(after, before);
}

// A reply that does not parse is logged with its type.
TEST_F(StatusQuery, AnUnparsableReplyIsLoggedWithItsType) {
    FakePeer halvix("RUNNING/STATE");
    halvix.SetMode(FakePeer::Mode::GARBAGE);
    FakePeer quennal("IDLE/STATE");
    SetEndpoint(m1::fyrest::KEY_CFG_HALVIX_ENDPOINT, halvix.Endpoint());
    SetEndpoint(m1::fyrest::KEY_CFG_QUENNAL_ENDPOINT, quennal.Endpoint());
    auto& logger = kop::GetLogger();
    auto capture = kop::testing::CaptureAppender::Attach(logger);
    StartQuerying();
    // The second request shows that the first reply was handled.
    const bool answered = Pump([&] { return halvix.Requests() == 2; });
    kop::testing::CaptureAppender::Detach(logger, capture);
    ASSERT_TRUE(answered);
    std::vector<std::string> errors;
    for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
        const std::string& message = event.getMessage();
        if (event.getLogLevel() == log4cplus::ERROR_LOG_LEVEL && message.rfind("Failed to parse reply type", 0) == 0)
            errors.push_back(message);
    }
    ASSERT_FALSE(errors.empty());
    for (const std::string& error : errors) {
        EXPECT_EQ(error, "Failed to parse reply type <m1.RepStatus>");
    }
}

double MonotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What one answer does to the peer's entry: a reply stores its state, a
// failed request the empty state, both stamped with the time it came; a
// time-out leaves the entry as it was. Each counts as answered: the cycle
// ends and the next one asks again.
TEST_F(StatusQuery, EachOutcomeStoresItsStateAndTimeStamp) {
    const AppInfo old{"IDLE/STATE", 5.0};
    struct Case {
        const char* what;
        FakePeer::Mode mode;
        bool stored;  // false: the old entry stays
        const char* state;
    };
    const Case cases[] = {
        {"reply", FakePeer::Mode::ANSWER, true, "RUNNING/STATE"},
        {"unparsable reply", FakePeer::Mode::GARBAGE, true, ""},
        {"reply of another type", FakePeer::Mode::WRONG_TYPE, true, ""},
        {"error reply", FakePeer::Mode::REFUSES, true, ""},
        {"time-out", FakePeer::Mode::SILENT, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePeer halvix("RUNNING/STATE");
        halvix.SetMode(c.mode);
        SetEndpoint(m1::fyrest::KEY_CFG_HALVIX_ENDPOINT, halvix.Endpoint());
        m_data.UpdateMeas("Halvix", old);
        const double sent = MonotonicNow();
        StartQuerying();
        // The second request shows that the first one was answered.
        ASSERT_TRUE(Pump([&] { return halvix.Requests() == 2; }));
        ASSERT_EQ(Command(&kop::StdCmds::Disable), "OK");
        const AppInfo peer = Peer("Halvix");
        if (c.stored) {
            EXPECT_EQ(peer.state, c.state);
            EXPECT_GE(peer.timestamp, sent);
            EXPECT_LE(peer.timestamp, MonotonicNow());
        } else {
            EXPECT_EQ(peer, old);
        }
        // The next case starts from a quiet loop: the cycle in progress ended.
        Pump([] { return false; }, std::chrono::milliseconds(m1::fyrest::ActionsEst::REQUEST_TIMEOUT_MS + 200));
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

TEST_F(StatusQuery, APeerThatGoesAwayKeepsItsLastAnswerUntilItComesBack) {
    FakePeer halvix("RUNNING/STATE");
    SetEndpoint(m1::fyrest::KEY_CFG_HALVIX_ENDPOINT, halvix.Endpoint());

    StartQuerying();
    ASSERT_TRUE(Pump([&] { return Peer("Halvix").state == "RUNNING/STATE"; }));
    const AppInfo first = Peer("Halvix");
    halvix.Stop();
    // Two more cycles, each ending with a time-out.
    Pump([] { return false; },
         std::chrono::milliseconds(2 * (m1::fyrest::ActionsEst::QUERY_PERIOD_MS + m1::fyrest::ActionsEst::REQUEST_TIMEOUT_MS)));
    EXPECT_EQ(Peer("Halvix"), first);
    halvix.SetState("IDLE/STATE");
    halvix.Start();
    ASSERT_TRUE(Pump([&] { return Peer("Halvix").state == "IDLE/STATE"; }, 20s));
    EXPECT_GT(Peer("Halvix").timestamp, first.timestamp);
}

// Cancelling stops only the timer: a cycle in progress still completes and
// installs it again, and where querying runs its event starts the next cycle.
TEST_F(StatusQuery, CancelStopsOnlyTheTimerACycleInProgressInstallsItAgain) {
    FakePeer halvix("RUNNING/STATE");
    halvix.SetMode(FakePeer::Mode::SILENT);
    SetEndpoint(m1::fyrest::KEY_CFG_HALVIX_ENDPOINT, halvix.Endpoint());

    StartQuerying();
    ASSERT_TRUE(Pump([&] { return halvix.Requests() == 1; }));
    m_actions->QueryCancel(nullptr);
    // The time-out ends the cycle, whose last answer installs the timer.
    ASSERT_TRUE(Pump([&] { return halvix.Requests() == 2; }));
}

// Leaving Operational stops the querying within the cycle in progress: that
// cycle still ends and installs the timer, but its event starts no cycle
// outside Operational.
TEST_F(StatusQuery, NoPeerIsAskedOnceOperationalIsLeft) {
    FakePeer halvix("RUNNING/STATE");
    FakePeer quennal("RUNNING/STATE");
    quennal.SetMode(FakePeer::Mode::SILENT);
    SetEndpoint(m1::fyrest::KEY_CFG_HALVIX_ENDPOINT, halvix.Endpoint());
    SetEndpoint(m1::fyrest::KEY_CFG_QUENNAL_ENDPOINT, quennal.Endpoint());

    StartQuerying();
    ASSERT_TRUE(Pump([&] { return halvix.Requests() == 1 && quennal.Requests() == 1; }));
    ASSERT_EQ(Command(&kop::StdCmds::Disable), "OK");
    EXPECT_EQ(m_app.GetSMAdapter().GetStatus(), "Off:Ready");
    // The cycle ends with the silent peer's time-out; then longer than the
    // period between cycles.
    Pump([] { return false; }, std::chrono::milliseconds(m1::fyrest::ActionsEst::REQUEST_TIMEOUT_MS +
                                                         m1::fyrest::ActionsEst::QUERY_PERIOD_MS + 500));
    m_app.GetSMAdapter().PostEvent(std::make_shared<FyrEstEvents::QueryStatus>());
    Pump([] { return false; }, 300ms);
    EXPECT_EQ(halvix.Requests(), 1);
    EXPECT_EQ(quennal.Requests(), 1);
    EXPECT_EQ(Peer("Halvix").state, "RUNNING/STATE");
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
