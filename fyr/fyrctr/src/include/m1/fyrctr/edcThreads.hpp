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

// A worker's CPU and NUMA node, from the lists "cfg/edc/workers/cpu" and
// "cfg/edc/workers/numa" at the worker's index.
int EdcWorkerCpu(const DataContext& data, int index);
int EdcWorkerNuma(const DataContext& data, int index);

// The task of worker `index`'s slice, on that worker's mode recorders.
std::unique_ptr<m1::fyrcore::TaskEdc> CreateEdcTask(DataContext& data, int index, int num_pact, int num_es,
                                                    int num_modes, int rec_capacity);

}  // namespace m1::fyrctr
