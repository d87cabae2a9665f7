#pragma once

#include "m1/fyrctr/activityWorker2.hpp"
#include "m1/fyrctr/edcBarrier.hpp"
#include "m1/fyrctr/edcCycle.hpp"
#include "m1/fyrctr/stats.hpp"

#include "quor/app/activity.hpp"
#include "quor/app/application.hpp"

#include <log4cplus/logger.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace m1::fyrctr {

class DataContext;

// The barrier variant of the edge-sensor control loop (EDC), the main one:
// the loop thread and its workers move in lock-step through three barriers.
// Besides what the worker-pool variant does it adds the in-plane compensation
// to the pistons and the LUT corrections to the references, collects the
// workers' modes reference and error, and hands them to the target variable.
//
// A run is StartRun, then Cycle while it returns true, then EndRun; Run does
// exactly that on the activity's thread. A test may drive a run on its own
// thread without worker threads (StartRun(false)): the workers' steps and the
// barriers' completions then run in turn inside Cycle.
class ActivityEdc2 : public quor::app::Activity {
public:
    // Throws std::invalid_argument "barrier constructor: count cannot be
    // zero." for a worker count of -1.
    ActivityEdc2(const std::string& name, quor::app::Application& app, DataContext& data);
    ~ActivityEdc2() override;

    // Also releases the loop and the workers from the barriers.
    void stop(stagr::Context* context) override;

    void Run() override;
    virtual void Initialize();
    virtual void Configure(const std::vector<std::string>& args);

    // Reads the loop's keys, initialises and loads the loop data, builds the
    // workers and, when threaded, starts them and meets them at barrier 0.
    // Throws kop::Exception when a worker cannot build its task.
    void StartRun(bool threaded);
    // One iteration; false when the run ends (stop, failure).
    bool Cycle();
    // Releases, joins and deletes the workers; hands over the last statistics.
    void EndRun();

    bool Preprocessing();
    void Postprocessing();
    void StartWorkers();
    void JoinWorkers();
    void DeleteWorkers();
    void StopWorkers();
    void BarrierCompletion1();
    void BarrierCompletion2();
    std::string PrintStats() const;

    std::uint64_t GetIterations() const { return m_iterations.load(); }
    // The run ended on a failure (a worker, the cycle, or no sample to replay).
    bool Failed() const { return m_failed; }
    // The run's statistics; read them while no run is going on.
    const StatsEdc& GetStats() const { return m_cycle.Stats(); }

protected:
    // The worker of one slice; a test may give workers of its own.
    virtual std::unique_ptr<ActivityWorker2> CreateWorker(int index, const ActivityWorkerControl2& control);

private:
    void AbortBarriers();
    // Runs a step of the loop thread; a failure ends the run at the next barrier 1.
    template <class Step>
    void Guarded(Step&& step);
    // A barrier completion's stop: on request, or when a worker failed.
    void StopOnRequestOrError(const char* barrier);

    log4cplus::Logger m_logger;
    quor::app::Application& m_app;
    DataContext& m_data;
    bool m_stop = false;
    bool m_skip = false;
    bool m_failed = false;
    std::atomic<std::uint64_t> m_iterations{0};
    bool m_reload = true;
    bool m_worker_load = true;
    std::vector<std::unique_ptr<ActivityWorker2>> m_workers;
    EdcBarrier m_barrier0;
    EdcBarrier m_barrier1;
    EdcBarrier m_barrier2;
    bool m_threaded = false;
    EdcCycle m_cycle;
};

}  // namespace m1::fyrctr
