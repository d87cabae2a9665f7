#pragma once

#include "m1/fyrcore/taskEdc.hpp"
#include "m1/fyrctr/edcBarrier.hpp"
#include "m1/fyrctr/edcThreads.hpp"
#include "quor/app/activity.hpp"

#include <log4cplus/logger.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace m1::fyrctr {

class DataContext;

// The three barriers a worker of the barrier EDC loop meets the loop at.
struct ActivityWorkerControl2 {
    EdcBarrier* barrier0 = nullptr;
    EdcBarrier* barrier1 = nullptr;
    EdcBarrier* barrier2 = nullptr;
};

// One worker of the barrier EDC loop: between barrier 1 and barrier 2 it runs
// its slice of the modes; the loop feeds its task before barrier 1 and
// collects from it in barrier 2's completion. A worker that fails to build its
// task opens the barriers, so that nobody waits for it.
class ActivityWorker2 : public quor::app::Activity {
public:
    ActivityWorker2(int index, const ActivityWorkerControl2& control, DataContext& data);
    ~ActivityWorker2() override;

    void Run() override;
    virtual void Initialize();
    virtual void Configure(const std::vector<std::string>& args);

    // Loop side, while the worker waits at barrier 1: the cycle timestamp, the
    // recording state, the per-cycle inputs and, with `load`, the matrices,
    // the PID/filter contexts, the modes reference and the piston input.
    void Update(bool load, double timestamp, bool recording, bool loopback, int decimation);
    // Barrier 2's completion: the task's modes reference and error into the loop data.
    void Collect() const;

    // Builds and initialises the task (the worker thread's first step; a loop
    // without threads calls it itself).
    void Prepare();
    // One execution of the task; a failure raises the error flag.
    void Step();

    void SetStop(bool stop) { m_stop.store(stop); }
    void SetSkip(bool skip) { m_skip.store(skip); }
    bool HasError() const { return m_error.load() != 0; }
    int GetIndex() const { return m_index; }
    m1::fyrcore::TaskEdc* GetTask() const { return m_task.get(); }
    std::uint64_t GetIterations() const { return m_iterations.load(); }

protected:
    // The task of this worker's slice; a test may give a task of its own.
    virtual std::unique_ptr<m1::fyrcore::TaskEdc> CreateTask(int num_pact, int num_es, int num_modes,
                                                             int rec_capacity);

private:
    // Releases the loop and the other workers from every barrier.
    void AbortBarriers();

    int m_index;
    log4cplus::Logger m_logger;
    ActivityWorkerControl2 m_control;
    // Written by the loop's barrier completions; atomic because the loop also
    // raises them while ending a run.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_skip{false};
    std::atomic<int> m_error{0};
    DataContext& m_data;
    EdcWorkerSettings m_settings;
    double m_timestamp = 0.0;
    bool m_recording = false;
    bool m_first = true;
    std::unique_ptr<m1::fyrcore::TaskEdc> m_task;
    std::atomic<std::uint64_t> m_iterations{0};
};

}  // namespace m1::fyrctr
