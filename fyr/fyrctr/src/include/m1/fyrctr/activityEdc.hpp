#pragma once

#include "m1/fyrctr/activityWorker.hpp"
#include "m1/fyrctr/edcCycle.hpp"
#include "m1/fyrctr/stats.hpp"

#include "quor/app/activity.hpp"
#include "quor/app/application.hpp"

#include <log4cplus/logger.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace m1::fyrctr {

class DataContext;

// The worker-pool variant of the edge-sensor control loop (EDC): one loop
// thread prepares each sample, hands one start to a pool of workers (one slice
// of the modes each) through a start counter, waits for their ready reports,
// then combines, corrects and writes the actuator references.
//
// A run is StartRun, then Cycle until a stop, then EndRun; Run does exactly
// that on the activity's thread. A test may drive a run on its own thread
// without worker threads (StartRun(false)): the workers' tasks then execute in
// turn inside Cycle.
class ActivityEdc : public quor::app::Activity {
public:
    ActivityEdc(const std::string& name, quor::app::Application& app, DataContext& data);
    ~ActivityEdc() override;

    // Also wakes the loop from a wait for its workers.
    void stop(stagr::Context* context) override;

    void Run() override;
    virtual void Initialize();
    virtual void Configure(const std::vector<std::string>& args);

    // Reads the loop's keys, initialises and loads the loop data, builds the
    // workers and, when threaded, starts them and waits until they are ready.
    // Throws kop::Exception when that fails.
    void StartRun(bool threaded);
    // One iteration: waits at most one period for the synchronisation or the
    // sample, then runs the cycle on it. A failed worker or a sample that
    // cannot be had throws kop::Exception: the run must end.
    void Cycle();
    // Stops and deletes the workers and hands over the last statistics.
    void EndRun();

    void StartWorkers();
    void StopWorkers();
    void PrepareToStop();
    bool WaitForWorkersToBeReady(int count, std::chrono::milliseconds timeout);
    void ResetCounters();
    void UpdateWorkers();
    // False, with no start handed out, when a worker has left the pool.
    bool NotifyWorkersToStartIteration();
    bool WaitForWorkersToCompleteIteration(int count, std::chrono::milliseconds timeout);
    void DeleteWorkers();

    std::uint64_t GetIterations() const { return m_iterations.load(); }
    // The run's statistics; read them while no run is going on.
    const StatsEdc& GetStats() const { return m_cycle.Stats(); }

protected:
    // The worker of one slice; a test may give workers of its own.
    virtual std::unique_ptr<ActivityWorker> CreateWorker(int index, const ActivityWorkerControl& control);

private:
    // Stops the pool and starts a new one with new tasks.
    void RestartWorkers();
    bool AnyWorkerLeft();
    void ThrowIfAWorkerFailed(const char* what);
    // Wakes a wait of the loop for its workers.
    void WakeLoop();

    log4cplus::Logger m_logger;
    quor::app::Application& m_app;
    DataContext& m_data;
    std::atomic<std::uint64_t> m_iterations{0};
    std::vector<std::unique_ptr<ActivityWorker>> m_workers;
    // Start and ready mutexes, conditions and counters.
    m1::fyrcore::ActivityWorkerHandshake m_handshake;
    int m_left_workers = 0;    // under the start mutex
    int m_failed_workers = 0;  // under the ready mutex

    EdcCycle m_cycle;
    bool m_threaded = false;
    bool m_restart = false;
    // Every worker of the pool has reported ready once since it was started.
    bool m_pool_ready = false;
    std::chrono::milliseconds m_start_timeout{0};
    std::chrono::milliseconds m_complete_timeout{0};
};

}  // namespace m1::fyrctr
