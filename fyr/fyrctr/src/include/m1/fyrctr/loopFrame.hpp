#pragma once

#include <log4cplus/logger.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <sstream>
#include <string>

namespace quor::app {
class Application;
}

namespace kop {
class ThreadBaseActivity;
}

namespace m1::fyrctr {

// What one cycle of a slow loop came to.
enum class CycleOutcome {
    DONE,         // a sample was processed and handed over
    SYNC_TIMEOUT,  // no synchronisation within the time-out; counted
    MEAS_TIMEOUT,  // no sample within the time-out; counted
    SKIPPED,      // a sample stamped 0.0; not counted
};

// A period of 0 or below would spin the loop and flood the database writer
// and the topic: such a loop pauses this long instead.
constexpr std::chrono::milliseconds MIN_LOOP_PERIOD{1};

// The pause and the time-outs of a loop whose configured period is `period_msec`.
std::chrono::milliseconds LoopPeriod(int period_msec);

// Logs the CPUs and scheduling the thread got; one BLAS thread when the loop
// computes, and the preferred NUMA node when `numa_node` is 0 or more (a
// warning when the system has no NUMA support).
void PrepareLoopThread(log4cplus::Logger& logger, const std::string& id, int numa_node, bool computes);

// Relative sleep of `activity`'s thread; a signal does not shorten it, a stop
// request ends it at once (false then), so that a long period never delays a stop.
bool PauseFor(kop::ThreadBaseActivity& activity, std::chrono::milliseconds period);

// The end of a loop run by an exception: the ERROR line and the error event
// for the state chart. `error` is null for an exception of unknown type.
void ReportLoopError(log4cplus::Logger& logger, const std::string& id, quor::app::Application& app,
                     const std::exception* error);

// Runs `body`; an exception that leaves it is reported as above. False when
// the body ended by an exception.
template <class Body>
bool RunGuarded(log4cplus::Logger& logger, const std::string& id, quor::app::Application& app, Body&& body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        ReportLoopError(logger, id, app, &e);
    } catch (...) {
        ReportLoopError(logger, id, app, nullptr);
    }
    return false;
}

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
