#pragma once

#include <csignal>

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

}  // namespace kop::testing
