#pragma once

// A private redis-server for tests: 127.0.0.1 at a free port, no persistence,
// started and stopped by the test. Starting it points the process's default
// online-database connection at it (M1_SILD_ENDPOINT).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "koprt/testing/freePort.hpp"
#include "koprt/testing/waitFor.hpp"

#include <hiredis/hiredis.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orv::testing {

class RedisServer {
public:
    RedisServer() : m_port(kop::testing::FreePort()) {}
    ~RedisServer() {
        Stop();
        std::error_code ignored;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
    }
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    int Port() const { return m_port; }
    std::string Endpoint() const { return "127.0.0.1:" + std::to_string(m_port); }
    bool Running() const { return m_pid > 0; }

    // Starts the server (on the same port after a Stop) and waits until it
    // answers, for at most five seconds.
    void Start() {
        if (m_pid > 0) return;
        if (m_dir.empty()) {
            char pattern[] = "/tmp/m1-redis-XXXXXX";
            if (mkdtemp(pattern) == nullptr) throw std::runtime_error("RedisServer: cannot make a temporary directory");
            m_dir = pattern;
        }
        const std::string port = std::to_string(m_port);
        std::vector<std::string> args = {"redis-server", "--port",          port,  "--bind",         "127.0.0.1",
                                         "--save",       "",                "--appendonly", "no", "--dir",
                                         m_dir,           "--daemonize",     "no",  "--loglevel",   "warning",
                                         "--logfile",    m_dir + "/redis.log"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Nothing of the test's open: a test that dies without stopping the
        // server must not leave its output pipe open (its reader would wait).
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "redis-server", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("RedisServer: cannot start redis-server");
        m_pid = pid;
        setenv("M1_SILD_ENDPOINT", Endpoint().c_str(), 1);
        bool exited = false;
        const bool answers = kop::testing::WaitFor(
            [&] {
                int status = 0;
                exited = waitpid(m_pid, &status, WNOHANG) == m_pid;
                return exited || Answers();
            },
            std::chrono::seconds(5), std::chrono::milliseconds(20));
        if (exited) {
            m_pid = -1;
            throw std::runtime_error("RedisServer: redis-server exited at start (port " + port + ")");
        }
        if (!answers) {
            Stop();
            throw std::runtime_error("RedisServer: redis-server does not answer on port " + port);
        }
    }

    // Stops the server and waits for it to exit; its data is gone.
    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    void Restart() {
        Stop();
        Start();
    }

    // Sends one command on a fresh connection and returns the reply as text
    // (integers in decimal, nil as "(nil)", arrays joined by newlines).
    std::string Cli(const std::vector<std::string>& command) const {
        redisContext* c = redisConnectWithTimeout("127.0.0.1", m_port, timeval{2, 0});
        if (c == nullptr || c->err != 0) {
            if (c != nullptr) redisFree(c);
            throw std::runtime_error("RedisServer: cannot connect");
        }
        std::vector<const char*> argv;
        std::vector<std::size_t> lens;
        for (const auto& a : command) {
            argv.push_back(a.data());
            lens.push_back(a.size());
        }
        auto* reply = static_cast<redisReply*>(
            redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()));
        std::string text = reply != nullptr ? ToText(reply) : "(error)";
        if (reply != nullptr) freeReplyObject(reply);
        redisFree(c);
        return text;
    }

private:
    static std::string ToText(const redisReply* r) {
        switch (r->type) {
            case REDIS_REPLY_STRING:
            case REDIS_REPLY_STATUS:
            case REDIS_REPLY_ERROR:
                return std::string(r->str, r->len);
            case REDIS_REPLY_INTEGER:
                return std::to_string(r->integer);
            case REDIS_REPLY_ARRAY: {
                std::string out;
                for (std::size_t i = 0; i < r->elements; ++i) {
                    if (i > 0) out += '\n';  // appended: GCC 12 at -O3 warns falsely about "\n" + string
                    out += ToText(r->element[i]);
                }
                return out;
            }
            default:
                return "(nil)";
        }
    }

    bool Answers() const {
        try {
            return Cli({"PING"}) == "PONG";
        } catch (const std::exception&) {
            return false;
        }
    }

    int m_port;
    pid_t m_pid = -1;
    std::string m_dir;
};

}  // namespace orv::testing
