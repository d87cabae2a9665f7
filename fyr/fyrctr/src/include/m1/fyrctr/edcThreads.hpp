#pragma once

#include "m1/fyrcore/taskEdc.hpp"

#include <log4cplus/logger.h>

#include <memory>
#include <string>

namespace m1::fyrctr {

class DataContext;

// Set-up shared by the EDC loop threads and their workers.

// BLAS single-threaded (the parallelism is the workers') and, for a node of 0
// or more, that NUMA node preferred for the calling thread's memory.
void PrepareEdcThread(int numa_node, log4cplus::Logger& logger, const std::string& id);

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

// The task of worker `index`'s slice, on that worker's mode recorders.
std::unique_ptr<m1::fyrcore::TaskEdc> CreateEdcTask(DataContext& data, int index, int num_pact, int num_es,
                                                    int num_modes, int rec_capacity);

}  // namespace m1::fyrctr
