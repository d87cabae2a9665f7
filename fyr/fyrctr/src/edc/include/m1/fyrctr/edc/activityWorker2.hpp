#pragma once

#include "m1/fyrcore/taskEdc.hpp"
#include "m1/fyrctr/edc/edcBarrier.hpp"
#include "m1/fyrctr/edc/edcWorker.hpp"

#include <log4cplus/logger.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace m1::fyrctr {

class DataContext;

// The three barriers a worker of the barrier EDC loop meets the loop at, and
// the run's settings.
struct ActivityWorkerControl2 {
    EdcBarrier* barrier0 = nullptr;
    EdcBarrier* barrier1 = nullptr;
    EdcBarrier* barrier2 = nullptr;
    const EdcRunSettings* settings = nullptr;
};

// One worker of the barrier EDC loop: between barrier 1 and barrier 2 it runs
// its slice of the modes; the loop feeds its task before barrier 1, and
// barrier 2's completion collects from it while every party is held. Its
// task is built on its own thread before barrier 0 and loaded by the loop's
// first update. A worker that fails to build its task opens the barriers, so
// that nobody waits for it.
class ActivityWorker2 : public EdcWorker<ActivityWorker2, ActivityWorkerControl2> {
public:
    ActivityWorker2(int index, const ActivityWorkerControl2& control, DataContext& data);
    ~ActivityWorker2() override;

    // Loop side, while the worker waits at barrier 1: the cycle timestamp, the
    // recording state and the per-cycle inputs; with `load` (the run's first
    // update) the recorders' state, the piston input, the PID filter contexts,
    // the modes reference and the matrices; otherwise the modes reference
    // once the figure reference has been set since the run started.
    void Update(bool load, double timestamp, bool recording, bool loopback, int decimation);
    // Barrier 2's completion, on whichever thread arrives there last (the
    // loop's or a worker's) while every other party is held: writes the
    // task's modes reference and error into the loop data's shapes.
    void Collect();

    // Builds and initialises the task (the worker thread's first step; a
    // loop without threads calls it itself).
    void Prepare();
    // One execution of the task; a failure raises the error flag.
    void Step();

    // The worker's thread: Prepare, then barrier 0; per cycle barrier 1, the
    // execution unless the loop skips the cycle, barrier 2 and the configured delay.
    void Begin();
    bool Cycle();
    void End();

    // Written by the loop's barrier completions while the worker is held at
    // the barrier, and by the loop while it ends a run.
    void SetStop(bool stop) { m_stop.store(stop); }
    void SetSkip(bool skip) { m_skip.store(skip); }
    bool HasError() const { return m_error.load() != 0; }
    std::uint64_t GetIterations() const { return m_iterations.load(); }

private:
    friend LoopActivity<ActivityWorker2>;
    // Raises the error flag and releases the loop and the other workers from every barrier.
    void ReportRunError(const std::exception* error);

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_skip{false};
    std::atomic<int> m_error{0};
    double m_timestamp = 0.0;
    bool m_recording = false;
    bool m_first = true;    // the task's first execution
    bool m_met = false;  // met the loop at barrier 0
    std::atomic<std::uint64_t> m_iterations{0};
};

}  // namespace m1::fyrctr
