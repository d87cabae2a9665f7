#pragma once

// The estimator's actions and chart in-process, driven from the test's own
// thread: the event loop runs only while the test pumps it, so the test may
// change the configuration between cycles like the loop's own thread would.

#include "bex/testing/ddsDomain.hpp"
#include "kop/configKeys.hpp"
#include "koprt/smAdapter.hpp"
#include "koprt/testing/waitFor.hpp"
#include "m1/fyrest/actionMgr.hpp"
#include "m1/fyrest/actionsEst.hpp"
#include "m1/fyrest/constants.hpp"
#include "m1/fyrest/dataContext.hpp"
#include "quor/app/application.hpp"
#include "quor/stdCmds.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <cstdlib>
#include <unistd.h>

namespace m1::fyrest::testing {

class EstimatorHarness : public ::testing::Test {
protected:
    void SetUp() override {
        // Before any thread: the QoS profile found as the program finds it.
        setenv("M1_RESOURCE_PATH", M1_SOURCE_DIR, 1);
        // The state variable on a DDS domain of this test's own.
        m_dir = std::filesystem::path(::testing::TempDir()) / ("fyrest-harness-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        m_data.GetConfig().SetParam<std::string>(
            kop::KEY_CONFIG_DDS_QOS_PROFILE, orv::bex::testing::WriteOwnDomainProfile(M1_SOURCE_DIR, m_dir).string());
        m_app.Init(m_mgr);
        m_app.GetSMAdapter().Start(std::string(M1_SOURCE_DIR) + "/quor/sm.xml",
                                 {std::string(M1_SOURCE_DIR) + "/fyrest/sm.xml"}, m_mgr);
        m_actions = dynamic_cast<ActionsEst*>(m_mgr.GetActionGroup("ActionsEst"));
        ASSERT_NE(m_actions, nullptr);
    }
    void TearDown() override {
        m_app.GetSMAdapter().Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    void SetEndpoint(const std::string& key, const std::string& endpoint) {
        m_data.GetConfig().SetParam<std::string>(key, endpoint);
    }

    // Runs the event loop until cond holds or the bound, scaled, passed.
    bool Pump(const std::function<bool()>& cond, std::chrono::milliseconds bound = std::chrono::seconds(15)) {
        const auto end = std::chrono::steady_clock::now() + kop::testing::ScaledWait(bound);
        auto& io = m_app.GetIoContext();
        while (!cond() && std::chrono::steady_clock::now() < end) {
            if (io.run_for(std::chrono::milliseconds(10)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            io.restart();
        }
        return cond();
    }

    AppInfo Peer(const std::string& name) {
        DataContext::PeerMap peers;
        m_data.CopyMeas(peers);
        return peers.at(name);
    }

    // Sends a standard command through the chart and gives its reply (an
    // error reply's text).
    std::string Command(boost::future<std::string> (kop::StdCmds::*command)()) {
        kop::StdCmds std(m_app.GetSMAdapter());
        auto reply = (std.*command)();
        if (!Pump([&] { return reply.is_ready(); })) return "no reply";
        try {
            return reply.get();
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    // The chart in On:Operational, where querying runs, and the first cycle at
    // once rather than after the timer's period. The estimator thread
    // publishes on a topic of this process.
    void StartQuerying() {
        if (m_app.GetSMAdapter().GetStatus() != "On:Operational") {
            // The middleware as the program registers it, serving no commands.
            m_data.GetConfig().SetParam<std::string>(kop::KEY_CONFIG_REQ_ENDPOINT, "");
            m_app.RegisterBexDds();
            m_data.GetConfig().SetParam<std::string>(KEY_CFG_STATE_VAR_ENDPOINT,
                                                     "dds.ps:///fyr_sv_harness_" + std::to_string(::getpid()));
            // No document to reload: the reply says so, and the chart is Ready.
            (void)Command(&kop::StdCmds::Init);
            ASSERT_EQ(Command(&kop::StdCmds::Enable), "OK");
            ASSERT_EQ(m_app.GetSMAdapter().GetStatus(), "On:Operational");
        }
        m_actions->QueryStatus(nullptr);
    }

    std::filesystem::path m_dir;
    DataContext m_data;
    quor::app::Application m_app{"fyrest", m_data};
    ActionMgr m_mgr{m_data};
    ActionsEst* m_actions = nullptr;
};

}  // namespace m1::fyrest::testing
