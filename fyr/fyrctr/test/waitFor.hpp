#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace m1::fyrctr::test {

// Far above what any wait takes on a quiet machine: it only bounds a broken
// test, and a loaded machine running a sanitizer build can take tens of
// seconds to start a full-size loop.
constexpr std::chrono::milliseconds WAIT_LIMIT{120000};

// Polls until the condition holds; false after `limit`.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = WAIT_LIMIT) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace m1::fyrctr::test
