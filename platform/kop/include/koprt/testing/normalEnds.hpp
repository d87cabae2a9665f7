#pragma once

#include "koprt/application.hpp"
#include "koprt/testing/waitFor.hpp"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>

namespace kop::testing {

// The ways a program ends normally, with the cause Application::GetEndCause
// names for each.
struct NormalEnd {
    const char* how;
    int signal;  // 0: the Exit command
    const char* cause;
};

inline constexpr NormalEnd NORMAL_ENDS[] = {
    {"Exit", 0, "the Exit command"},
    {"SIGTERM", SIGTERM, "signal SIGTERM"},
    {"SIGINT", SIGINT, "signal SIGINT"},
    {"SIGHUP", SIGHUP, "signal SIGHUP"},
    {"SIGQUIT", SIGQUIT, "signal SIGQUIT"},
    // One of the signals whose default action would end the program silently.
    {"SIGUSR1", SIGUSR1, "signal SIGUSR1"},
};

// A test's parameter by its name.
inline void PrintTo(const NormalEnd& end, std::ostream* out) { *out << end.how; }

// A signal during start-up, before the event loop runs: as the program
// opens its configuration document (its log not set up, the online database
// not reached), or once it has read its log properties.
struct StartUpEnd {
    const char* how;
    int signal;
    const char* cause;
    bool after_log;  // false: as it opens its document
};

inline constexpr StartUpEnd START_UP_ENDS[] = {
    {"SIGTERM as it opens its document", SIGTERM, "signal SIGTERM", false},
    {"SIGUSR1 once it has read its log properties", SIGUSR1, "signal SIGUSR1", true},
};

// A signal that ends a program, then more of them while it ends: each of
// `then` once, or in turn, one every `every`, until it has ended.
struct RepeatedEnd {
    const char* how;
    int first;
    std::chrono::microseconds after;  // from `first` to the first of `then`
    int then[4];                      // 0: none
    std::chrono::microseconds every;  // 0: each of `then` once
};

inline constexpr RepeatedEnd REPEATED_ENDS[] = {
    {"SIGTERM twice", SIGTERM, std::chrono::milliseconds(50), {SIGTERM}, std::chrono::microseconds(0)},
    // Dense enough to reach even a short end, from the loop's end to the process's.
    {"SIGINT, then a stream", SIGINT, std::chrono::microseconds(200), {SIGTERM, SIGUSR1, SIGINT, SIGALRM},
     std::chrono::microseconds(200)},
};

// Whether `cause` (GetEndCause) names a signal of `end`: the first, or one of
// the others that a thread of the program took before it (the threads of a
// process take its signals in no set order).
inline bool IsCauseOf(const RepeatedEnd& end, const std::string& cause) {
    for (const EndingSignal& ending : EndingSignals()) {
        if (cause != "signal " + ending.name) continue;
        return ending.number == end.first || std::find(std::begin(end.then), std::end(end.then), ending.number) !=
                                                  std::end(end.then);
    }
    return false;
}

// Sends `end` to `pid`. The caller reaps `pid` only afterwards: until then no
// other process can take its number.
inline void SendRepeatedEnd(pid_t pid, const RepeatedEnd& end) {
    const auto ended = [pid] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
    };
    std::size_t count = 0;
    while (count < std::size(end.then) && end.then[count] != 0) ++count;
    const std::size_t total = end.every.count() > 0 ? SIZE_MAX : count;
    ::kill(pid, end.first);
    std::this_thread::sleep_for(end.after);
    const auto deadline = std::chrono::steady_clock::now() + ScaledWait(WAIT_LIMIT);
    for (std::size_t sent = 0; sent < total && !ended() && std::chrono::steady_clock::now() < deadline; ++sent) {
        ::kill(pid, end.then[sent % count]);
        std::this_thread::sleep_for(end.every);
    }
}

}  // namespace kop::testing
