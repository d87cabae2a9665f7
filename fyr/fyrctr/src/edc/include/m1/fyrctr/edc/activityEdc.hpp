#pragma once

#include "m1/fyrctr/edc/activityWorker.hpp"
#include "m1/fyrctr/edc/edcLoop.hpp"

#include "kop/countedWarning.hpp"

#include <log4cplus/logger.h>

#include <chrono>
#include <memory>
#include <string>

namespace m1::fyrctr {

class DataContext;

// The worker-pool variant of the edge-sensor control loop (EDC): one loop
// thread prepares each sample, hands one start to a pool of workers (one slice
// of the modes each) through a start counter, waits for their ready reports,
// then combines, corrects and writes the actuator references.
//
// A run is StartRun, then Cycle until a stop, then EndRun; the thread frame
// does exactly that. A test may drive a run on its own thread without worker
// threads (StartRun(false)): the workers' tasks then execute in turn inside
// Cycle.
class ActivityEdc : public EdcLoop<ActivityEdc, ActivityWorker> {
public:
    // Where this variant's shared steps differ from the barrier variant's.
    static const EdcVariant VARIANT;

    ActivityEdc(const std::string& name, quor::app::Application& app, DataContext& data);
    ~ActivityEdc() override;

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

    // Before the pool is stopped (StopWorkers): workers waiting for a start
    // leave that wait at once.
    void PrepareToStop();
    // Stops and joins every worker thread.
    void StopWorkers() { JoinWorkers(); }
    bool WaitForWorkersToBeReady(int count, std::chrono::milliseconds timeout);
    void ResetCounters();
    void UpdateWorkers();
    // False, with no start handed out, when a worker has left the pool.
    bool NotifyWorkersToStartIteration();
    bool WaitForWorkersToCompleteIteration(int count, std::chrono::milliseconds timeout);

protected:
    // The worker of one slice; a test may give workers of its own.
    virtual std::unique_ptr<ActivityWorker> CreateWorker(int index, const ActivityWorkerControl& control);

private:
    friend LoopActivity<ActivityEdc>;
    friend EdcLoop<ActivityEdc, ActivityWorker>;
    void OnRunFailed();
    // Stops the pool and starts a new one with new tasks.
    void RestartWorkers();
    bool AnyWorkerLeft();
    void ThrowIfAWorkerFailed(const char* what);
    // A stop wakes the loop from a wait for its workers.
    void WakeCycle();

    // Start and ready mutexes, conditions and counters.
    m1::fyrcore::ActivityWorkerHandshake m_handshake;
    int m_left_workers = 0;    // under the start mutex
    int m_failed_workers = 0;  // under the ready mutex
    // The above, as every worker of the run gets them.
    ActivityWorkerControl m_control;

    bool m_threaded = false;
    bool m_restart = false;
    // Every worker of the pool has reported ready once since it was started.
    bool m_pool_ready = false;
    // A failed wait for the workers in a cycle {line}: reported as the
    // framework reports a failed check, off the cycle.
    kop::CountedWarning m_failed_wait;
};

}  // namespace m1::fyrctr
