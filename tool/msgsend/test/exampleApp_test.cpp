/*
 * Runs the framework's example application as a child process on a free loopback port, then drives
 * it with the tool. The command cases run in order and depend on earlier ones: GetState changes
 * once Init has run, and a value written by SetConfig is read back. Eight concurrent clients then
 * check that replies are not mixed up. Exit is sent last, and the test checks that the process
 * ends with status 0. The ExampleApp destructor kills a process that is still running and removes
 * its temporary directory.
 */
#include "bex/rr/server.hpp"
#include "bex/grenn/stdCmds.hpp"
#include "koprt/testing/testThread.hpp"
#include "koprt/testing/waitFor.hpp"

#include "runTool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Passed to posix_spawn so the child inherits this environment, including the M1_RESOURCE_PATH set
// just before.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The framework's example application as a process of its own, serving its
// commands at a free loopback port.
class ExampleApp {
public:
    ExampleApp() {
        {
            // A probe server is bound to port 0 to learn a free port. It is destroyed at the end
            // of the block so the application can bind that port.
            orv::bex::rr::Server probe(orv::bex::Uri("yod.rr://127.0.0.1:0/"));
            m_port = probe.GetPort();
        }
        // The process id and a random number keep concurrent runs in separate directories.
        m_dir = fs::temp_directory_path() /
               ("m1quorSend-app-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_dir);
        std::ofstream(m_dir / "app.yaml") << "cfg:\n  req_endpoint: \"yod.rr://127.0.0.1:" << m_port << "/\"\n";
        const std::string program = std::string(M1_BINARY_DIR) + "/quorbase/quorExampleApp";
        const std::string config = (m_dir / "app.yaml").string();
        const std::string log = (m_dir / "app.log").string();
        // The charts are found under the source tree.
        ::setenv("M1_RESOURCE_PATH", M1_SOURCE_DIR, 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // File action order matters: fd 1 is opened on the log first, then fd 2 is made a copy of
        // it, so both streams land in app.log.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-c"), const_cast<char*>(config.c_str()),
                        nullptr};
        const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // When the spawn fails, pid stays 0, which the test's ASSERT_GT catches.
        if (rc != 0) {
            pid = 0;
        }
    }

    ~ExampleApp() {
        // Ended(0ms) reaps a child that has already exited; any other child is killed and waited
        // for.
        if (pid > 0 && !Ended(0ms)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(m_dir);
    }

    // Polls GetState until the application answers, within a bound.
    bool WaitUntilServing() const {
        return kop::testing::WaitFor(
            [&] {
                try {
                    // Each attempt builds a fresh client, and any exception counts as not serving
                    // yet. WaitFor retries every 50 ms for up to 10 s.
                    grenn::StdCmdsSync client(Address("StdCmds"), {200ms, 2000ms});
                    client.GetState();
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            },
            10s, 50ms);
    }

    // True when the process ended within the time (scaled), with its exit status in status_.
    bool Ended(std::chrono::milliseconds time) {
        return kop::testing::WaitFor(
            [&] {
                int wait_status = 0;
                // With WNOHANG, a child that is still running gives a result other than pid. On
                // exit the status is stored (-1 after a signal), and pid is cleared so the
                // destructor kills nothing.
                if (::waitpid(pid, &wait_status, WNOHANG) != pid) return false;
                status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
                pid = 0;
                return true;
            },
            time, 20ms);
    }

    orv::bex::Uri Address(const std::string& service) const {
        return orv::bex::Uri("yod.rr://127.0.0.1:" + std::to_string(m_port) + "/" + service);
    }

    pid_t pid = 0;
    int status = -1;

private:
    unsigned short m_port = 0;
    fs::path m_dir;
};

TEST(M1quorSendExampleApp, CommandsReachTheApplicationAndExitEndsIt) {
    ExampleApp app;
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(app.WaitUntilServing());
    const std::string std = app.Address("StdCmds").string();
    const std::string cfg = app.Address("AppCmds").string();

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;
    };
    // Enable is refused before Init, and timer_msec reads 20 before SetConfig and 50 after.
    const Case cases[] = {
        {{std, "GetState"}, 0, "Off:NotReady\n"},
        {{std, "GetVersion"}, 0, "1.0.0\n"},
        {{std, "Enable"}, 0, "Request rejected in state NotReady\n"},
        {{std, "Init"}, 0, "OK\n"},
        {{std, "GetState"}, 0, "Off:Ready\n"},
        {{std, "SetLogLevel", "WARN,example"}, 0, "OK\n"},
        {{cfg, "GetConfig", "cfg/example/timer_msec"}, 0, "20\n"},
        {{cfg, "SetConfig", "cfg/example/timer_msec=50"}, 0, "OK\n"},
        {{cfg, "GetConfig", "cfg/example/timer_msec"}, 0, "50\n"},
        {{cfg, "SetConfig", "cfg/no/such/key=1"}, 255,
         "ERROR - Reading configuration parameter <cfg/no/such/key>: Configuration parameter cfg/no/such/key does not "
         "exists.\n"},
        {{std, "Launch"}, 255, "ERROR - Unknown request for interface StdCmds\n"},
    };
    for (const auto& c : cases) {
        const auto run = RunTool(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[1];
        EXPECT_EQ(run.output, c.output) << c.args[1];
    }

    // Eight clients at once: every reply is the one asked for.
    std::atomic<int> good{0};
    std::vector<kop::testing::TestThread> clients;
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&app, &good] {
            grenn::StdCmdsSync client(app.Address("StdCmds"), {500ms, 5000ms});
            for (int i = 0; i < 50; ++i) {
                // Even iterations ask GetState and odd ones GetVersion. Each match adds 1, so a
                // full pass gives 8 × 50 = 400.
                good += (i % 2 == 0 ? client.GetState() == "Off:Ready" : client.GetVersion() == "1.0.0") ? 1 : 0;
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    EXPECT_EQ(good.load(), 8 * 50);

    // Exit comes last because it ends the application; Ended(5s) reaps the process and records its
    // status.
    const auto exit = RunTool({std, "Exit"});
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.output, "OK\n");
    ASSERT_TRUE(app.Ended(5s));
    EXPECT_EQ(app.status, 0);
}

}  // namespace
