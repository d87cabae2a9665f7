#pragma once

// A program run by a test: its output in a log file, ended (SIGKILL if need
// be) and reaped when the object goes, so that no test leaves it running.

#include "koprt/testing/waitFor.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace m1::fyrctr::testing {

class ChildProcess {
public:
    // `env`: NAME=value entries added to (or replacing those of) this process's environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& log,
                 const std::vector<std::string>& env = {})
        : m_log(log) {
        std::vector<std::string> argv_text{program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto& extra : env) replaced = replaced || extra.substr(0, extra.find('=')) == name;
            if (!replaced) env_text.push_back(entry);
        }
        env_text.insert(env_text.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + program);
    }

    ~ChildProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }

    // The exit status once the program ended within `time`, scaled (-1 when
    // a signal ended it); nothing while it still runs.
    std::optional<int> Wait(std::chrono::milliseconds time) {
        const bool ended = kop::testing::WaitFor(
            [&] {
                if (m_pid <= 0) return true;
                int status = 0;
                if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                m_pid = 0;
                return true;
            },
            time, std::chrono::milliseconds(20));
        return ended ? m_status : std::nullopt;
    }

    // Asks the program to end (SIGTERM) and waits for it within `time`.
    std::optional<int> Terminate(std::chrono::milliseconds time) {
        if (m_pid > 0) kill(m_pid, SIGTERM);
        return Wait(time);
    }

    std::string Output() const {
        std::ifstream in(m_log);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_log;
    pid_t m_pid = 0;
    std::optional<int> m_status;
};

// Runs a program to its end (within `time`, else it is killed) and gives its
// exit status and output.
inline std::pair<int, std::string> RunToEnd(const std::string& program, const std::vector<std::string>& args,
                                            const std::string& log, std::chrono::milliseconds time,
                                            const std::vector<std::string>& env = {}) {
    ChildProcess child(program, args, log, env);
    const std::optional<int> status = child.Wait(time);
    return {status.value_or(-2), child.Output()};
}

}  // namespace m1::fyrctr::testing
