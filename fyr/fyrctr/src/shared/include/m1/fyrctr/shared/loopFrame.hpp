#pragma once

#include "kop/periodicActivity.hpp"
#include "quor/app/activity.hpp"

#include <log4cplus/logger.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>

namespace quor::app {
class Application;
}

namespace m1::fyrctr {

// The thread frame of the controller's loops and workers.
template <class Derived>
using LoopActivity = kop::PeriodicActivity<Derived, quor::app::Activity>;

// What one cycle of a slow loop came to.
enum class CycleOutcome {
    DONE,         // a sample was processed and handed over
    SYNC_TIMEOUT,  // no synchronisation within the time-out; counted
    MEAS_TIMEOUT,  // no sample within the time-out; counted
    SKIPPED,      // a sample stamped 0.0; not counted
};

// The pause and the time-outs of a loop whose configured period is
// `period_msec`; 0 (below: as 0) is no pause, and waits that test once.
std::chrono::milliseconds LoopPeriod(int period_msec);

// The longest a loop's wait runs before it looks at the stop request.
constexpr std::chrono::milliseconds STOP_SLICE{20};

// Calls `wait(slice)` with slices of at most STOP_SLICE that add up to
// `timeout`, until it returns true (true), the time-out has passed or
// `stopped()` holds (false). A time-out of 0 calls it once, with 0.
template <class Wait, class Stopped>
bool WaitInSlices(std::chrono::milliseconds timeout, Wait&& wait, Stopped&& stopped) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (auto left = timeout;;) {
        if (wait(std::min(left, STOP_SLICE))) return true;
        if (left <= STOP_SLICE || stopped()) return false;
        left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                        std::chrono::milliseconds::zero());
    }
}

// One BLAS thread when the loop computes, and the preferred NUMA node when
// `numa_node` is 0 or more (a warning when the system has no NUMA support).
void PrepareLoopThread(log4cplus::Logger& logger, const std::string& id, int numa_node, bool computes);

// The error event for the state chart, after a loop's run ended by an exception.
void PostErrorEvent(quor::app::Application& app);

// A duration in whole microseconds, to the nearest, halves to even.
inline long long RoundedMicros(std::chrono::nanoseconds d) {
    return static_cast<long long>(std::nearbyint(static_cast<double>(d.count()) / 1000.0));
}

// End-of-run text of the PDC and FDC loops.
template <class Stats>
std::string LoopStatsText(const std::string& name, const Stats& s) {
    std::ostringstream text;
    text << name << ":\n cycle_time = " << RoundedMicros(s.cycle_time) << " us\n wait_meas_time = "
         << RoundedMicros(s.wait_meas_time) << " us\n wait_sync_time = " << RoundedMicros(s.wait_sync_time)
         << " us\n meas_timeouts = " << s.meas_timeouts << "\n sync_timeouts = " << s.sync_timeouts;
    return text.str();
}

}  // namespace m1::fyrctr
