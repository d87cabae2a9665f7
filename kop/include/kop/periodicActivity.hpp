#pragma once

#include "koprt/pthreadActivity.hpp"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <chrono>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace kop {

// Where a periodic activity pauses its period: before each cycle (the pause is
// the cycle's first step and counts in its time) or after it (the first cycle
// comes at once).
enum class Pace { BEFORE_CYCLE, AFTER_CYCLE };

// The thread frame of every control loop, worker and estimator: Run() names
// the thread, prepares it, then, guarded, runs Begin(), Cycle() until a stop
// and pacing between cycles, and End() in every case. `Derived` (CRTP, so the
// cycle is a plain call) supplies, accessible to this class:
//
//   void Begin();   the activity's thread, not real-time: may allocate, read
//                   settings, log. A throw ends the run (End() still runs).
//   R Cycle();      the activity's thread, real-time: no allocation, no
//                   logging above DEBUG, no file or network I/O, no lock
//                   held across a long computation. R is bool (false ends the
//                   run) or anything else (ignored). A cycle that waits (for a
//                   synchronisation, a barrier, a start) paces itself; it
//                   must then give up its wait when a stop is requested.
//   void OnRunFailed();  after the ERROR line of an exception that ended the run.
//
// and may supply void PrepareThread() (placement, memory policy; before
// Begin(), guarded), void End() (not real-time; after the last cycle, after a
// failure too), void WakeCycle() (any thread: releases a cycle from its wait
// once the stop is requested) and void ReportRunError(const std::exception*)
// (its own ERROR wording and reaction instead of the standard line and
// OnRunFailed()).
//
// A stop request ends a pause at once and is tested before every cycle: a
// loop whose cycle waits at most a few tens of milliseconds at a time stops
// within 100 ms. Tests drive Begin()/Cycle()/End() on their own thread.
template <class Derived, class Base>
class PeriodicActivity : public Base {
public:
    using Clock = std::chrono::steady_clock;

    template <class... BaseArgs>
    PeriodicActivity(std::string thread_name, log4cplus::Logger logger, BaseArgs&&... base_args)
        : Base(std::forward<BaseArgs>(base_args)...),
          m_logger(std::move(logger)),
          m_thread_name(std::move(thread_name)) {}

    void Run() final {
        Derived& self = static_cast<Derived&>(*this);
        LOG4CPLUS_DEBUG(m_logger, this->getId() << " started.");
        this->SetName(m_thread_name);
        Guarded([&] {
            self.PrepareThread();
            self.Begin();
            Loop(self);
        });
        Guarded([&] { self.End(); });
    }

    // Requests the stop, wakes a cycle that waits and joins the thread (from
    // the activity's own thread it only requests the stop).
    void stop(stagr::Context* context) override {
        this->RequestStop();
        static_cast<Derived&>(*this).WakeCycle();
        Base::stop(context);
    }

    // When the thread started the last cycle's pace (its pause, if any, included).
    Clock::time_point PaceStart() const { return m_pace_start; }

protected:
    // The pause between cycles, from Begin(); a period of zero or below: none.
    void SetPace(Pace pace, std::chrono::nanoseconds period) {
        m_pace = pace;
        m_period = period;
    }

    void PrepareThread() {}
    void End() {}
    void WakeCycle() {}
    void ReportRunError(const std::exception* error) {
        if (error != nullptr) {
            LOG4CPLUS_ERROR(m_logger, "std::exception: " << error->what() << ". Exiting " << this->getId()
                                                         << " activity.");
        } else {
            LOG4CPLUS_ERROR(m_logger, "Unknown exception. Exiting " << this->getId() << " activity.");
        }
        static_cast<Derived&>(*this).OnRunFailed();
    }

    log4cplus::Logger m_logger;

private:
    void Loop(Derived& self) {
        const bool paced = m_period > std::chrono::nanoseconds::zero();
        while (!this->IsStopRequested()) {
            m_pace_start = Clock::now();
            if (paced && m_pace == Pace::BEFORE_CYCLE && !this->PauseUnlessStopped(m_period)) break;
            if constexpr (std::is_same_v<decltype(self.Cycle()), bool>) {
                if (!self.Cycle()) break;
            } else {
                self.Cycle();
            }
            if (paced && m_pace == Pace::AFTER_CYCLE) this->PauseUnlessStopped(m_period);
        }
    }

    template <class Body>
    void Guarded(Body&& body) {
        Derived& self = static_cast<Derived&>(*this);
        try {
            body();
        } catch (const std::exception& e) {
            self.ReportRunError(&e);
        } catch (...) {
            self.ReportRunError(nullptr);
        }
    }

    std::string m_thread_name;
    Pace m_pace = Pace::AFTER_CYCLE;
    std::chrono::nanoseconds m_period{0};
    Clock::time_point m_pace_start{};
};

}  // namespace kop
