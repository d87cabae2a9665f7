#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace kop {

// The thread ids of this process, as the system lists them now.
std::vector<pid_t> ThreadsOfThisProcess();

// Gives every thread of this process the CPU mask `mask`: the caller first,
// then the others, again until a pass finds none to move (a thread moved late
// may have started one that inherited its old mask). For start-up, before any
// thread places itself: it would undo that. False, leaving the rest as they
// are, when the caller's or another thread's mask cannot be set.
bool PlaceEveryThread(const cpu_set_t& mask);

// Names `name` every thread but the caller that carries the process's own
// name. Called first thing in main, that is the threads the libraries started
// while loading (worker pools), which cannot be named otherwise.
void NameLibraryThreads(const char* name);

// Where the calling thread may run and how it is scheduled, as the system
// granted it (not as configured): "CPU 0-3,6, SCHED_FIFO priority 50".
inline std::string DescribeThisThreadPlacement() {
    std::string text = "CPU ";
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) {
        text += "unknown";
    } else {
        bool first = true;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &set)) continue;
            int last = cpu;
            while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
            text += (first ? "" : ",") + std::to_string(cpu) + (last > cpu ? "-" + std::to_string(last) : "");
            first = false;
            cpu = last;
        }
    }
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return text + ", scheduling unknown";
    switch (policy) {
        case SCHED_FIFO:
            return text + ", SCHED_FIFO priority " + std::to_string(param.sched_priority);
        case SCHED_RR:
            return text + ", SCHED_RR priority " + std::to_string(param.sched_priority);
        default:
            return text + ", normal scheduling";
    }
}

}  // namespace kop
