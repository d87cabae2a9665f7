#pragma once

#include "stagr/activity.hpp"

#include <atomic>
#include <string>

namespace kop {

// Activity with a thread of its own that polls a stop request.
class ThreadBaseActivity : public stagr::Activity {
public:
    explicit ThreadBaseActivity(const std::string& id) : stagr::Activity(id) {}
    ~ThreadBaseActivity() override = default;

    // Set by stop(); a Run loop tests it at the top of every cycle.
    bool IsStopRequested() const { return m_stop_requested.load(std::memory_order_acquire); }
    void RequestStop() { m_stop_requested.store(true, std::memory_order_release); }

protected:
    void ClearStopRequest() { m_stop_requested.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_stop_requested{false};
};

}  // namespace kop
