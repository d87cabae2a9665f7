#pragma once

#include <sched.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kop::testing {

// A thread of a process as the system shows it.
struct ThreadView {
    pid_t tid = 0;
    std::string name;  // as "ps -L" shows it
    std::string cpus;  // the CPUs it may use, as a list: "3", "0-3,6"
};

// The threads of process `pid` now; one that ends while it is read is left out.
inline std::vector<ThreadView> ThreadsOf(pid_t pid) {
    std::vector<ThreadView> threads;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        ThreadView view;
        view.tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        std::ifstream comm(entry.path() / "comm");
        if (!std::getline(comm, view.name)) continue;
        std::ifstream status(entry.path() / "status");
        const std::string key = "Cpus_allowed_list:";
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(key, 0) != 0) continue;
            view.cpus = line.substr(line.find_first_not_of(" \t", key.size()));
        }
        if (!view.cpus.empty()) threads.push_back(view);
    }
    return threads;
}

// The highest CPU the calling thread may use.
inline int HighestAllowedCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    for (int cpu = CPU_SETSIZE - 1; cpu > 0; --cpu) {
        if (CPU_ISSET(cpu, &set)) return cpu;
    }
    return 0;
}

}  // namespace kop::testing
