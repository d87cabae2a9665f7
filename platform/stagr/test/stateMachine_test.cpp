/*
 * Tests the chart parser and loader and the StateMachine that runs a parsed chart. The fixture
 * registers TraceAction and TraceActivity objects by name, and each of them appends to the shared
 * m_trace, so a test checks the order of entries, exits, actions and activity starts by comparing
 * that vector. Make builds a machine whose lookups return these objects or nullptr. Most tests run
 * CHART, whose Off and On each hold nested states; others write files to a temporary directory for
 * Chart::Load, or build charts in code to check error messages with their file and line.
 */
#include "stagr/stateMachine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

namespace {

using stagr::Chart;
using stagr::ChartError;
using stagr::StateMachine;

// The programs read their charts through the framework's file checks; here a
// plain read does.
std::string ReadChart(const std::string& file) {
    // Opened in binary mode so the bytes reach the parser unchanged; a file that cannot be opened
    // raises ChartError, which the test of a nonexistent path expects from Chart::Load.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ChartError(file + ": cannot open the state chart");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Appends "<id>" to a shared trace and can raise an event from inside itself.
class TraceAction : public stagr::Action {
public:
    TraceAction(const std::string& id, std::vector<std::string>& trace) : stagr::Action(id), m_trace(trace) {}
    // Records the action id, suffixed with "@" and the event name while an event is being handled;
    // Stop clears the last event, so an exit action run by Stop records only its id. raise runs
    // before the throw, so one action can both queue an event and fail.
    void execute(stagr::Context* context) override {
        const stagr::Event* e = context->getLastEvent();
        m_trace.push_back(getId() + (e ? "@" + e->getName() : ""));
        if (raise) raise();
        if (fail) throw std::runtime_error("failing on purpose");
    }
    // Set by a test to call ProcessEvent from inside the action.
    std::function<void()> raise;
    bool fail = false;

private:
    // Refers to the fixture's m_trace, which outlives every machine that a test makes.
    std::vector<std::string>& m_trace;
};

class TraceActivity : public stagr::Activity {
public:
    TraceActivity(const std::string& id, std::vector<std::string>& trace) : stagr::Activity(id), m_trace(trace) {}
    // Records "start <id>" and "stop <id>", so activity order appears in the same trace as the
    // actions.
    void start(stagr::Context*) override { m_trace.push_back("start " + getId()); }
    void stop(stagr::Context*) override { m_trace.push_back("stop " + getId()); }

private:
    std::vector<std::string>& m_trace;
};

// Off starts in NotReady and carries Std.Exit for both of its children; On has entry and exit
// actions around Operational, which runs the Loop activity and has a targeted, a targetless and a
// self transition; Gone is final.
const char* const CHART = R"(<?xml version="1.0"?>
<scxml xmlns="http://www.w3.org/2005/07/scxml" version="1.0" initial="Off">
  <state id="Off" initial="NotReady">
    <state id="NotReady">
      <transition event="Std.Init" target="Ready"><action name="A.Init"/></transition>
    </state>
    <state id="Ready">
      <transition event="Std.Enable" target="Operational"/>
    </state>
    <transition event="Std.Exit" target="Gone"/>
  </state>
  <state id="On">
    <onentry><action name="A.OnEntry"/></onentry>
    <onexit><action name="A.OnExit"/></onexit>
    <state id="Operational">
      <invoke src="Loop"/>
      <onexit><action name="A.OpExit"/></onexit>
      <transition event="Std.Disable" target="Ready"/>
      <transition event="Std.Ping"><action name="A.Ping"/></transition>
      <transition event="App" target="Operational"/>
    </state>
  </state>
  <final id="Gone"/>
</scxml>
)";

class StateMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every action and activity name that CHART uses must be registered here, or the
        // StateMachine constructor throws.
        for (const char* name : {"A.Init", "A.OnEntry", "A.OnExit", "A.OpExit", "A.Ping"})
            m_actions[name] = std::make_unique<TraceAction>(name, m_trace);
        m_activities["Loop"] = std::make_unique<TraceActivity>("Loop", m_trace);
    }

    // The machine keeps raw pointers into m_actions and m_activities; each test holds it in a
    // local, which is destroyed before the fixture's maps.
    std::unique_ptr<StateMachine> Make(const Chart& chart) {
        return std::make_unique<StateMachine>(
            chart,
            [this](const std::string& n) -> stagr::Action* {
                // Unknown names return nullptr, which the constructor reports as not registered.
                auto it = m_actions.find(n);
                return it == m_actions.end() ? nullptr : it->second.get();
            },
            [this](const std::string& n) -> stagr::Activity* {
                auto it = m_activities.find(n);
                return it == m_activities.end() ? nullptr : it->second.get();
            });
    }

    // Events are shared pointers because ProcessEvent may keep them queued after the call that
    // raised them.
    static std::shared_ptr<const stagr::Event> Ev(const std::string& name) {
        return std::make_shared<stagr::Event>(name);
    }

    // Shared by every TraceAction and TraceActivity of the fixture, in the order they ran.
    std::vector<std::string> m_trace;
    std::map<std::string, std::unique_ptr<TraceAction>> m_actions;
    std::map<std::string, std::unique_ptr<TraceActivity>> m_activities;
};

TEST_F(StateMachineTest, WalksNestedStatesWithActionsAndActivitiesInOrder) {
    auto sm = Make(Chart::Parse(CHART, "sm.xml"));
    std::vector<std::pair<std::string, std::string>> rejected;
    sm->SetUnhandledHandler([&](const stagr::Event& e, const std::string& s) { rejected.emplace_back(e.getName(), s); });
    sm->Start();
    EXPECT_EQ(sm->Status(), "Off:NotReady");

    sm->ProcessEvent(Ev("Std.Enable"));  // not accepted in NotReady
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0], std::make_pair(std::string("Std.Enable"), std::string("NotReady")));

    // Std.Init runs A.Init and moves to Ready; Std.Enable from Ready climbs to the root, exits
    // Ready and Off, which have no exit actions, then enters On (A.OnEntry) and Operational (start
    // Loop).
    sm->ProcessEvent(Ev("Std.Init"));
    sm->ProcessEvent(Ev("Std.Enable"));
    EXPECT_EQ(sm->Status(), "On:Operational");
    EXPECT_EQ(m_trace, (std::vector<std::string>{"A.Init@Std.Init", "A.OnEntry@Std.Enable", "start Loop"}));

    m_trace.clear();
    sm->ProcessEvent(Ev("Std.Ping"));        // targetless: no exit, no entry
    sm->ProcessEvent(Ev("App.Reload.Now"));  // descriptor "App" matches; self-transition re-enters
    // The self-transition's domain is On, so only Operational exits and re-enters, giving its exit
    // action, stop Loop and start Loop; On's actions do not run.
    EXPECT_EQ(m_trace, (std::vector<std::string>{"A.Ping@Std.Ping", "A.OpExit@App.Reload.Now", "stop Loop",
                                               "start Loop"}));

    m_trace.clear();
    sm->ProcessEvent(Ev("Std.Disable"));
    EXPECT_EQ(sm->Status(), "Off:Ready");
    EXPECT_EQ(sm->ActiveState(), "Ready");
    // Ready lies in Off, so the domain climbs to the root: Operational exits (A.OpExit, stop
    // Loop), then On (A.OnExit); Off and Ready have no entry actions.
    EXPECT_EQ(m_trace, (std::vector<std::string>{"A.OpExit@Std.Disable", "stop Loop", "A.OnExit@Std.Disable"}));

    sm->ProcessEvent(Ev("Std.Exit"));  // taken by the enclosing state
    // Gone is a top-level final state, so the status holds its id alone; the unhandled count is
    // unchanged.
    EXPECT_EQ(sm->Status(), "Gone");
    EXPECT_EQ(rejected.size(), 1u);
}

TEST_F(StateMachineTest, EventsRaisedByActionsFollowTheCurrentOneAndFailuresDoNotStopTheChart) {
    auto sm = Make(Chart::Parse(CHART, "sm.xml"));
    sm->Start();
    // The raised Std.Enable arrives while Std.Init is being handled, so it is queued; the throw
    // from A.Init is logged, and the transition to Ready still completes.
    m_actions["A.Init"]->raise = [&] { sm->ProcessEvent(Ev("Std.Enable")); };
    m_actions["A.Init"]->fail = true;
    sm->ProcessEvent(Ev("Std.Init"));
    // The Enable raised inside Init's action runs once Init has reached Ready.
    EXPECT_EQ(sm->Status(), "On:Operational");
    sm->Stop();
    // Stop exits Operational and then On with no last event, so A.OnExit is recorded without a
    // suffix; with nothing active, the status is empty.
    EXPECT_EQ(m_trace.back(), "A.OnExit");
    EXPECT_EQ(sm->Status(), "");
}

// The check sees only events that a transition would take; a refusal leaves
// the chart as it was, without an exit, an action or an entry.
TEST_F(StateMachineTest, ATransitionCheckThatRefusesLeavesTheChartAsItWas) {
    auto sm = Make(Chart::Parse(CHART, "sm.xml"));
    std::vector<std::string> checked;
    bool admit = false;
    sm->SetTransitionCheck([&](const stagr::Event& e) {
        checked.push_back(e.getName());
        return admit;
    });
    std::vector<std::string> rejected;
    sm->SetUnhandledHandler([&](const stagr::Event& e, const std::string&) { rejected.push_back(e.getName()); });
    sm->Start();
    sm->ProcessEvent(Ev("Std.Enable"));  // not accepted in NotReady: not checked
    EXPECT_TRUE(checked.empty());
    EXPECT_EQ(rejected, std::vector<std::string>{"Std.Enable"});
    admit = true;
    // Admitted, Std.Init moves to Ready; the trace is then cleared, so only the refused Enable and
    // the admitted Enable remain to check.
    sm->ProcessEvent(Ev("Std.Init"));
    m_trace.clear();
    admit = false;
    sm->ProcessEvent(Ev("Std.Enable"));
    // The refused Enable kept Ready: no exit of Off, no A.OnEntry and no activity start.
    EXPECT_EQ(sm->Status(), "Off:Ready");
    EXPECT_TRUE(m_trace.empty());
    admit = true;
    sm->ProcessEvent(Ev("Std.Enable"));
    EXPECT_EQ(sm->Status(), "On:Operational");
    EXPECT_EQ(m_trace, (std::vector<std::string>{"A.OnEntry@Std.Enable", "start Loop"}));
    // The check saw Std.Init and both Std.Enable attempts, but never the Enable that was rejected
    // first.
    EXPECT_EQ(checked, (std::vector<std::string>{"Std.Init", "Std.Enable", "Std.Enable"}));
    EXPECT_EQ(rejected.size(), 1u);
}

TEST_F(StateMachineTest, AppendedDocumentsExtendExistingStates) {
    // A directory named after the process id keeps runs in separate processes apart.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("stagr_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "base.xml") << CHART;
    // The appended document names the existing Operational, so Idle and Busy become its children;
    // Extra is a new state that the chart never enters.
    std::ofstream(dir / "app.xml") << R"(<scxml>
  <state id="Operational">
    <state id="Idle"><transition event="App.Go" target="Busy"/></state>
    <state id="Busy"/>
  </state>
  <state id="Extra"/>
</scxml>)";
    auto sm = Make(Chart::Load((dir / "base.xml").string(), {(dir / "app.xml").string()}, ReadChart));
    // The directory is removed before the machine runs, so the test relies on Load having read
    // both files by the time it returns.
    std::filesystem::remove_all(dir);
    sm->Start();
    sm->ProcessEvent(Ev("Std.Init"));
    sm->ProcessEvent(Ev("Std.Enable"));
    // Entering Operational now continues into Idle, so the path has three levels.
    EXPECT_EQ(sm->Status(), "On:Operational:Idle");
    sm->ProcessEvent(Ev("App.Go"));
    EXPECT_EQ(sm->Status(), "On:Operational:Busy");
    EXPECT_TRUE(sm->IsActive("Operational"));
    EXPECT_FALSE(sm->IsActive("Extra"));
}

TEST_F(StateMachineTest, RefusesBrokenChartsSayingWhatAndWhere) {
    const std::string head = "<scxml initial=\"S\">\n<state id=\"S\">\n";
    const struct {
        std::string body;
        std::string expected;
    } cases[] = {
        {"<transition event=\"E\" target=\"Nowhere\"/>\n</state></scxml>",
         "c.xml:3: transition target \"Nowhere\" does not exist"},
        {"<onentry><action name=\"G.Missing\"/></onentry>\n</state></scxml>",
         "c.xml:3: action \"G.Missing\" is not registered"},
        {"<transition event=\"E\"><action name=\"G.Gone\"/></transition></state></scxml>",
         "c.xml:3: action \"G.Gone\" is not registered"},
        {"<invoke src=\"NoSuchActivity\"/></state></scxml>", "c.xml:3: activity \"NoSuchActivity\" is not registered"},
        {"<state id=\"S\"/></state></scxml>", "c.xml:3: duplicate state id \"S\""},
        {"<parallel id=\"P\"/></state></scxml>", "c.xml:3: unsupported element <parallel>"},
        {"<transition event=\"E\" cond=\"x\"/></state></scxml>", "c.xml:3: transition conditions"},
        {"<transition event=\"E\"\n</state></scxml>", "c.xml:4: not well-formed XML"},
        {"</state>", "not well-formed XML"},
        {"</state></scxml>\n<scxml/>", "c.xml:4: a second root element <scxml>"},
        {std::string("<state id=\"A") + '\0' + "B\"/></state></scxml>", "c.xml:3: a NUL byte"},
        {"<state id=\"\xff\"/></state></scxml>", "c.xml:3: a byte that is not UTF-8"},
        {"<state id=\"\xed\xa0\x80\"/></state></scxml>", "c.xml:3: a byte that is not UTF-8"},
        {"<state id=\"T\" intial=\"X\"/></state></scxml>", "c.xml:3: <state> has an unknown attribute \"intial\""},
        {"<transition event=\"E\" targt=\"S\"/></state></scxml>", "c.xml:3: <transition> has an unknown attribute"},
        {"<final id=\"F\"><state id=\"G\"/></final></state></scxml>", "c.xml:3: <state> inside the final state \"F\""},
        {"<final id=\"F\"><onentry/></final></state></scxml>", "c.xml:3: <onentry> inside the final state \"F\""},
        {"<initial><transition target=\"A\"/></initial>\n<initial><transition target=\"A\"/></initial>"
         "<state id=\"A\"/></state></scxml>",
         "c.xml:4: a second initial state for \"S\" (first at c.xml:3)"},
        {"<invoke src=\"Loop\"/>\n<invoke src=\"Loop\"/></state></scxml>",
         "c.xml:4: activity \"Loop\" invoked twice in one state (first at c.xml:3)"},
        // A target written but empty never leaves the state.
        {"<transition event=\"E\" target=\"\"/></state></scxml>", "c.xml:3: transition with an empty target"},
        {"<transition event=\"E\" target=\"  \"/></state></scxml>", "c.xml:3: transition with an empty target"},
        // A chart that starts in a final state, at the top or further in.
        {"<final id=\"Done\"/>\n</state></scxml>", "c.xml:3: the chart starts in the final state \"Done\""},
    };
    for (const auto& c : cases) {
        try {
            // Make runs as well, so names that parse but are not registered fail in the
            // StateMachine constructor with the same location format.
            Make(Chart::Parse(head + c.body, "c.xml"));
            ADD_FAILURE() << "accepted: " << c.body;
        } catch (const ChartError& e) {
            // Only a substring is required, so an expectation can leave out the rest of a message.
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    // The root's initial names a state that does not exist; Parse is called here without a file
    // name.
    EXPECT_THROW(Chart::Parse("<scxml initial=\"X\"><state id=\"S\"/></scxml>"), ChartError);
    try {
        Chart::Parse("<scxml initial=\"F\">\n<state id=\"S\"/>\n<final id=\"F\"/></scxml>", "f.xml");
        ADD_FAILURE() << "accepted a chart starting in its final state";
    } catch (const ChartError& e) {
        EXPECT_EQ(std::string(e.what()), "f.xml:3: the chart starts in the final state \"F\"");
    }
    // A path that cannot be opened surfaces as ChartError through ReadChart.
    EXPECT_THROW(Chart::Load("/nonexistent/sm.xml", {}, ReadChart), ChartError);
}

TEST_F(StateMachineTest, AppendedDocumentsAddNothingToAFinalStateNorASecondInitial) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("stagr_f_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "base.xml") << CHART;
    // The base is CHART, where Gone is final and Off already starts in NotReady; each case
    // rewrites app.xml with the offending state on its second line.
    const struct {
        std::string appended;
        std::string expected;
    } cases[] = {
        {"<scxml>\n<state id=\"Gone\"><state id=\"X\"/></state></scxml>", "app.xml:2: \"Gone\" is a final state"},
        {"<scxml>\n<state id=\"Off\" initial=\"Ready\"/></scxml>", "app.xml:2: a second initial state for \"Off\""},
    };
    for (const auto& c : cases) {
        std::ofstream(dir / "app.xml") << c.appended;
        try {
            Chart::Load((dir / "base.xml").string(), {(dir / "app.xml").string()}, ReadChart);
            ADD_FAILURE() << "accepted: " << c.appended;
        } catch (const ChartError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    std::filesystem::remove_all(dir);
}

// Many states, as many as a generated chart may hold, load and run.
TEST_F(StateMachineTest, WideChartsLoad) {
    std::string text = "<scxml initial=\"S0\">\n";
    constexpr int kStates = 16000;
    // Each state Si goes to S(i+1) mod kStates on Next, so S15999 wraps to S0; one Next from the
    // starting S0 ends in S1.
    for (int i = 0; i < kStates; ++i) {
        text += "<state id=\"S" + std::to_string(i) + "\"><transition event=\"Next\" target=\"S" +
                std::to_string((i + 1) % kStates) + "\"/></state>\n";
    }
    auto sm = Make(Chart::Parse(text + "</scxml>", "wide.xml"));
    sm->Start();
    sm->ProcessEvent(Ev("Next"));
    EXPECT_EQ(sm->ActiveState(), "S1");
}

// A hostile chart of thousands of nested states is refused where the nesting
// goes too deep; one as deep as allowed loads and runs.
TEST_F(StateMachineTest, RefusesChartsNestedTooDeep) {
    const auto nested = [](int levels) {
        std::string text = "<scxml>\n";
        for (int i = 0; i < levels; ++i) text += "<state id=\"S" + std::to_string(i) + "\">\n";
        for (int i = 0; i < levels; ++i) text += "</state>";
        return text + "</scxml>";
    };
    try {
        Chart::Parse(nested(8000), "deep.xml");
        ADD_FAILURE() << "accepted 8000 nested states";
    } catch (const ChartError& e) {
        EXPECT_EQ(std::string(e.what()), "deep.xml:66: states nested deeper than 64 levels");
    }
    auto sm = Make(Chart::Parse(nested(64), "deep.xml"));
    sm->Start();
    // No initial attribute is written, yet Start descends through all 64 levels to the innermost
    // S63.
    EXPECT_EQ(sm->ActiveState(), "S63");
}

TEST(EventDescriptor, MatchesByNameTokens) {
    const struct {
        const char* descriptor;
        const char* name;
        bool match;
    } cases[] = {
        {"Std.Init", "Std.Init", true}, {"Std", "Std.Init", true},      {"Std.*", "Std.Init", true},
        {"*", "Anything", true},        {"Std.In", "Std.Init", false}, {"Std.Init", "Std", false},
    };
    // Descriptors match whole dot-separated tokens from the start of the name: "Std" and "Std.*"
    // match "Std.Init", and "*" matches anything, while the partial token "Std.In" and a
    // descriptor longer than the name do not.
    for (const auto& c : cases) EXPECT_EQ(stagr::MatchesDescriptor(c.descriptor, c.name), c.match) << c.descriptor;
}

}  // namespace
