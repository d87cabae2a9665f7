#pragma once

#include "stagr/activity.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace kop {

// Activity with a thread of its own that polls a stop request.
class ThreadBaseActivity : public stagr::Activity {
public:
    explicit ThreadBaseActivity(const std::string& id) : stagr::Activity(id) {}
    ~ThreadBaseActivity() override = default;

    // Set by stop(); a Run loop tests it at the top of every cycle.
    bool IsStopRequested() const { return m_stop_requested.load(std::memory_order_acquire); }
    void RequestStop() {
        {
            const std::lock_guard<std::mutex> lock(m_pause_mutex);
            m_stop_requested.store(true, std::memory_order_release);
        }
        m_pause_wake.notify_all();
    }

    // Sleeps `duration` unless a stop is requested first, so that a loop with
    // a long period still ends at once; false when the pause was cut short.
    // A signal does not shorten it.
    bool PauseUnlessStopped(std::chrono::nanoseconds duration) {
        const auto deadline = std::chrono::steady_clock::now() + duration;
        std::unique_lock<std::mutex> lock(m_pause_mutex);
        return !m_pause_wake.wait_until(lock, deadline, [this] { return IsStopRequested(); });
    }

protected:
    void ClearStopRequest() { m_stop_requested.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_stop_requested{false};
    std::mutex m_pause_mutex;
    std::condition_variable m_pause_wake;
};

}  // namespace kop
