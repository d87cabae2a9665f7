/*
 * Runs the example application end to end. ExampleAppTest configures and initialises it, then runs
 * its event loop on the test thread while a TestThread drives it through StdCmds and AppCmds.
 * Every drive has to end with Exit, or Run never returns. Replies are read through Get, which
 * turns a timeout or an exception into marked text, so a failed check shows what came back. Other
 * tests cover ending signals, refused charts, the command line, configuration reload, list values
 * and the start-up error output of the built program.
 */
#include "exampleApp.hpp"
#include "koprt/testing/testThread.hpp"
#include "koprt/testing/waitFor.hpp"

#include "quor/actionsStd.hpp"
#include "quor/eventsStd.hpp"
#include "koprt/exception.hpp"
#include "quor/stdCmds.hpp"

#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <boost/asio/post.hpp>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Three parent directories above the test data directory; SetUp and the signal test set
// M1_RESOURCE_PATH to it.
const fs::path SOURCE_ROOT = fs::path(M1_TEST_DATA_DIR).parent_path().parent_path().parent_path();

// Waits at most ten seconds. On a timeout it returns "<no reply>". When the future holds an
// exception it returns "<error: " followed by its text, as for a request that ends with a broken
// promise once the loop has stopped.
std::string Get(boost::future<std::string> reply) {
    if (reply.wait_for(boost::chrono::seconds(10)) != boost::future_status::ready) return "<no reply>";
    try {
        return reply.get();
    } catch (const std::exception& e) {
        return std::string("<error: ") + e.what() + ">";
    }
}

using kop::testing::WaitFor;

// The example application on this thread; `drive` runs beside it and must end with Exit.
class ExampleAppTest : public ::testing::Test {
protected:
    // The last argument 1 overwrites any value already in the environment.
    void SetUp() override { setenv("M1_RESOURCE_PATH", SOURCE_ROOT.c_str(), 1); }

    // The order is Config, Init, the two command objects on the adapter, the driver thread, and
    // then Run, which blocks this thread until an Exit arrives. The driver is joined only after
    // Run has returned.
    void RunWith(const std::function<void(kop::StdCmds&, kop::AppCmds&)>& drive) {
        char arg0[] = "quorExampleApp";
        char* argv[] = {arg0, nullptr};
        // The program name alone, so the configuration holds only its defaults.
        ASSERT_TRUE(m_app.Config(1, argv));
        m_app.Init(m_actions);
        kop::StdCmds std(m_app.GetSMAdapter());
        kop::AppCmds cfg(m_app.GetSMAdapter());
        kop::testing::TestThread driver([&] { drive(std, cfg); });
        m_app.Run();
        driver.join();
    }

    // Declared before m_app and m_actions, which take it by reference; members are built in
    // declaration order, so moving this line below them would hand them an unbuilt object.
    example::DataContext m_data;
    quor::app::Application m_app{"example", m_data};
    example::ActionMgr m_actions{m_data};
};

TEST_F(ExampleAppTest, GoesThroughItsStatesRunsActionsActivityAndTimerAndEndsOnExit) {
    auto* activity = static_cast<example::Activity*>(nullptr);
    std::string threadName;
    RunWith([&](kop::StdCmds& std, kop::AppCmds& cfg) {
        // The activity is looked up inside the drive, after Init has run.
        activity = static_cast<example::Activity*>(m_actions.GetActivity("ActivityExample"));
        // Before Init the chart is in NotReady, where Enable is refused.
        EXPECT_EQ(Get(std.GetState()), "Off:NotReady");
        EXPECT_EQ(Get(std.Enable()), "Request rejected in state NotReady");
        EXPECT_EQ(Get(std.Init()), "OK");
        EXPECT_EQ(Get(std.Enable()), "OK");
        EXPECT_EQ(Get(std.GetState()), "On:Operational:Idle");

        // One tick after Enable. The 60 ms sleep spans three 20 ms periods (timer_msec is 20, as
        // read back below), and the count must still be 1 afterwards.
        EXPECT_TRUE(WaitFor([&] { return m_data.m_ticks.load() == 1; }));
        std::this_thread::sleep_for(60ms);  // three timer periods: still one tick
        EXPECT_EQ(m_data.m_ticks.load(), 1);

        // Start is an example event posted straight to the adapter, not through StdCmds; the reply
        // comes from its own request's future.
        kop::tav::Request<std::string, void> start;
        m_app.GetSMAdapter().PostEvent(std::make_shared<const example::Start>(start));
        EXPECT_EQ(Get(start.GetReplyFuture()), "OK");
        EXPECT_EQ(Get(std.GetStatus()), "On:Operational:Running");
        // At least one cycle must have run before the thread's name is read.
        EXPECT_TRUE(WaitFor([&] { return activity->m_cycles.load() > 0; }));
        // Linux thread names take at most 16 bytes with the terminator; "ActivityExample" has 15
        // characters, so it fits whole.
        char name[32] = {};
        pthread_getname_np(activity->GetNativeHandle(), name, sizeof(name));
        threadName = name;

        // A second Start while Running is refused.
        kop::tav::Request<std::string, void> again;
        m_app.GetSMAdapter().PostEvent(std::make_shared<const example::Start>(again));
        EXPECT_EQ(Get(again.GetReplyFuture()), "Request rejected in state Running");

        EXPECT_EQ(Get(std.Stop()), "OK");  // the chart's own Stop: back to Idle, activity stopped
        EXPECT_EQ(Get(std.GetState()), "On:Operational:Idle");
        EXPECT_FALSE(activity->IsRunning());

        EXPECT_EQ(Get(std.GetVersion()), "1.0.0");
        EXPECT_EQ(Get(cfg.GetConfig("cfg/example/timer_msec")), "20");
        // Setting configuration is refused in Idle. It succeeds only after Disable, below.
        EXPECT_EQ(Get(cfg.SetConfig("cfg/example/timer_msec=30")), "Request rejected in state Idle");
        EXPECT_NE(Get(cfg.GetConfig("cfg/no/such/key")).find("<error: "), std::string::npos);
        EXPECT_EQ(Get(std.SetLogLevel({"WARN", "example.probe"})), "OK");
        EXPECT_EQ(log4cplus::Logger::getInstance("example.probe").getLogLevel(), log4cplus::WARN_LOG_LEVEL);
        EXPECT_NE(Get(std.SetLogLevel({"LOUD", ""})).find("Invalid log level <LOUD>"), std::string::npos);

        EXPECT_EQ(Get(std.Disable()), "OK");
        // "abc" is not an int and 1e+20 lies beyond int's range. Both are refused with a reply
        // that names the key and its type, and the value stays 20.
        for (const char* refused : {"cfg/example/timer_msec=abc", "cfg/example/timer_msec=1e+20"}) {
            EXPECT_NE(Get(cfg.SetConfig(refused)).find("cfg/example/timer_msec of type int"), std::string::npos)
                << refused;
        }
        EXPECT_EQ(Get(cfg.GetConfig("cfg/example/timer_msec")), "20");
        EXPECT_EQ(Get(cfg.SetConfig("cfg/example/timer_msec=30")), "OK");
        EXPECT_EQ(Get(cfg.GetConfig("cfg/example/timer_msec")), "30");
        EXPECT_EQ(Get(std.Exit()), "OK");
    });
    // Checked after Run has returned and the driver has been joined. CPU and priority are -1, as
    // with the defaults, and the activity ran once for the one accepted Start. Reload and database
    // update each happened exactly once over the whole run.
    EXPECT_EQ(threadName, "ActivityExample");
    EXPECT_EQ(activity->GetCPU(), -1);
    EXPECT_EQ(activity->GetPriority(), -1);
    EXPECT_EQ(activity->m_runs.load(), 1);
    EXPECT_EQ(m_data.m_reloads.load(), 1);
    EXPECT_EQ(m_data.m_update_db_calls.load(), 1);
    // After the loop has ended nothing answers: the request ends with a broken promise.
    kop::StdCmds late(m_app.GetSMAdapter());
    EXPECT_NE(Get(late.GetState()).find("<error: "), std::string::npos);
}

// Loggers live as long as the process: requests make a bounded number of
// them, with short names; existing loggers are always set.
TEST_F(ExampleAppTest, SetLogLevelMakesABoundedNumberOfLoggersWithShortNames) {
    RunWith([&](kop::StdCmds& std, kop::AppCmds&) {
        // Loggers outlive the test, so the process id keeps these names apart from those of
        // earlier runs in the same process.
        const std::string prefix = "example.bound" + std::to_string(getpid()) + ".";
        // One character over the limit on new logger names.
        const std::string name(kop::ActionsStd::MAX_NEW_LOGGER_NAME + 1, 'n');
        // One the program made itself, whatever its name.
        const std::string own = prefix + std::string(300, 'o');
        // Made directly, so it exists before any request. Its 300-character name is beyond the
        // limit for new loggers, yet a request may still set it.
        log4cplus::Logger::getInstance(own);
        const struct {
            const char* what;
            kop::LogInfo info;
            std::string answer;  // what the answer holds
        } cases[] = {
            {"a name too long", {"WARN", name}, "a new logger's name has at most 200 characters"},
            {"a name too long, cut in the answer", {"WARN", std::string(100000, 'n')}, "(100000 bytes)"},
            {"a level too long, cut in the answer", {std::string(100000, 'L'), own}, "(100000 bytes)"},
            {"an existing logger with a long name", {"ERROR", own}, "OK"},
            {"the root logger", {"INFO", ""}, "OK"},
        };
        // Every answer stays under 1000 bytes, even for a 100000-byte name or level. A failing
        // answer is printed up to 500 bytes.
        for (const auto& c : cases) {
            const std::string answer = Get(std.SetLogLevel(c.info));
            EXPECT_NE(answer.find(c.answer), std::string::npos) << c.what << ": " << answer.substr(0, 500);
            EXPECT_LT(answer.size(), 1000U) << c.what;
        }
        // A refused name leaves no logger behind.
        EXPECT_FALSE(log4cplus::Logger::exists(name));
        // Up to MAX_NEW_LOGGERS new loggers are accepted; the refusal text below shows the limit
        // is 64.
        for (int i = 0; i < kop::ActionsStd::MAX_NEW_LOGGERS; ++i) {
            ASSERT_EQ(Get(std.SetLogLevel({"WARN", prefix + std::to_string(i)})), "OK") << i;
        }
        // One beyond the limit is refused and is not created.
        const std::string refused = Get(std.SetLogLevel({"WARN", prefix + "more"}));
        EXPECT_NE(refused.find("made 64 loggers already"), std::string::npos) << refused;
        EXPECT_FALSE(log4cplus::Logger::exists(prefix + "more"));
        // Those it made, and the program's own, can still be set.
        EXPECT_EQ(Get(std.SetLogLevel({"ERROR", prefix + "0"})), "OK");
        EXPECT_EQ(log4cplus::Logger::getInstance(prefix + "0").getLogLevel(), log4cplus::ERROR_LOG_LEVEL);
        EXPECT_EQ(Get(std.SetLogLevel({"WARN", own})), "OK");
        EXPECT_EQ(Get(std.Exit()), "OK");
    });
}

TEST_F(ExampleAppTest, ConcurrencyEventsFromManyThreadsAreAllHandledInOrderOnTheMainThread) {
    // 4 senders times 250 events each makes 1000 Count events.
    constexpr int kSenders = 4;
    constexpr int kEach = 250;
    RunWith([&](kop::StdCmds& std, kop::AppCmds&) {
        std::vector<kop::testing::TestThread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&, s] {
                for (int i = 0; i < kEach; ++i) m_app.GetSMAdapter().PostEvent(std::make_shared<example::Count>(s, i));
            });
        }
        // All senders are joined before Exit is sent, so every Count is posted ahead of the Exit.
        for (auto& t : senders) t.join();
        EXPECT_EQ(Get(std.Exit()), "OK");
    });
    // All 1000 events were handled before the loop ended.
    ASSERT_EQ(m_data.m_counted.size(), static_cast<size_t>(kSenders * kEach));
    std::vector<int> next(kSenders, 0);
    // For each sender the sequence numbers arrive as 0, 1, 2 and so on; the interleaving between
    // senders is not checked.
    for (const auto& [sender, sequence] : m_data.m_counted) EXPECT_EQ(sequence, next[sender]++);
    // Every handler ran on this thread, the one that called Run.
    for (const auto& id : m_data.m_counted_on) ASSERT_EQ(id, std::this_thread::get_id());
}

TEST_F(ExampleAppTest, ExitBeforeRunEndsTheLoopAtOnceAndRunCanFollow) {
    char arg0[] = "quorExampleApp";
    char* argv[] = {arg0, nullptr};
    ASSERT_TRUE(m_app.Config(1, argv));
    m_app.Init(m_actions);
    // The Exit is given while no loop is running; it must still end the next Run.
    m_app.Exit();  // e.g. from another thread before the loop is up
    // Run goes on another thread so that a lost Exit shows up as a timeout, not as a hung test.
    auto run = std::async(std::launch::async, [&] { m_app.Run(); });
    if (run.wait_for(kop::testing::Scaled(5s)) != std::future_status::ready) {
        ADD_FAILURE() << "an Exit given before Run was lost";
        while (run.wait_for(10ms) != std::future_status::ready) m_app.Exit();
    }
    // Rethrows anything Run threw.
    run.get();

    // The Exit was used up: the next Run serves until its own Exit.
    example::ActionMgr second{m_data};
    m_app.Init(second);
    kop::StdCmds std(m_app.GetSMAdapter());
    kop::testing::TestThread driver([&] {
        // After a Run has ended, requests are refused until the next Run has
        // started its chart: ask again until it answers.
        std::string state;
        // At most 500 tries at 10 ms each, about five seconds.
        for (int i = 0; i < 500; ++i) {
            state = Get(std.GetState());
            // rfind with position 0 tests for a prefix: the loop stops at the first reply that
            // does not start with "<error".
            if (state.rfind("<error", 0) != 0) break;
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(state, "Off:NotReady");
        EXPECT_EQ(Get(std.Exit()), "OK");
    });
    m_app.Run();
    driver.join();
}

// Every signal whose default action would end the process ends the loop
// instead, and the end names it.
TEST(ApplicationSignals, EveryEndingSignalEndsTheLoopAndIsNamed) {
    setenv("M1_RESOURCE_PATH", SOURCE_ROOT.c_str(), 1);
    const struct {
        int number;
        const char* cause;
    } named[] = {
        {SIGTERM, "signal SIGTERM"}, {SIGUSR2, "signal SIGUSR2"}, {SIGALRM, "signal SIGALRM"},
        {SIGIO, "signal SIGIO"},     {SIGXCPU, "signal SIGXCPU"}, {SIGRTMIN + 3, "signal SIGRTMIN+3"},
    };
    // Each entry pairs a signal number with its name.
    const std::vector<kop::EndingSignal>& endings = kop::EndingSignals();
    const auto find = [&](int number) {
        return std::find_if(endings.begin(), endings.end(),
                            [&](const kop::EndingSignal& e) { return e.number == number; });
    };
    for (const auto& n : named) {
        const auto found = find(n.number);
        ASSERT_NE(found, endings.end()) << n.cause;
        // The stored name lacks the "signal " prefix that the end cause adds.
        EXPECT_EQ("signal " + found->name, n.cause);
    }
    // Faults must still end the process with a core; failed writes are ignored.
    for (const int kept : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGPIPE, SIGXFSZ}) {
        EXPECT_EQ(find(kept), endings.end()) << kept;
    }
    // Each signal gets a fresh application, so an end cause from one signal cannot carry over to
    // the next.
    for (const kop::EndingSignal& ending : endings) {
        SCOPED_TRACE(ending.name);
        example::DataContext data;
        quor::app::Application app{"example", data};
        example::ActionMgr actions{data};
        char arg0[] = "quorExampleApp";
        char* argv[] = {arg0, nullptr};
        ASSERT_TRUE(app.Config(1, argv));
        app.Init(actions);
        // Handled inside the loop, so once the signals are caught.
        boost::asio::post(app.GetIoContext(), [&] { ::kill(::getpid(), ending.number); });
        app.Run();
        // Run returned normally, and the cause names the signal.
        EXPECT_EQ(app.GetEndCause(), "signal " + ending.name);
    }
}

TEST_F(ExampleAppTest, RefusesAChartThatNamesAMissingActionOrTargetOrIsNotXml) {
    // The process id keeps the directory apart from those of other runs.
    const fs::path dir = fs::temp_directory_path() / ("quor_charts_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const struct {
        const char* body;
        const char* expected;
    } cases[] = {
        {"<scxml><state id=\"Idle\">\n<onentry><action name=\"ActionsExample.Nope\"/></onentry></state></scxml>",
         "bad.xml:2: action \"ActionsExample.Nope\" is not registered"},
        {"<scxml><state id=\"Idle\">\n<transition event=\"E\" target=\"Nowhere\"/></state></scxml>",
         "bad.xml:2: transition target \"Nowhere\" does not exist"},
        {"<scxml><state id=\"Idle\">\n<state></scxml>", "bad.xml:2: not well-formed XML"},
    };
    char arg0[] = "quorExampleApp";
    char* argv[] = {arg0, nullptr};
    ASSERT_TRUE(m_app.Config(1, argv));
    m_app.Init(m_actions);
    for (const auto& c : cases) {
        std::ofstream((dir / "bad.xml").string()) << c.body;
        // Set after Init; each Run below loads the chart named here.
        m_data.m_config.SetParam<std::string>("cfg/sm_scxml_append", (dir / "bad.xml").string());
        try {
            m_app.Run();
            ADD_FAILURE() << "accepted " << c.body;
        } catch (const kop::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    // A chart file that does not exist is refused too.
    m_data.m_config.SetParam<std::string>("cfg/sm_scxml_append", "no/such/chart.xml");
    EXPECT_THROW(m_app.Run(), kop::Exception);
    fs::remove_all(dir);
}

TEST(ApplicationCommandLine, HelpAndVersionDeclineBadInputThrowsLevelApplies) {
    const struct {
        std::vector<std::string> args;
        // The meaning of each expected value is given beside it.
        int expected;  // 1 start, 0 decline, -1 throw
    } cases[] = {
        {{"-h"}, 0},
        {{"--version"}, 0},
        {{"--bogus"}, -1},
        {{"-c"}, -1},
        {{"-c", "/no/such/config.yaml"}, -1},
        {{"-l", "LOUD"}, -1},
        {{"-l", "DEBUG"}, 1},
    };
    for (const auto& c : cases) {
        example::DataContext data;
        quor::app::Application app("example", data);
        std::vector<std::string> args{"quorExampleApp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Stays -1 when Config throws.
        int result = -1;
        try {
            // true means the program starts, false that it declines to, as -h and --version do.
            result = app.Config(static_cast<int>(args.size()), argv.data()) ? 1 : 0;
        } catch (const kop::Exception&) {
        }
        EXPECT_EQ(result, c.expected) << args[1];
        // Only the "-l DEBUG" case gets this far; the level from the command line is stored in the
        // configuration.
        if (result == 1) {
            EXPECT_EQ(data.m_config.GetParam<std::string>("cfg/log_level"), "DEBUG");
        }
    }
    // The root logger is set back to INFO so later tests start from it.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::INFO_LOG_LEVEL);
}

// A reload layers the values as the start did: the defaults, the document,
// the command line; values set since and keys the document dropped do not
// outlive it.
TEST(ApplicationCommandLine, ReloadLayersDefaultsDocumentAndCommandLineAsTheStart) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("reload_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string document = (dir / "example.yaml").string();
    std::ofstream(document) << "cfg:\n  log_level: WARN\n  example:\n    timer_msec: 7\n";
    example::DataContext data;
    quor::app::Application app("example", data);
    char arg0[] = "quorExampleApp", c[] = "-c", l[] = "-l", level[] = "DEBUG";
    std::string file = document;
    char* argv[] = {arg0, c, file.data(), l, level, nullptr};
    // argc 5 counts every argument except the terminating null.
    ASSERT_TRUE(app.Config(5, argv));
    EXPECT_EQ(data.m_config.GetParam<int>("cfg/example/timer_msec"), 7);
    // A value set after the start, which the reload must not keep.
    data.m_config.SetParamFromText("cfg/example/priority", "5");
    // The document no longer holds timer_msec.
    std::ofstream(document) << "cfg:\n  log_level: WARN\n";
    data.ReloadConfig();
    // Back to the default 20, because the document dropped the key.
    EXPECT_EQ(data.m_config.GetParam<int>("cfg/example/timer_msec"), 20);
    // The value set in between is gone; -1 is the default.
    EXPECT_EQ(data.m_config.GetParam<int>("cfg/example/priority"), -1);
    // The command line's DEBUG still beats the document's WARN.
    EXPECT_EQ(data.m_config.GetParam<std::string>("cfg/log_level"), "DEBUG");
    // The reload still knows which file it read.
    EXPECT_EQ(data.m_config.GetParam<std::string>("cfg/filename"), document);
    // The next reload reads the same document again.
    std::ofstream(document) << "cfg:\n  example:\n    timer_msec: 9\n";
    data.ReloadConfig();
    EXPECT_EQ(data.m_config.GetParam<int>("cfg/example/timer_msec"), 9);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::INFO_LOG_LEVEL);
    fs::remove_all(dir);
}

}  // namespace

namespace {

TEST(ApplicationConfig, ListElementsByIndex) {
    example::Config config;
    // The list is split on spaces, and the double space does not make an empty element.
    config.AddParam<std::string>("cfg/edc/workers/cpu", "3 5  x");
    EXPECT_EQ(config.GetValueFromList("cfg/edc/workers/cpu", 0), 3);
    EXPECT_EQ(config.GetValueFromList("cfg/edc/workers/cpu", 1), 5);
    // Index 2 is "x", which is not a number; 3 lies past the end; -1 is negative. Each one throws.
    for (int bad : {2, 3, -1}) EXPECT_THROW(config.GetValueFromList("cfg/edc/workers/cpu", bad), kop::Exception) << bad;
}

}  // namespace

namespace {

// Runs the example program with its arguments; its output and error output.
std::string RunProgram(const std::string& args) {
    // Error output is merged into the output.
    const std::string command = std::string(M1_BINARY_DIR) + "/quorbase/quorExampleApp " + args + " 2>&1";
    std::string output;
    // If popen fails, the output stays empty.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        // Reads until fread returns 0.
        for (std::size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// A start-up error is reported in one ERROR line, and control bytes it quotes
// from a file are escaped.
TEST(ExampleAppProgram, StartUpErrorIsOneLineWithControlBytesEscaped) {
    const fs::path dir = fs::temp_directory_path() / ("quor_start_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The value holds an escape byte and a bell byte.
    std::ofstream(dir / "bad.yaml") << "cfg:\n  example:\n    timer_msec: \"\x1b[31mred\x07\"\n";
    const struct {
        std::string args;
        std::string quoted;
    } cases[] = {
        {"-c " + (dir / "bad.yaml").string(), "\"\\x1b[31mred\\x07\""},
        {"-c " + (dir / "missing.yaml").string(), "missing.yaml"},
    };
    for (const auto& c : cases) {
        const std::string output = RunProgram(c.args);
        std::size_t errors = 0;
        // Counts every occurrence of "ERROR" in the output.
        for (std::size_t at = output.find("ERROR"); at != std::string::npos; at = output.find("ERROR", at + 1)) ++errors;
        EXPECT_EQ(errors, 1u) << output;
        EXPECT_NE(output.find(c.quoted), std::string::npos) << output;
        // No raw escape or bell byte may reach the output.
        EXPECT_EQ(output.find_first_of("\x1b\x07"), std::string::npos) << output;
    }
    fs::remove_all(dir);
}

}  // namespace
