/*
 * Runs the m1quorSend binary as a child process against an rr server in the test process and
 * checks what it prints and its exit status. The fixture registers a RecordingStdCmds under
 * "StdCmds" and a RecordingAppCmds under "AppCmds" on a server bound to a port the system picks,
 * and Address builds tool URIs from that port. RecordingStdCmds keeps every request it answers
 * under a mutex, and tests read the list back through Received after the tool has ended to see
 * which commands reached the server. Exit and SetConfig answer with exceptional futures, which
 * drive the tool's failure path: status 255 and exactly one "ERROR - " line.
 */
#include "bex/rr/server.hpp"
#include "bex/corvane/appCmds.hpp"
#include "bex/grenn/stdCmds.hpp"

#include "runTool.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <sys/wait.h>

namespace {

using orv::bex::future;

// Records what each command received; Exit answers with an error.
class RecordingStdCmds : public grenn::AsyncStdCmds {
public:
    // Stores the request name under the lock, because the server's handlers and Received in the
    // test thread both touch the list. The reply is a ready future: "GetState" gets a fixed state
    // string and every other name gets "OK " plus the name, so Reply("Init") yields "OK Init".
    future<std::string> Reply(const std::string& what) {
        std::lock_guard lock(mutex);
        received.push_back(what);
        return boost::make_ready_future(what == "GetState" ? std::string("On::NotOperational::Ready") : "OK " + what);
    }
    future<std::string> Init() override { return Reply("Init"); }
    future<std::string> Stop() override { return Reply("Stop"); }
    future<std::string> Reset() override { return Reply("Reset"); }
    future<std::string> Enable() override { return Reply("Enable"); }
    future<std::string> Disable() override { return Reply("Disable"); }
    future<std::string> GetState() override { return Reply("GetState"); }
    future<std::string> GetStatus() override { return Reply("GetStatus"); }
    future<std::string> GetVersion() override { return Reply("GetVersion"); }
    // Records nothing and fails, so the tool must print "ERROR - Error reply: cannot exit now"
    // while Received stays empty.
    future<std::string> Exit() override {
        return boost::make_exceptional_future<std::string>(grenn::ExceptionErr("cannot exit now"));
    }
    // The level and the logger are joined with "|" so a test can see how the tool split its
    // parameter: "DEBUG,fyrctr" comes back as "SetLogLevel DEBUG|fyrctr".
    future<std::string> SetLogLevel(const std::shared_ptr<grenn::LogInfo>& info) override {
        return Reply("SetLogLevel " + info->getLevel() + "|" + info->getLogger());
    }

    // Guards received against the server handlers and Received running at the same time.
    std::mutex mutex;
    // Request names in the order the handlers ran.
    std::vector<std::string> received;
};

// Records nothing: GetConfig echoes its parameter after "get ", and SetConfig always fails with
// the parameter in the message.
class RecordingAppCmds : public corvane::AsyncAppCmds {
public:
    future<std::string> GetConfig(const std::string& p) override { return boost::make_ready_future("get " + p); }
    future<std::string> SetConfig(const std::string& p) override {
        return boost::make_exceptional_future<std::string>(corvane::ExceptionErr("read-only key " + p));
    }
};

class M1quorSend : public ::testing::Test {
protected:
    void SetUp() override {
        // m_std stays reachable from the fixture so Received can read its list; the AppCmds object
        // is only ever seen by the server.
        m_server.RegisterEntity("StdCmds", m_std, orv::bex::BexTypeTraits<grenn::AsyncStdCmds, false>::typeName, "");
        m_server.RegisterEntity("AppCmds", std::make_shared<RecordingAppCmds>(),
                               orv::bex::BexTypeTraits<corvane::AsyncAppCmds, false>::typeName, "");
    }

    std::string Address(const std::string& service) const {
        return "yod.rr://127.0.0.1:" + std::to_string(m_server.GetPort()) + "/" + service;
    }

    std::vector<std::string> Received() {
        std::lock_guard lock(m_std->mutex);
        return m_std->received;
    }

    std::shared_ptr<RecordingStdCmds> m_std = std::make_shared<RecordingStdCmds>();
    // Declared after m_std, so the server is destroyed first and no handler call can outlive the
    // recording object. Port 0 lets the system choose a free port.
    orv::bex::rr::Server m_server{orv::bex::Uri("yod.rr://127.0.0.1:0/")};
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(M1quorSend, StandardCommandsPrintTheReply) {
    auto run = RunTool({Address("StdCmds"), "GetState"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "On::NotOperational::Ready\n");
    // Every other request carries an extra "ignored" parameter that must not show in the reply;
    // together with GetState this makes the eight recorded requests checked below.
    for (const std::string request : {"Init", "Stop", "Reset", "Enable", "Disable", "GetStatus", "GetVersion"}) {
        run = RunTool({Address("StdCmds"), request, "ignored"});
        EXPECT_EQ(run.status, 0) << request;
        EXPECT_EQ(run.output, "OK " + request + "\n");
    }
    // One GetState plus the seven requests of the loop.
    EXPECT_EQ(Received().size(), 8U);
}

TEST_F(M1quorSend, SetLogLevelSplitsItsParameters) {
    // With -v the output also holds debug lines, so only the parts are checked; "Loger" is matched
    // as the tool spells it.
    const auto verbose = RunTool({"-v", Address("StdCmds"), "SetLogLevel", "DEBUG,fyrctr"});
    EXPECT_EQ(verbose.status, 0);
    EXPECT_TRUE(Contains(verbose.output, "Log level: DEBUG\n")) << verbose.output;
    EXPECT_TRUE(Contains(verbose.output, "Loger name: fyrctr\n")) << verbose.output;
    EXPECT_TRUE(Contains(verbose.output, "OK SetLogLevel DEBUG|fyrctr\n")) << verbose.output;
    // No parameter gives level INFO and an empty logger, ",fyrctr" gives an empty level, and
    // "WARN,a,b" keeps only the first two fields.
    EXPECT_EQ(RunTool({Address("StdCmds"), "SetLogLevel"}).output, "OK SetLogLevel INFO|\n");
    EXPECT_EQ(RunTool({Address("StdCmds"), "SetLogLevel", ",fyrctr"}).output, "OK SetLogLevel |fyrctr\n");
    EXPECT_EQ(RunTool({Address("StdCmds"), "SetLogLevel", "WARN,a,b"}).output, "OK SetLogLevel WARN|a\n");
}

TEST_F(M1quorSend, ConfigurationCommandsPassTheirParametersUnchanged) {
    auto run = RunTool({Address("AppCmds"), "GetConfig", "cfg/edc/period_msec"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "get cfg/edc/period_msec\n");
    run = RunTool({Address("AppCmds"), "SetConfig", "cfg/segments_num=7"});
    // An error reply from the server ends the run with 255, and the message carries the parameter
    // unchanged.
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(Contains(run.output, "ERROR - read-only key cfg/segments_num=7")) << run.output;
}

TEST_F(M1quorSend, FailuresEndWith255AndOneErrorLine) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Exit reaches a handler that records nothing, and every other case fails without reaching a
    // recording handler, so Received must stay empty at the end.
    const Case cases[] = {
        {{Address("StdCmds"), "Exit"}, "ERROR - Error reply: cannot exit now"},
        {{Address("StdCmds"), "Launch"}, "ERROR - Unknown request for interface StdCmds"},
        {{Address("AppCmds"), "GetState"}, "ERROR - Unknown request for interface AppCmds"},
        // Four arguments without a switch, and a switch alone: nothing fits, the request stays empty.
        {{Address("StdCmds"), "GetState", "a", "b"}, "ERROR - Unknown request for interface StdCmds"},
        {{"-v"}, "ERROR - Unknown request for interface StdCmds"},
        {{"yod.rr://a b/StdCmds", "GetState"}, "ERROR - Invalid URI \"yod.rr://a b/StdCmds\""},
        {{"notauri", "GetState"}, "ERROR - Invalid URI \"notauri\": no scheme"},
        {{"yod.rr://127.0.0.1:" + std::to_string(m_server.GetPort()) + "/Other/StdCmds", "GetState"},
         "ERROR - Error reply: Unknown service <Other/StdCmds>"},
    };
    for (const auto& c : cases) {
        const auto run = RunTool(c.args);
        EXPECT_EQ(run.status, 255) << c.args[0];
        EXPECT_TRUE(Contains(run.output, c.error)) << run.output;
        // The first and the last "ERROR - " being at the same position means exactly one
        // occurrence, since the previous check already requires one.
        EXPECT_EQ(run.output.find("ERROR - "), run.output.rfind("ERROR - ")) << run.output;
    }
    EXPECT_TRUE(Received().empty());
}

TEST_F(M1quorSend, WrongArgumentCountPrintsTheUsage) {
    const std::string usage =
        "m1quorSend [-v] <serviceURI> <request> <parameters>\n"
        " -v            verbose with debug info.\n"
        " <serviceURI>  destination of the command (e.g. yod.rr://127.0.0.1:12081/StdCmds)\n"
        " <request>     command to be sent (e.g. Init, Exit, GetState, ...)\n"
        " <parameters>  parameters of the command\n";
    // No arguments and five arguments (the switch plus four) both get the usage text and status
    // 255.
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"-v", "a", "b", "c", "d"}}) {
        const auto run = RunTool(args);
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.output, usage);
    }
}

// Only addresses ending in "StdCmds" or "AppCmds" are spoken to; any other
// (another interface, a service name merely containing one, any text that
// parses as an address) sends nothing and is a normal end.
TEST_F(M1quorSend, AddressOfNoInterfaceSendsNothingAndEndsWith0) {
    // "StdCmds/M1Fyr" contains the interface name without ending in it, and "StdCmd" lacks the
    // final "s"; neither is spoken to.
    for (const auto& address : {Address("M1Fyr"), Address("StdCmds/M1Fyr"), Address("StdCmd")}) {
        const auto run = RunTool({address, "GetState"});
        EXPECT_EQ(run.status, 0) << address;
        EXPECT_EQ(run.output, "") << address;
    }
    // Even when nothing is sent, the verbose run logs its request and parameters and ends without
    // an error line.
    const auto verbose = RunTool({"-v", Address("M1Fyr"), "GetState", "p"});
    EXPECT_EQ(verbose.status, 0);
    EXPECT_TRUE(Contains(verbose.output, "DEBUG - m1quorSend started.\n\n")) << verbose.output;
    EXPECT_TRUE(Contains(verbose.output, "DEBUG - request    = <GetState>\n")) << verbose.output;
    EXPECT_TRUE(Contains(verbose.output, "DEBUG - parameters = <p>\n")) << verbose.output;
    EXPECT_TRUE(Contains(verbose.output, "DEBUG - m1quorSend terminated.\n")) << verbose.output;
    EXPECT_FALSE(Contains(verbose.output, "ERROR")) << verbose.output;
    EXPECT_TRUE(Received().empty());
}

TEST(M1quorSendNoServer, ServerNotRunningIsAClearError) {
    // The probe server takes a free port and is destroyed when the block ends, so most likely
    // nothing listens on that port when the tool connects.
    unsigned short port = 0;
    {
        orv::bex::rr::Server probe(orv::bex::Uri("yod.rr://127.0.0.1:0/"));
        port = probe.GetPort();
    }
    const auto run = RunTool({"yod.rr://127.0.0.1:" + std::to_string(port) + "/StdCmds", "GetState"});
    // The error names the full URI that could not be reached.
    EXPECT_EQ(run.status, 255);
    const std::string& output = run.output;
    EXPECT_TRUE(Contains(output, "ERROR - Cannot reach <yod.rr://127.0.0.1:" + std::to_string(port) + "/StdCmds>"))
        << output;
}

}  // namespace
