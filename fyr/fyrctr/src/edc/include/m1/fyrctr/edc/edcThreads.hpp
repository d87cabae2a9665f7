#pragma once

#include "m1/fyrcore/taskEdc.hpp"

#include <log4cplus/logger.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kop {
class PthreadActivity;
}

namespace m1::fyrctr {

class Config;
class DataContext;
class DataEdc;

// Set-up shared by the EDC loop threads and their workers.

// The settings of one EDC run, read once by the loop thread when the run
// starts, after the loop data has set up the run's slices, and handed const
// to the cycle and to every worker: no worker reads the document. The worker
// count and the slices are the loop data's (DataEdc::RunSetup).
struct EdcRunSettings {
    bool sync_driven = false;                       // "cfg/edc/sync_driven"
    bool meas_from_file = false;                    // "cfg/edc/meas_from_file"
    std::chrono::milliseconds period{0};            // "cfg/edc/period_msec", as LoopPeriod gives it
    std::chrono::milliseconds start_timeout{0};     // "cfg/edc/workers/start_time_msec"
    std::chrono::milliseconds complete_timeout{0};  // "cfg/edc/workers/period_msec"
    int rec_capacity = 0;                           // "cfg/rec/num_samples"
    int delay_usec = 0;                             // "cfg/edc/workers/delay_usec"
    int worker_priority = -1;                       // "cfg/edc/workers/priority"
    std::vector<int> worker_cpu;                    // "cfg/edc/workers/cpu", one per worker
    std::vector<int> worker_numa;                   // "cfg/edc/workers/numa", one per worker
};
// `num_workers` entries in the per-worker lists.
EdcRunSettings ReadEdcRunSettings(const Config& config, int num_workers);

// A worker thread's set-up: BLAS single-threaded (the parallelism is the
// workers'), its NUMA node preferred for its memory, and the INFO line of
// where it runs.
void PrepareEdcWorkerThread(log4cplus::Logger& logger, const std::string& id, int numa_node,
                            const kop::PthreadActivity& activity);

// What both variants' workers hand their task of slice `index` from the loop data.
// Every cycle, on the loop thread while the task does not execute: the
// rate-limiter correction, the PDC and FDC modes, the PID and filter switches
// and the slice's mode selections.
void FeedSliceInputs(m1::fyrcore::TaskEdc& task, const DataEdc& edc, int index);
// Once per task, on the worker's own thread before its first cycle (the
// copies of the slice's matrices are made and first touched there): the
// piston input, the PID/filter contexts, the modes reference and the P2EDC,
// PACT2MODES and MODES2PACT slices. The contexts are never pushed again: that
// would reset every integrator and filter state.
void LoadSlice(m1::fyrcore::TaskEdc& task, const DataEdc& edc, int index);

// The task of worker `index`'s slice, on that worker's mode recorders.
std::unique_ptr<m1::fyrcore::TaskEdc> CreateEdcTask(DataContext& data, int index, int num_pact, int num_es,
                                                    int num_modes, int rec_capacity);

}  // namespace m1::fyrctr
