#pragma once

#include "m1/fyrcore/taskEdc.hpp"

#include <log4cplus/logger.h>

#include <memory>
#include <string>

namespace kop {
class PthreadActivity;
}

namespace m1::fyrctr {

class DataContext;
class DataEdc;

// Set-up shared by the EDC loop threads and their workers.

// A worker's CPU, from the list "cfg/edc/workers/cpu" at the worker's index.
int EdcWorkerCpu(const DataContext& data, int index);

// What a worker thread needs of the configuration, read by the loop thread
// when it builds the worker, so that no worker thread reads the document.
struct EdcWorkerSettings {
    int numa_node = -1;         // "cfg/edc/workers/numa" at the worker's index
    int rec_capacity = 0;       // "cfg/rec/num_samples"
    int start_timeout_ms = 0;   // "cfg/edc/workers/start_time_msec"
    int num_workers = 0;        // "cfg/edc/num_workers"
    int delay_usec = 0;         // "cfg/edc/workers/delay_usec"
};
EdcWorkerSettings ReadEdcWorkerSettings(const DataContext& data, int index);

// A worker thread's set-up: BLAS single-threaded (the parallelism is the
// workers'), its NUMA node preferred for its memory, and the INFO line of
// where it runs.
void PrepareEdcWorkerThread(log4cplus::Logger& logger, const std::string& id, const EdcWorkerSettings& settings,
                            const kop::PthreadActivity& activity);

// What both variants' workers hand their task of slice `index` from the loop data.
// Every cycle, on the loop thread while the task does not execute: the
// rate-limiter correction, the PDC and FDC modes, the PID and filter switches
// and the slice's mode selections.
void FeedSliceInputs(m1::fyrcore::TaskEdc& task, DataEdc& edc, int index);
// Once per task, on the worker's own thread before its first cycle (the
// copies of the slice's matrices are made and first touched there): the
// piston input, the PID/filter contexts, the modes reference and the P2EDC,
// PACT2MODES and MODES2PACT slices. The contexts are never pushed again: that
// would reset every integrator and filter state.
void LoadSlice(m1::fyrcore::TaskEdc& task, DataEdc& edc, int index);

// The task of worker `index`'s slice, on that worker's mode recorders.
std::unique_ptr<m1::fyrcore::TaskEdc> CreateEdcTask(DataContext& data, int index, int num_pact, int num_es,
                                                    int num_modes, int rec_capacity);

}  // namespace m1::fyrctr
