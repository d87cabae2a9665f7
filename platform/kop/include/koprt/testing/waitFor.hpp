#pragma once

#include "koprt/testing/testThread.hpp"

#include <chrono>
#include <thread>

namespace kop::testing {

// Far above what any wait takes on a quiet machine: it only bounds a broken
// test, and a loaded machine running a sanitizer build can take tens of
// seconds to start a full-size loop.
inline constexpr std::chrono::milliseconds WAIT_LIMIT{120000};

// Polls `condition` every `poll` until it holds: true, or false once `limit`,
// scaled for this build (Scaled), has passed without it. A condition that
// costs a request or a process polls more slowly.
template <class Condition>
bool WaitFor(Condition&& condition, std::chrono::milliseconds limit = WAIT_LIMIT,
             std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + Scaled(limit);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace kop::testing
