#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

// Set for every test program by m1_add_tests: more than 1 in a sanitizer build.
#ifndef M1_TEST_TIME_SCALE
#define M1_TEST_TIME_SCALE 1
#endif

namespace kop::testing {

// How many times longer a test waits for something to happen in this build:
// a sanitizer slows every thread down, on a busy machine more still.
inline constexpr int TIME_SCALE = M1_TEST_TIME_SCALE;

// A time-out of a test, scaled for this build.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> Scaled(std::chrono::duration<Rep, Period> timeout) {
    return timeout * TIME_SCALE;
}

// A helper thread of a test. An exception that leaves its body fails the
// running test with the exception's message, where a std::thread would end
// the program; and it is joined when it goes out of scope, so an assertion
// that leaves the test early does not end the program either.
class TestThread {
public:
    TestThread() = default;
    template <class Body>
    explicit TestThread(Body body) : m_thread([body = std::move(body)]() mutable { Run(body); }) {}
    TestThread(TestThread&&) noexcept = default;
    TestThread& operator=(TestThread&& other) noexcept {
        if (this != &other) {
            join();
            m_thread = std::move(other.m_thread);
        }
        return *this;
    }
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;
    ~TestThread() { join(); }

    bool joinable() const { return m_thread.joinable(); }
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    template <class Body>
    static void Run(Body& body) {
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "a test thread ended on an exception: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "a test thread ended on an exception of unknown type";
        }
    }

    std::thread m_thread;
};

}  // namespace kop::testing
