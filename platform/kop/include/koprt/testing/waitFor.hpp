#pragma once

#include "koprt/testing/testThread.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kop::testing {

// ctest ends a test program that runs longer than this: m1_add_tests
// (cmake/M1Helpers.cmake) registers every test with this figure.
inline constexpr std::chrono::seconds TEST_TIMEOUT{300};

// The longest one wait takes, scaled: a wait that fails ends with its own
// message well before ctest ends the program without one.
inline constexpr std::chrono::milliseconds WAIT_CEILING = TEST_TIMEOUT / 2;

// Far above what any wait takes on a quiet machine: it only bounds a broken
// test, and a loaded machine running a sanitizer build can take tens of
// seconds to start a full-size loop. Once scaled, it stays at the ceiling.
inline constexpr std::chrono::milliseconds WAIT_LIMIT =
    std::min(std::chrono::milliseconds(120000), WAIT_CEILING / TIME_SCALE);
static_assert(Scaled(WAIT_LIMIT) <= WAIT_CEILING);

// `limit` scaled for this build (Scaled), at most the ceiling.
constexpr std::chrono::milliseconds ScaledWait(std::chrono::milliseconds limit) {
    return std::min(Scaled(limit), WAIT_CEILING);
}

// Polls `condition` every `poll` until it holds: true, or false once `limit`,
// scaled (ScaledWait), has passed without it. A condition that costs a
// request or a process polls more slowly.
template <class Condition>
bool WaitFor(Condition&& condition, std::chrono::milliseconds limit = WAIT_LIMIT,
             std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + ScaledWait(limit);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace kop::testing
