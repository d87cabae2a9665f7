/*
 * Finds the threads of the running process through /proc/self/task, then sets an affinity mask on
 * all of them or names the ones still carrying the process's own name.
 */
#include "kop/threadPlacement.hpp"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kop {

namespace {

std::string ReadName(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

std::vector<pid_t> ThreadsOfThisProcess() {
    std::vector<pid_t> threads;
    std::error_code error;
    // With the error_code overload, an unreadable directory yields an empty list instead of
    // throwing. Entries whose names are not wholly numeric are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string name = entry.path().filename().string();
        pid_t tid = 0;
        const auto [end, code] = std::from_chars(name.data(), name.data() + name.size(), tid);
        if (code == std::errc{} && end == name.data() + name.size()) threads.push_back(tid);
    }
    return threads;
}

bool PlaceEveryThread(const cpu_set_t& mask) {
    // pid 0 is the calling thread. Passes repeat until one changes nothing, so threads started
    // during a pass are placed by the next one.
    if (sched_setaffinity(0, sizeof mask, &mask) != 0) return false;
    for (bool moved = true; moved;) {
        moved = false;
        for (const pid_t tid : ThreadsOfThisProcess()) {
            cpu_set_t now;
            CPU_ZERO(&now);
            if (sched_getaffinity(tid, sizeof now, &now) != 0) continue;  // ended meanwhile
            if (CPU_EQUAL(&now, &mask)) continue;
            if (sched_setaffinity(tid, sizeof mask, &mask) != 0) {
                // ESRCH means the thread ended between the read and the write.
                if (errno == ESRCH) continue;
                return false;
            }
            moved = true;
        }
    }
    return true;
}

void NameLibraryThreads(const char* name) {
    // ReadName drops the newline that ends comm, so names compare exactly. Threads still named
    // like the process are renamed, except the caller.
    const std::string own = ReadName("/proc/self/comm");
    const pid_t self = gettid();
    for (const pid_t tid : ThreadsOfThisProcess()) {
        if (tid == self) continue;
        const std::filesystem::path comm = "/proc/self/task/" + std::to_string(tid) + "/comm";
        if (ReadName(comm) != own) continue;
        // A thread that ended meanwhile leaves nothing to name.
        std::ofstream(comm) << name;
    }
}

}  // namespace kop
