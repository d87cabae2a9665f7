// The program m1FyrEst as an operator runs it: its own process, fake peers,
// a private online database, a subscriber of the state variable in another
// process, and commands sent with m1quorSend.
#include "m1/fyrest/testing/fakePeer.hpp"
#include "bex/testing/ddsDomain.hpp"
#include "koprt/testing/fileWatch.hpp"
#include "koprt/testing/freePort.hpp"
#include "koprt/testing/normalEnds.hpp"
#include "koprt/testing/threadList.hpp"
#include "koprt/testing/waitFor.hpp"
#include "tav/testing/redisTest.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using m1::fyrest::testing::FakePeer;

const std::string BIN = M1_BINARY_DIR;
const std::string SRC = M1_SOURCE_DIR;

// Within 20 s, scaled; a look may be a request or a connection: one every 20 ms.
template <class Condition>
bool WaitFor(Condition&& condition) {
    return kop::testing::WaitFor(condition, 20s, 20ms);
}

using kop::testing::FreePort;

// A child process whose standard output (and error, unless it goes to a
// file) the test reads line by line.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& logFile = "") {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (logFile.empty()) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        }
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_fd = fds[0];
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    }
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        ::close(m_fd);
    }

    // The next line, or false when none came within the bound or the output ended.
    bool ReadLine(std::string& line, std::chrono::milliseconds bound = 20s) {
        const auto end = std::chrono::steady_clock::now() + kop::testing::ScaledWait(bound);
        for (;;) {
            const auto nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[4096];
            const ssize_t n = ::read(m_fd, chunk, sizeof(chunk));
            if (n <= 0) return false;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Everything until the output ends.
    std::string ReadAll(std::chrono::milliseconds bound = 30s) {
        std::string all, line;
        while (ReadLine(line, bound)) all += line + "\n";
        return all + m_buffer;
    }
    // Exit status; -1 when killed by a signal.
    int Wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t Pid() const { return m_pid; }
    void Terminate() { ::kill(m_pid, SIGTERM); }
    void Signal(int signal) { ::kill(m_pid, signal); }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_buffer;
};

std::string Send(unsigned short port, const std::string& command) {
    Child send({BIN + "/tool/msgsend/m1quorSend", "yod.rr://127.0.0.1:" + std::to_string(port) + "/StdCmds", command});
    std::string out = send.ReadAll();
    send.Wait();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Log lines at ERROR, in the console layout before the log properties are
// read ("ERROR - ") and in the properties file's ("ERROR [logger]").
int CountErrorLines(const std::string& text) {
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.find("ERROR - ") != std::string::npos || line.find("ERROR [") != std::string::npos ? 1 : 0;
    }
    return count;
}

// m1FakePeers' command line: its usage on request, and a clear refusal of
// what it cannot serve before any peer binds.
TEST(FakePeersProgram, AnswersHelpAndRefusesMalformedArguments) {
    const std::string errors =
        (fs::temp_directory_path() / ("fakePeers-" + std::to_string(::getpid()) + ".err")).string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;    // found in standard output
        std::string error;  // found in standard error
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: m1FakePeers PORT:STATE", ""},
        {{"-h"}, 0, "Usage: m1FakePeers PORT:STATE", ""},
        {{}, 2, "", "Usage: m1FakePeers"},
        {{"abc:RUNNING/STATE"}, 2, "", "<abc:RUNNING/STATE> is not PORT:STATE"},
        {{"70000:IDLE/STATE"}, 2, "", "<70000:IDLE/STATE> is not PORT:STATE"},
        {{"0:IDLE/STATE"}, 2, "", "<0:IDLE/STATE> is not PORT:STATE"},
        {{"26001"}, 2, "", "<26001> is not PORT:STATE"},
        {{"26001:"}, 2, "", "<26001:> is not PORT:STATE"},
        {{"26001x:RUNNING/STATE"}, 2, "", "<26001x:RUNNING/STATE> is not PORT:STATE"},
        {{"--help", "26001:RUNNING/STATE"}, 2, "", "<--help> is not PORT:STATE"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{BIN + "/fyr/fyrest/m1FakePeers"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.empty() ? std::string("(no argument)") : c.args.front());
        Child peers(args, errors);
        const std::string out = peers.ReadAll();
        EXPECT_EQ(peers.Wait(), c.status);
        std::ifstream error_file(errors);
        const std::string error((std::istreambuf_iterator<char>(error_file)), std::istreambuf_iterator<char>());
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(("\n" + out).find("\nready\n"), std::string::npos) << out;  // no peer listened
    }
    fs::remove(errors);
}

class EstimatorProgram : public orv::testing::RedisTest {
protected:
    void SetUp() override {
        RedisTest::SetUp();
        m_dir = fs::temp_directory_path() / ("fyrest-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(std::random_device{}()));
        fs::create_directories(m_dir);
        setenv("M1_RESOURCE_PATH", SRC.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // The shipped QoS profile and loopback configuration on a DDS domain of this test's own.
    std::string Profile() { return orv::bex::testing::WriteOwnDomainProfile(SRC, m_dir).string(); }

    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(m_dir / name) << text;
        return (m_dir / name).string();
    }

    static std::string Db(const std::string& key) {
        return server->Cli({"HGET", "sild:/orv/tel/m1/quor/fyrest/mon/estimate/sv/fyr/" + key, "value"});
    }
    static std::string Mon(const std::string& key) {
        return server->Cli({"HGET", "sild:/orv/tel/m1/quor/fyrest/mon/" + key, "value"});
    }

    // A document at a free request port, polling three silent-free peers every 100 ms.
    std::string RunningConfig(unsigned short port, const FakePeer& a, const FakePeer& b, const FakePeer& c) {
        return Write("running.yaml", "cfg:\n  req_endpoint: \"yod.rr://127.0.0.1:" + std::to_string(port) +
                                         "/\"\n  dds_qos_profile: " + Profile() + "\n  state_var_endpoint: \"dds.ps:///fyr_sv_" +
                                         std::to_string(::getpid()) + "\"\n  sild_async_period: 50\n  halvix_endpoint: \"" +
                                         a.Endpoint() + "\"\n  ormtesk_endpoint: \"" + b.Endpoint() +
                                         "\"\n  quennal_endpoint: \"" + c.Endpoint() +
                                         "\"\n  estimate:\n    period_msec: 100\n  log_properties: fyrest/log.properties\n");
    }
    // The estimator with its standard output and error in `log`, as a shell redirection puts them.
    std::unique_ptr<Child> StartLogged(const std::vector<std::string>& args, const fs::path& log) {
        std::string command = "exec '" + BIN + "/fyr/fyrest/m1FyrEst'";
        for (const std::string& arg : args) command += " '" + arg + "'";
        return std::make_unique<Child>(std::vector<std::string>{"/bin/sh", "-c", command + " >'" + log.string() + "' 2>&1"});
    }
    static std::string Read(const fs::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_dir;
};

TEST_F(EstimatorProgram, PublishesTheSummaryStateAndWritesItToTheOnlineDatabase) {
    FakePeer halvix("RUNNING/STATE");
    FakePeer ormtesk("IDLE/STATE");
    FakePeer quennal("RUNNING/STATE");
    const unsigned short port = FreePort();
    const std::string profile = Profile();
    const std::string topic = "dds.ps:///fyr_sv_" + std::to_string(::getpid());
    const std::string config = Write("fyrest.yaml", "cfg:\n  req_endpoint: \"yod.rr://127.0.0.1:" + std::to_string(port) +
                                                        "/\"\n  dds_qos_profile: " + profile +
                                                        "\n  state_var_endpoint: \"" + topic +
                                                        "\"\n  sild_async_period: 50\n  halvix_endpoint: \"" +
                                                        halvix.Endpoint() + "\"\n  ormtesk_endpoint: \"" +
                                                        ormtesk.Endpoint() + "\"\n  quennal_endpoint: \"" +
                                                        quennal.Endpoint() + "\"\n  estimate:\n    period_msec: 100\n");
    Child estimator({BIN + "/fyr/fyrest/m1FyrEst", "-c", config}, (m_dir / "estimator.log").string());
    ASSERT_TRUE(WaitFor([&] { return Send(port, "GetState") == "Off:NotReady"; }));
    EXPECT_EQ(Send(port, "Init"), "OK");
    EXPECT_EQ(Send(port, "Enable"), "OK");
    EXPECT_EQ(Send(port, "GetState"), "On:Operational");
    // Started once samples flow: it ends after 10 s without one, which the
    // start of a loaded machine can exceed.
    Child subscriber({BIN + "/platform/bex/bexTopicSubscriber", profile, topic, "1000", "FyrStateVar"},
                     (m_dir / "subscriber.log").string());
    std::string line;
    ASSERT_TRUE(subscriber.ReadLine(line));
    ASSERT_EQ(line, "ready");

    // value|description|timestamp|quality|header value. The first samples
    // may come before the peers' answers, and a cycle whose request failed
    // on a loaded machine holds the empty state until the next one answers:
    // the first sample with every peer's state, within the bound.
    const auto whole = [](const std::string& s) {
        return s.find("|1|") != std::string::npos && s.find("|{Halvix: RUNNING/STATE (") != std::string::npos &&
               s.find("}, {Ormtesk: IDLE/STATE (") != std::string::npos &&
               s.find("}, {Quennal: RUNNING/STATE (") != std::string::npos;
    };
    std::string sample;
    const auto end = std::chrono::steady_clock::now() + kop::testing::ScaledWait(20s);
    while (!whole(sample) && std::chrono::steady_clock::now() < end && subscriber.ReadLine(line)) sample = line;
    EXPECT_EQ(sample.substr(0, sample.find('|')), "NotOperational::Ready");
    EXPECT_NE(sample.find("|{Halvix: RUNNING/STATE ("), std::string::npos) << sample;
    EXPECT_NE(sample.find("}, {Ormtesk: IDLE/STATE ("), std::string::npos) << sample;
    EXPECT_NE(sample.find("}, {Quennal: RUNNING/STATE ("), std::string::npos) << sample;
    EXPECT_EQ(sample.substr(sample.rfind('|') + 1), "NotOperational::Ready");

    // A cycle whose request failed on a loaded machine stores the empty state
    // (and so an error summary) until the next one answers.
    ASSERT_TRUE(WaitFor([] {
        return Db("quality") == "true" && Db("value") == "NotOperational::Ready" &&
               Db("desc").find("{Ormtesk: IDLE/STATE (") != std::string::npos;
    })) << Db("value") << " " << Db("desc");
    EXPECT_EQ(Db("display_value"), Db("desc"));
    EXPECT_GT(std::stod(Db("timestamp")), 0.0);

    // Every thread but the main one carries a name of its own ("ps -L").
    for (const auto& thread : kop::testing::ThreadsOf(estimator.Pid())) {
        EXPECT_EQ(thread.name == "m1FyrEst", thread.tid == estimator.Pid()) << thread.name << " " << thread.tid;
    }

    EXPECT_EQ(Send(port, "Exit"), "OK");
    EXPECT_EQ(estimator.Wait(), 0);
}

TEST_F(EstimatorProgram, BadStartUpInputGivesOneErrorLineAndStatusOne) {
    const std::string profile = Profile();
    const std::string base = "cfg:\n  dds_qos_profile: " + profile + "\n  req_endpoint: \"yod.rr://127.0.0.1:";
    struct Case {
        const char* what;
        std::string config;
    };
    const std::vector<Case> cases = {
        {"missing document", (m_dir / "no-such.yaml").string()},
        {"not YAML", Write("broken.yaml", "cfg: [unclosed\n  : :\n")},
        {"wrong type", Write("type.yaml", "cfg:\n  estimate:\n    period_msec: fast\n")},
        {"unknown chart",
         Write("chart.yaml", base + std::to_string(FreePort()) + "/\"\n  sm_scxml_append: fyrest/no-such.xml\n")},
        {"chart that is no chart",
         Write("refused.yaml", base + std::to_string(FreePort()) + "/\"\n  sm_scxml_append: " +
                                   Write("refused.xml", "<scxml><state id=\"On\"><bogus/></state></scxml>") + "\n")},
        {"chart waiting for an event nothing sends",
         Write("axit.yaml", base + std::to_string(FreePort()) + "/\"\n  sm_scxml_append: " +
                                Write("axit.xml", "<scxml><state id=\"On\"><transition event=\"EventsStd.Axit\" "
                                                  "target=\"Exiting\"/></state></scxml>") +
                                "\n")},
        // Neither a peer endpoint nor the topic or its participant profile is
        // start-up input: the query cycle logs a bad peer endpoint and asks
        // the other peers; the estimator thread's start fails on the others.
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Child estimator({BIN + "/fyr/fyrest/m1FyrEst", "-c", c.config});
        const std::string output = estimator.ReadAll();
        EXPECT_EQ(estimator.Wait(), 1) << output;
        EXPECT_EQ(CountErrorLines(output), 1) << output;
    }
    Child help({BIN + "/fyr/fyrest/m1FyrEst", "--help"});
    const std::string output = help.ReadAll();
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_EQ(CountErrorLines(output), 0) << output;
}

// A period of 24 days starts, and Disable and Exit do not wait for it.
TEST_F(EstimatorProgram, LongPeriodStartsAndStopsAtOnce) {
    const unsigned short port = FreePort();
    const std::string config =
        Write("long.yaml", "cfg:\n  req_endpoint: \"yod.rr://127.0.0.1:" + std::to_string(port) +
                               "/\"\n  dds_qos_profile: " + Profile() +
                               "\n  state_var_endpoint: \"dds.ps:///fyr_sv_long_" + std::to_string(::getpid()) +
                               "\"\n  estimate:\n    period_msec: 2147483647\n");
    Child estimator({BIN + "/fyr/fyrest/m1FyrEst", "-c", config}, (m_dir / "long.log").string());
    ASSERT_TRUE(WaitFor([&] { return Send(port, "GetState") == "Off:NotReady"; }));
    EXPECT_EQ(Send(port, "Init"), "OK");
    EXPECT_EQ(Send(port, "Enable"), "OK");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(port, "Disable"), "OK");
    EXPECT_EQ(Send(port, "Exit"), "OK");
    EXPECT_EQ(estimator.Wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kop::testing::Scaled(std::chrono::seconds(30)));
}

// Exit and the signals that would end it, one test each (each waits for a
// query cycle): one INFO line names the cause, and the online database no
// longer shows a running estimator nor a valid summary. At INFO no DEBUG line
// is written.
class EstimatorEnd : public EstimatorProgram, public ::testing::WithParamInterface<kop::testing::NormalEnd> {};

TEST_P(EstimatorEnd, SaysWhyInTheLogAndTheOnlineDatabase) {
    FakePeer halvix("RUNNING/STATE");
    FakePeer ormtesk("IDLE/STATE");
    FakePeer quennal("RUNNING/STATE");
    const kop::testing::NormalEnd& c = GetParam();
    const unsigned short port = FreePort();
    const fs::path log = m_dir / (std::string(c.how) + ".log");
    auto estimator = StartLogged({"-c", RunningConfig(port, halvix, ormtesk, quennal)}, log);
    ASSERT_TRUE(WaitFor([&] { return Send(port, "GetState") == "Off:NotReady"; })) << Read(log);
    EXPECT_TRUE(WaitFor([] { return Mon("state") == "Off:NotReady"; }));
    EXPECT_EQ(Send(port, "Init"), "OK");
    EXPECT_EQ(Send(port, "Enable"), "OK");
    ASSERT_TRUE(WaitFor([] { return Mon("state") == "On:Operational" && Db("quality") == "true"; })) << Read(log);
    EXPECT_EQ(Mon("trs/health"), "OK");
    // A query cycle at least while operational (one every 2 s; and many
    // estimate passes): every peer asked again.
    const int asked[] = {halvix.Requests(), ormtesk.Requests(), quennal.Requests()};
    EXPECT_TRUE(WaitFor([&] {
        return halvix.Requests() > asked[0] && ormtesk.Requests() > asked[1] && quennal.Requests() > asked[2];
    })) << Read(log);
    if (c.signal == 0) {
        EXPECT_EQ(Send(port, "Exit"), "OK");
    } else {
        estimator->Signal(c.signal);
    }
    EXPECT_EQ(estimator->Wait(), 0);
    const std::string output = Read(log);
    EXPECT_NE(output.find(" INFO  [fyrest] Ending on " + std::string(c.cause) + ".\n"), std::string::npos) << output;
    EXPECT_EQ(output.find(" DEBUG "), std::string::npos) << output;
    EXPECT_EQ(Mon("state"), "Exiting");
    EXPECT_EQ(Mon("trs/health"), "UNKNOWN");
    EXPECT_EQ(Mon("trs/reason"), "Ended on " + std::string(c.cause));
    // The summary says it is no longer valid; its value stays the last one.
    EXPECT_EQ(Db("quality"), "false");
    EXPECT_NE(Db("value").find("Operational"), std::string::npos) << Db("value");
}

INSTANTIATE_TEST_SUITE_P(Ends, EstimatorEnd, ::testing::ValuesIn(kop::testing::NORMAL_ENDS),
                         [](const ::testing::TestParamInfo<kop::testing::NormalEnd>& info) {
                             return std::string(info.param.how);
                         });

// A SIGKILL loses no line written before it.
TEST_F(EstimatorProgram, AKillLosesNoLineWrittenBeforeIt) {
    FakePeer halvix("RUNNING/STATE");
    FakePeer ormtesk("IDLE/STATE");
    FakePeer quennal("RUNNING/STATE");
    const unsigned short port = FreePort();
    const fs::path log = m_dir / "killed.log";
    auto estimator = StartLogged({"-c", RunningConfig(port, halvix, ormtesk, quennal), "-l", "DEBUG"}, log);
    ASSERT_TRUE(WaitFor([&] { return Send(port, "GetState") == "Off:NotReady"; })) << Read(log);
    EXPECT_EQ(Send(port, "Init"), "OK");
    const std::string before = Read(log);
    estimator->Signal(SIGKILL);
    EXPECT_EQ(estimator->Wait(), -1);
    // -l DEBUG holds for the estimator's own logger, and its lines were in the file before the kill.
    EXPECT_NE(before.find(" DEBUG [fyrest] "), std::string::npos) << before;
    // Lines written between the snapshot and the kill may follow; none before it is lost.
    EXPECT_EQ(Read(log).substr(0, before.size()), before);
}

// Further signals while it ends, its thread stopping and its end being
// written, neither kill it nor leave the online database showing it running
// with a valid summary.
TEST_F(EstimatorProgram, SignalsDuringItsEndAreIgnored) {
    FakePeer halvix("RUNNING/STATE");
    FakePeer ormtesk("IDLE/STATE");
    FakePeer quennal("RUNNING/STATE");
    for (const kop::testing::RepeatedEnd& c : kop::testing::REPEATED_ENDS) {
        SCOPED_TRACE(c.how);
        server->Cli({"FLUSHALL"});
        const unsigned short port = FreePort();
        const fs::path log = m_dir / ("repeated-" + std::to_string(c.first) + ".log");
        auto estimator = StartLogged({"-c", RunningConfig(port, halvix, ormtesk, quennal)}, log);
        ASSERT_TRUE(WaitFor([&] { return Send(port, "GetState") == "Off:NotReady"; })) << Read(log);
        EXPECT_EQ(Send(port, "Init"), "OK");
        EXPECT_EQ(Send(port, "Enable"), "OK");
        ASSERT_TRUE(WaitFor([] { return Mon("state") == "On:Operational" && Db("quality") == "true"; })) << Read(log);
        EXPECT_EQ(Mon("trs/health"), "OK");
        kop::testing::SendRepeatedEnd(estimator->Pid(), c);
        EXPECT_EQ(estimator->Wait(), 0);
        const std::string output = Read(log);
        const std::string reason = Mon("trs/reason");
        const std::string cause = reason.substr(std::min(reason.size(), std::string("Ended on ").size()));
        EXPECT_EQ(reason, "Ended on " + cause);
        EXPECT_TRUE(kop::testing::IsCauseOf(c, cause)) << reason;
        EXPECT_NE(output.find(" INFO  [fyrest] Ending on " + cause + ".\n"), std::string::npos) << output;
        EXPECT_EQ(Mon("state"), "Exiting");
        EXPECT_EQ(Mon("trs/health"), "UNKNOWN");
        EXPECT_EQ(Db("quality"), "false");
    }
}

// A signal during start-up, before its log is set up or after, ends it as
// one while it runs does: status 0, the line, the end in the online database
// and no valid summary.
TEST_F(EstimatorProgram, SignalsDuringItsStartUpEndItAsAnyEnd) {
    const std::string properties = (m_dir / "log.properties").string();
    fs::copy_file(SRC + "/fyrest/log.properties", properties);
    for (const kop::testing::StartUpEnd& c : kop::testing::START_UP_ENDS) {
        SCOPED_TRACE(c.how);
        server->Cli({"FLUSHALL"});
        const std::string config =
            Write("start.yaml", "cfg:\n  req_endpoint: \"yod.rr://127.0.0.1:" + std::to_string(FreePort()) +
                                    "/\"\n  dds_qos_profile: " + Profile() + "\n  state_var_endpoint: \"dds.ps:///fyr_sv_" +
                                    std::to_string(::getpid()) + "\"\n  log_properties: " + properties + "\n");
        // Private files: no other process touches them.
        const kop::testing::FileWatch step(c.after_log ? properties : config, c.after_log ? IN_CLOSE_NOWRITE : IN_OPEN);
        const fs::path log = m_dir / "start.log";
        auto estimator = StartLogged({"-c", config}, log);
        ASSERT_TRUE(step.Wait(20s)) << Read(log);
        estimator->Signal(c.signal);
        EXPECT_EQ(estimator->Wait(), 0);
        const std::string output = Read(log);
        EXPECT_NE(output.find(" INFO  [fyrest] Ending on " + std::string(c.cause) + ".\n"), std::string::npos) << output;
        EXPECT_EQ(Mon("state"), "Exiting");
        EXPECT_EQ(Mon("trs/health"), "UNKNOWN");
        EXPECT_EQ(Mon("trs/reason"), "Ended on " + std::string(c.cause));
        EXPECT_NE(Db("quality"), "true");
    }
}

}  // namespace
