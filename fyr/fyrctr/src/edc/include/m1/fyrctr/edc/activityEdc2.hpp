#pragma once

#include "m1/fyrctr/edc/activityWorker2.hpp"
#include "m1/fyrctr/edc/edcBarrier.hpp"
#include "m1/fyrctr/edc/edcLoop.hpp"

#include <log4cplus/logger.h>

#include <cstdint>
#include <memory>
#include <string>

namespace m1::fyrctr {

class DataContext;

// The barrier variant of the edge-sensor control loop (EDC), the main one:
// the loop thread and its workers move in lock-step through three barriers.
// Besides what the worker-pool variant does it adds the in-plane compensation
// to the pistons and the LUT corrections to the references, collects the
// workers' modes reference and error, and hands them to the target variable.
//
// A run is StartRun, then Cycle while it returns true, then EndRun; the thread
// frame does exactly that. A test may drive a run on its own thread without
// worker threads (StartRun(false)): the workers' steps and the barriers'
// completions then run in turn inside Cycle.
class ActivityEdc2 : public EdcLoop<ActivityEdc2, ActivityWorker2> {
public:
    // Where this variant's shared steps differ from the worker-pool variant's.
    static const EdcVariant VARIANT;

    // The barriers are sized for each run's workers when the run starts.
    ActivityEdc2(const std::string& name, quor::app::Application& app, DataContext& data);
    ~ActivityEdc2() override;

    // Reads the loop's keys, initialises and loads the loop data, builds the
    // workers and, when threaded, starts them and meets them at barrier 0
    // (each has built and loaded its task by then). Throws kop::Exception
    // when a worker cannot build its task.
    void StartRun(bool threaded);
    // One iteration, in the order of its steps; false when the run ends
    // (stop, failure). A failure of a step ends the run at the next barrier 1,
    // where every worker learns it.
    bool Cycle();
    // Releases, joins and deletes the workers; hands over the last statistics.
    void EndRun();
    // The thread's end of a run: the error event after a failure, then EndRun.
    void End();

    // The sample and the pistons; true when the cycle has none and is skipped.
    bool Preprocessing();
    // The references: combined, corrected, written.
    void Postprocessing();
    // Sets every worker's stop flag, read as it leaves its next barrier (JoinWorkers waits for it).
    void StopWorkers();
    // Run by the last party to arrive, loop or worker, while the others are
    // held; each is one step of the loop's: every worker stops on a stop
    // request or a worker's failure, at barrier 1 it otherwise learns
    // whether the cycle is skipped, at barrier 2 the slices are collected.
    void BarrierCompletion1();
    void BarrierCompletion2();
    std::string PrintStats() const;

    // The run ended on a failure (a worker, the cycle, or no sample to replay).
    bool Failed() const { return m_failed; }

protected:
    // The worker of one slice; a test may give workers of its own.
    virtual std::unique_ptr<ActivityWorker2> CreateWorker(int index, const ActivityWorkerControl2& control);

private:
    friend LoopActivity<ActivityEdc2>;
    friend EdcLoop<ActivityEdc2, ActivityWorker2>;
    // The error event is posted when the run has ended (End), once the workers are released.
    void OnRunFailed();
    void AbortBarriers();
    // A stop releases the loop and the workers from the barriers.
    void WakeCycle();
    // The loop's side of barriers 1 and 2; without worker threads the
    // workers' steps and the completions run here.
    void MeetAtBarrier1();
    void MeetAtBarrier2();
    // Each worker's slices of the modes reference and error into the loop
    // data; in barrier 2's completion, while every other party is held.
    void CollectSlices();
    // The run's first cycle waits for fresh PDC and FDC modes when the
    // configuration takes modes from them.
    bool AwaitsFreshModes(std::uint64_t iteration) const;
    void UpdateWorkers();
    // Runs a step of the loop thread; a failure ends the run at the next barrier 1.
    template <class Step>
    void Guarded(Step&& step);
    // Barrier 1's completion, and the stop both completions make: on request, or when a worker failed.
    void TellWorkersStopOrSkip();
    void StopOnRequestOrError(const char* barrier);

    // Written by the loop thread, and by a completion while it is held.
    bool m_stop = false;
    bool m_skip = false;
    bool m_failed = false;
    // The run's first worker update loads the tasks.
    bool m_load_workers = false;
    EdcBarrier m_barrier0;
    EdcBarrier m_barrier1;
    EdcBarrier m_barrier2;
    bool m_threaded = false;
};

}  // namespace m1::fyrctr
