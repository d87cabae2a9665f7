#pragma once

#include "m1/fyrcore/activityWorker.hpp"
#include "m1/fyrcore/taskEdc.hpp"
#include "m1/fyrctr/edc/edcWorker.hpp"

#include <log4cplus/logger.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace m1::fyrctr {

class DataContext;

// The hand-shake objects of the worker-pool EDC loop, owned by the loop and
// shared by all its workers: the core library's record (start counter with
// its start number, ready counter, the count of workers that left their start
// wait), and the count of failed workers, which goes with the ready mutex.
struct ActivityWorkerControl : m1::fyrcore::ActivityWorkerControl {
    // Workers whose task failed; the loop ends the run.
    int* failed_workers = nullptr;
    const EdcRunSettings* settings = nullptr;
};

// One worker of the worker-pool EDC loop: runs its slice of the modes once per
// start the loop hands out. Its task is built and loaded on its own thread
// (after the thread's NUMA preference is set), once per run, so the
// controller's state carries from cycle to cycle.
class ActivityWorker : public EdcWorker<ActivityWorker, ActivityWorkerControl> {
public:
    ActivityWorker(int index, const ActivityWorkerControl& control, DataContext& data);
    ~ActivityWorker() override;

    // Loop side, while the task does not execute: the cycle's inputs.
    void Update();
    // Builds and loads the task (the worker thread's first step; a loop
    // without threads calls it itself).
    void Prepare();
    // One execution of the task, as a start does it.
    void ExecuteTask();

    // The worker's thread: Prepare; then per cycle a ready report, the wait
    // for a start (at most the start time-out, after which the worker leaves
    // the pool) and one execution.
    void Begin();
    bool Cycle();
    void End();

private:
    friend LoopActivity<ActivityWorker>;
    // A stop wakes the worker from its start wait.
    void WakeCycle();
    // Counts this worker as failed and wakes the loop.
    void ReportRunError(const std::exception* error);

    std::uint64_t m_last_epoch = 0;
};

}  // namespace m1::fyrctr
