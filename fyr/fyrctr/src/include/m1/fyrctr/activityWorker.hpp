#pragma once

#include "m1/fyrcore/activityWorker.hpp"
#include "m1/fyrcore/taskEdc.hpp"
#include "m1/fyrctr/edcThreads.hpp"
#include "quor/app/activity.hpp"

#include <log4cplus/logger.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace m1::fyrctr {

class DataContext;

// The hand-shake objects of the worker-pool EDC loop, owned by the loop and
// shared by all its workers: the core library's record (start counter with
// its start number, ready counter), and two counts the loop needs to recover.
// The failed count goes with the ready mutex, the count of workers that left
// with the start mutex.
struct ActivityWorkerControl : m1::fyrcore::ActivityWorkerControl {
    // Workers whose task failed; the loop ends the run.
    int* failed_workers = nullptr;
    // Workers that left their start wait at its time-out; the loop restarts the pool.
    int* left_workers = nullptr;
};

// One worker of the worker-pool EDC loop: runs its slice of the modes once per
// start the loop hands out. Its task is built on its own thread (after the
// thread's NUMA preference is set) and loaded once with the matrices and the
// PID/filter contexts, so the controller's state carries from cycle to cycle.
class ActivityWorker : public quor::app::Activity {
public:
    ActivityWorker(int index, const ActivityWorkerControl& control, DataContext& data);
    ~ActivityWorker() override;

    // Also wakes the worker from its start wait.
    void stop(stagr::Context* context) override;

    void Run() override;
    virtual void Initialize();
    virtual void Configure(const std::vector<std::string>& args);

    // Pushes the loop data into the task; the matrices and PID/filter
    // contexts only on the first call for a task. Only while the task does
    // not execute.
    void Update();
    // Builds and loads the task (the worker thread's first step; a loop
    // without threads calls it itself).
    void Prepare();
    // One execution of the task, as a start does it.
    void ExecuteTask();

    int GetIndex() const { return m_index; }
    m1::fyrcore::TaskEdc* GetTask() const { return m_task.get(); }

protected:
    // The task of this worker's slice; a test may give a task of its own.
    virtual std::unique_ptr<m1::fyrcore::TaskEdc> CreateTask(int num_pact, int num_es, int num_modes,
                                                             int rec_capacity);

private:
    // Counts this worker as failed and wakes the loop.
    void ReportFailure();

    int m_index;
    log4cplus::Logger m_logger;
    ActivityWorkerControl m_control;
    DataContext& m_data;
    EdcWorkerSettings m_settings;
    std::unique_ptr<m1::fyrcore::TaskEdc> m_task;
    bool m_loaded = false;
};

}  // namespace m1::fyrctr
