/*
 * Tests the controller's action manager. The tests check which actions and activities Init
 * registers and with what CPU and priority, and that a worker count below one stops Init before
 * the EDC loops exist. They also check that state charts are vetted at start: events nothing sends
 * and charts the controller cannot work with are refused with file and line. With the shipped
 * charts, every controller command is answered with a rejection in NotReady. Each test gets a
 * fresh data context, application and manager.
 */
#include "m1/fyrctr/commands/actionMgr.hpp"

#include "koprt/exception.hpp"
#include "koprt/pthreadActivity.hpp"
#include "m1/fyrctr/commands/commandService.hpp"
#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/commands/fyrCtrEvents.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"
#include "quor/app/application.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using m1::fyrctr::ActionMgr;
using m1::fyrctr::DataContext;

class ActionMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("M1_RESOURCE_PATH", M1_SOURCE_DIR, 1);
        m_data = std::make_unique<DataContext>();
        m_app = std::make_unique<quor::app::Application>("fyrctr", *m_data);
        m_mgr = std::make_unique<ActionMgr>(*m_data);
    }
    // Torn down in the reverse order of creation: the manager and the application were both given
    // references to the data context.
    void TearDown() override {
        m_mgr.reset();
        m_app.reset();
        m_data.reset();
    }

    kop::PthreadActivity* Thread(const std::string& name) const {
        // Null when the activity is missing or is not a pthread activity; the ASSERT_NE checks
        // below catch both.
        return dynamic_cast<kop::PthreadActivity*>(m_mgr->GetActivity(name));
    }

    // Declared first, so the shared-memory prefix is in place before the data context is made and
    // outlives it.
    m1::norvel::testing::ScopedShmPrefix m_shm{"actionMgrTest"};
    std::unique_ptr<DataContext> m_data;
    std::unique_ptr<quor::app::Application> m_app;
    std::unique_ptr<ActionMgr> m_mgr;
};

TEST_F(ActionMgrTest, RegistersTheControllerActionsAndTheSevenActivities) {
    // Set before Init so the EDC activities are built with these values; the other loops are
    // expected to keep -1.
    m_data->GetConfig().SetParam<int>(m1::fyrctr::KEY_CFG_EDC_CPU, 3);
    m_data->GetConfig().SetParam<int>(m1::fyrctr::KEY_CFG_EDC_PRIORITY, 80);
    m_app->Init(*m_mgr);

    EXPECT_EQ(m_mgr->GetActivityNames(),
              (std::vector<std::string>{"ActivitySyncReceive", "ActivityEdc", "ActivityEdc2", "ActivityPdc",
                                        "ActivityFdc", "ActivityLut", "ActivityPub"}));
    for (const char* name : {"ActionsStd.Enable", "ActionsCtr.LoadData", "ActionsCtr.SaveData", "ActionsCtr.StartRec",
                             "ActionsCtr.StopRec", "ActionsCtr.StartMod", "ActionsCtr.StopMod",
                             "ActionsCtr.StopModRec", "ActionsCtr.SetFigRef", "ActionsCtr.ResetFigRef",
                             "ActionsCtr.SetFigOffset", "ActionsStd.Init", "ActionsApp.SetConfig",
                             "ActionsMon.NotReady", "ActionsMon.Ready", "ActionsMon.Operational", "ActionsMon.Error"}) {
        EXPECT_NE(m_mgr->GetAction(name), nullptr) << name;
    }
    // Both EDC variants share their keys; the other loops keep "not set".
    for (const char* name : {"ActivityEdc", "ActivityEdc2"}) {
        ASSERT_NE(Thread(name), nullptr) << name;
        EXPECT_EQ(Thread(name)->GetCPU(), 3) << name;
        EXPECT_EQ(Thread(name)->GetPriority(), 80) << name;
    }
    for (const char* name : {"ActivitySyncReceive", "ActivityPdc", "ActivityFdc", "ActivityLut", "ActivityPub"}) {
        ASSERT_NE(Thread(name), nullptr) << name;
        EXPECT_EQ(Thread(name)->GetCPU(), -1) << name;
        EXPECT_EQ(Thread(name)->GetPriority(), -1) << name;
    }
    // The standard Enable is the controller's: it clears the figure-reference
    // modes and writes them to the online database.
    const std::size_t pending = m_data->SildWriter().PendingCount();
    m_mgr->GetAction("ActionsStd.Enable")->execute(nullptr);
    EXPECT_GT(m_data->SildWriter().PendingCount(), pending);
}

TEST_F(ActionMgrTest, AWorkerCountBelowOneIsAClearErrorBeforeTheEdcLoopsAreBuilt) {
    // Both a zero and a negative count must be refused.
    for (int workers : {0, -1}) {
        SCOPED_TRACE(workers);
        m_data->GetConfig().SetParam<int>(m1::fyrctr::KEY_CFG_EDC_NUM_WORKERS, workers);
        try {
            m_app->Init(*m_mgr);
            ADD_FAILURE() << "no error";
        } catch (const kop::Exception& e) {
            // The refusal names the accepted range, whose upper end is the configured number of
            // PACT values.
            EXPECT_EQ(std::string(e.what()), "Configuration parameter cfg/edc/num_workers = " +
                                                 std::to_string(workers) + " refused: allowed 1..2394");
        }
        // Only the sync-receive activity exists, so the check ran after it was registered and
        // before either EDC loop.
        EXPECT_EQ(m_mgr->GetActivityNames(), std::vector<std::string>{"ActivitySyncReceive"});
        // Rebuilds the fixture so that the next count starts from a manager that was never
        // initialised.
        TearDown();
        SetUp();
    }
}

// Answers one request event of class E in the chart's present state.
template <class E>
std::string Ask(kop::SMAdapter& sm, const typename E::RequestType& request) {
    // The future is taken before the event is sent, and get blocks until the chart's handler
    // answers.
    auto future = request.GetReplyFuture();
    sm.ProcessEvent(std::make_shared<E>(request));
    return future.get();
}

// A transition waiting for an event that no code sends would ignore that
// command for ever: the chart is refused, saying where and which.
TEST_F(ActionMgrTest, AChartWaitingForAnEventNothingSendsIsRefused) {
    // The command service is registered so the chart's check knows which events are sent.
    m_app->Init(*m_mgr);
    m1::fyrctr::RegisterCommandService(*m_app);
    const std::string file = ::testing::TempDir() + "actionMgr_events_test.xml";
    const struct {
        std::string event;
        bool accepted;
    } cases[] = {{"EventsStd.Axit", false}, {"FyrCtrEvents.SaveDta", false}, {"EventsApp.Eror", false},
                 {"EventsStd.*", true},     {"EventsStd.Exit", true},        {"Elsewhere.Event", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        std::ofstream(file) << "<scxml>\n<state id=\"Ready\">\n  <transition event=\"" << c.event
                            << "\" target=\"NotReady\"/>\n</state>\n</scxml>\n";
        kop::SMAdapter& sm = m_app->GetSMAdapter();
        try {
            // The base chart first, then the controller's chart, then the test's file appended to
            // them.
            sm.Start(std::string(M1_SOURCE_DIR) + "/quor/sm.xml", {std::string(M1_SOURCE_DIR) + "/fyrctr/sm.xml", file},
                     *m_mgr);
            EXPECT_TRUE(c.accepted);
            // A chart that started is stopped, so the next case can start the adapter again.
            sm.Stop();
        } catch (const kop::Exception& e) {
            EXPECT_FALSE(c.accepted) << e.what();
            EXPECT_NE(std::string(e.what()).find(file + ":3: event \"" + c.event + "\" is sent by nothing"),
                      std::string::npos)
                << e.what();
        }
    }
    std::remove(file.c_str());
}

// A chart the controller cannot work with is refused at start, saying what
// and where: Operational must run one EDC loop, the chart may not start in a
// final state, Exit must stay within reach (the check's own cases are in the
// application base's tests), and every transition names its events and, when
// it has one, its target.
TEST_F(ActionMgrTest, AChartTheControllerCannotWorkWithIsRefusedWithFileAndLine) {
    m_app->Init(*m_mgr);
    m1::fyrctr::RegisterCommandService(*m_app);
    // The process id in the directory name keeps concurrent runs of the test apart.
    const std::string dir = ::testing::TempDir() + "actionMgr_chart_" + std::to_string(getpid());
    fs::create_directories(dir);
    const std::string base = std::string(M1_SOURCE_DIR) + "/quor/sm.xml";
    const std::string controller = std::string(M1_SOURCE_DIR) + "/fyrctr/sm.xml";
    const std::string head = "<scxml>\n";
    const struct {
        const char* what;
        std::string base;                   // empty: the shipped base chart
        std::vector<std::string> appended;  // documents; "*" stands for the controller's chart
        std::string expected;               // empty: accepted
    } cases[] = {
        {"the shipped charts", "", {"*"}, ""},
        {"the worker-pool variant", "", {head + "<state id=\"Operational\"><invoke src=\"ActivityEdc\"/></state></scxml>"},
         ""},
        {"nothing appended", "", {}, base + ":34: state \"Operational\" runs no EDC loop"},
        {"an appendix without the loops", "", {head + "<state id=\"Ready\"/></scxml>"},
         base + ":34: state \"Operational\" runs no EDC loop"},
        {"the loop only in a state inside Operational", "",
         {head + "<state id=\"Operational\" initial=\"Idle\"><state id=\"Idle\"/>\n"
                 "<state id=\"Loop\"><invoke src=\"ActivityEdc2\"/></state></state></scxml>"},
         base + ":34: state \"Operational\" runs no EDC loop"},
        {"both EDC variants", "",
         {"*", head + "<state id=\"Operational\"><invoke src=\"ActivityEdc\"/></state></scxml>"},
         base + ":34: state \"Operational\" runs both \"ActivityEdc\" and \"ActivityEdc2\""},
        {"no state Operational", head + "<state id=\"Off\">\n<transition event=\"EventsStd.Exit\" target=\"Gone\">"
                                        "<action name=\"ActionsStd.Exit\"/></transition></state>\n<final id=\"Gone\"/></scxml>",
         {}, "base.xml:1: the chart has no state \"Operational\""},
        {"starting in the final state", "<scxml initial=\"Exiting\">\n<state id=\"Operational\">"
                                        "<invoke src=\"ActivityEdc2\"/></state>\n<final id=\"Exiting\"/></scxml>",
         {}, "base.xml:3: the chart starts in the final state \"Exiting\""},
        {"a state without a way out", "",
         {"*", head + "<state id=\"Ready\"><transition event=\"EventsStd.Stop\" target=\"Parked\"/></state>\n"
                      "<state id=\"Parked\"/></scxml>"},
         "app1.xml:3: from state \"Parked\" nothing leads to EventsStd.Exit with ActionsStd.Exit"},
        {"an empty target", "",
         {"*", head + "<state id=\"Ready\">\n<transition event=\"EventsStd.Stop\" target=\"\"/></state></scxml>"},
         "app1.xml:3: transition with an empty target"},
        {"a family without an event", "",
         {"*", head + "<state id=\"Ready\">\n<transition event=\"EventsStd\" target=\"NotReady\"/></state></scxml>"},
         "app1.xml:3: event \"EventsStd\" names no event"},
        {"an event without a family", "",
         {"*", head + "<state id=\"Ready\">\n<transition event=\".Init\"/></state></scxml>"},
         "app1.xml:3: event \".Init\" names no event"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The shipped base chart unless the case brings its own, which is written to base.xml.
        std::string chart = base;
        if (!c.base.empty()) {
            chart = dir + "/base.xml";
            std::ofstream(chart) << c.base;
        }
        std::vector<std::string> appended;
        for (const std::string& document : c.appended) {
            if (document == "*") {
                appended.push_back(controller);
                continue;
            }
            // Each written appendix is named after its position in the list. In a case of {"*",
            // document}, the controller's chart takes place 0 and the document becomes app1.xml,
            // the name the expected errors give.
            appended.push_back(dir + "/app" + std::to_string(appended.size()) + ".xml");
            std::ofstream(appended.back()) << document;
        }
        kop::SMAdapter& sm = m_app->GetSMAdapter();
        try {
            // Start either succeeds or throws; an expected error decides which is right.
            sm.Start(chart, appended, *m_mgr);
            EXPECT_TRUE(c.expected.empty()) << "accepted";
            sm.Stop();
        } catch (const kop::Exception& e) {
            // An empty expected text is found in any message, so the next check is what fails an
            // unexpected refusal.
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_FALSE(c.expected.empty()) << e.what();
        }
    }
    fs::remove_all(dir);
}

TEST_F(ActionMgrTest, TheChartNamesOnlyRegisteredCodeAndEveryCommandIsAnsweredBeforeInit) {
    m_app->Init(*m_mgr);
    m1::fyrctr::RegisterCommandService(*m_app);
    kop::SMAdapter& sm = m_app->GetSMAdapter();
    ASSERT_NO_THROW(sm.Start(std::string(M1_SOURCE_DIR) + "/quor/sm.xml",
                             {std::string(M1_SOURCE_DIR) + "/fyrctr/sm.xml"}, *m_mgr));
    // The chart starts in Off:NotReady, before any Init.
    EXPECT_EQ(sm.GetStatus(), "Off:NotReady");

    // Before Init, the chart rejects each of the nine controller commands and replies with this
    // text.
    const std::string refused = "Request rejected in state NotReady";
    auto info = std::make_shared<telvar::DataInfo>();
    EXPECT_EQ(Ask<FyrCtrEvents::LoadData>(sm, FyrCtrEvents::LoadData::RequestType(info)), refused);
    EXPECT_EQ(Ask<FyrCtrEvents::SaveData>(sm, FyrCtrEvents::SaveData::RequestType(info)), refused);
    EXPECT_EQ(Ask<FyrCtrEvents::StartRec>(
                  sm, FyrCtrEvents::StartRec::RequestType(std::make_shared<telvar::StartRecInfo>())),
              refused);
    EXPECT_EQ(Ask<FyrCtrEvents::StopRec>(sm, FyrCtrEvents::StopRec::RequestType()), refused);
    EXPECT_EQ(Ask<FyrCtrEvents::StartMod>(
                  sm, FyrCtrEvents::StartMod::RequestType(std::make_shared<telvar::StartModInfo>())),
              refused);
    EXPECT_EQ(Ask<FyrCtrEvents::StopMod>(sm, FyrCtrEvents::StopMod::RequestType(std::make_shared<telvar::StopModInfo>())),
              refused);
    EXPECT_EQ(Ask<FyrCtrEvents::SetFigRef>(sm, FyrCtrEvents::SetFigRef::RequestType(std::make_shared<telvar::FigRef>())),
              refused);
    EXPECT_EQ(Ask<FyrCtrEvents::ResetFigRef>(sm, FyrCtrEvents::ResetFigRef::RequestType(std::string("all"))),
              refused);
    EXPECT_EQ(Ask<FyrCtrEvents::SetFigOffset>(
                  sm, FyrCtrEvents::SetFigOffset::RequestType(std::make_shared<telvar::FigOffset>())),
              refused);
    sm.Stop();
}

}  // namespace
