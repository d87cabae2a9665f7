#include "m1/fyrctr/edc/activityEdc.hpp"

#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/edc/edcThreads.hpp"

#include "koprt/assert.hpp"
#include "koprt/exception.hpp"
#include "koprt/frameworkLogger.hpp"
#include "tavbase/exceptionBuilder.hpp"
#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrctr {

namespace {
using Clock = std::chrono::steady_clock;
using Values = kop::CountedWarning::Values;
}  // namespace

constexpr EdcVariant ActivityEdc::VARIANT{
    "ActivityEdc",
    [](std::ostream& os, const Values&) { os << "Timeout waiting for SYNC notification!"; },
    [](std::ostream& os, const Values&) { os << "Timeout waiting for ES measurements!"; },
    [](std::ostream& os, const Values& v) { os << "Missing samples: " << v[0] << " Workers time: " << v[1] << " us"; },
    /*in_plane_and_lut=*/false,
    /*stamp_with_cycle_time=*/false,
    /*first_slow_cycle_counted=*/0,
    /*log_slow_cycles=*/false,
    /*log_sync_gaps=*/false};

ActivityEdc::ActivityEdc(const std::string& name, quor::app::Application& app, DataContext& data)
    : EdcLoop(name, app, data, VARIANT) {
    M1_LOG_ENTRY(m_logger);
    static_cast<m1::fyrcore::ActivityWorkerControl&>(m_control) = m_handshake.Control();
    m_control.owner = this;
    m_control.failed_workers = &m_failed_workers;
    m_control.left_workers = &m_left_workers;
    m_data.Mailbox().AddWarning(m_failed_wait, kop::GetLogger(), log4cplus::ERROR_LOG_LEVEL,
                                [](std::ostream& os, const Values& v) {
                                    kop::WriteAssertionFailure(os, __FILE__, "Cycle", static_cast<int>(v[0]));
                                });
}

ActivityEdc::~ActivityEdc() {
    M1_LOG_ENTRY(m_logger);
    // Run uses this object's members: the thread ends before they go.
    stop(nullptr);
    DeleteWorkers();
    m_data.Mailbox().RemoveWarning(m_failed_wait);
}

void ActivityEdc::WakeCycle() {
    // Taking the mutex orders the stop request before the loop's next predicate check.
    { std::lock_guard<std::mutex> lock(m_handshake.ready_mutex); }
    m_handshake.ready_cond.notify_all();
}

void ActivityEdc::OnRunFailed() { PostErrorEvent(m_app); }

std::unique_ptr<ActivityWorker> ActivityEdc::CreateWorker(int index, const ActivityWorkerControl& control) {
    return std::make_unique<ActivityWorker>(index, control, m_data);
}

void ActivityEdc::StartRun(bool threaded) {
    DataEdc& edc = m_data.Edc();
    m_threaded = threaded;
    DeleteWorkers();
    edc.Init();
    edc.Load();
    BeginRun();
    ResetCounters();
    CreateWorkers(m_control);
    const int n = static_cast<int>(m_workers.size());
    m_iterations.store(0);
    m_restart = false;
    m_failed_wait.Reset();

    if (!threaded) {
        for (auto& worker : m_workers) worker->Prepare();
        return;
    }
    LOG4CPLUS_INFO(m_logger, "Starting Workers and allocating memory on NUMA nodes...");
    StartWorkers();
    m_pool_ready = WaitForWorkersToBeReady(n, m_settings.start_timeout);
    // A wait a stop cut short is no failed check.
    if (!IsStopRequested()) KOP_ASSERT(m_pool_ready);
    LOG4CPLUS_DEBUG(m_logger, "WaitForWorkersToBeReady = " << (m_pool_ready ? 1 : 0));
    ThrowIfAWorkerFailed("An EDC worker failed to prepare its task");
}

void ActivityEdc::ThrowIfAWorkerFailed(const char* what) {
    std::lock_guard<std::mutex> lock(m_handshake.ready_mutex);
    if (m_failed_workers > 0) KOP_THROW(what);
}

void ActivityEdc::Cycle() {
    // One pass, on the loop's thread (files in fyr/fyrctr/src/edc/ unless a
    // folder is named; loopFrame.hpp, sampleReader.hpp, dataEdc.cpp and
    // dataContext.cpp stand in fyr/fyrctr/src/shared/):
    //  1. EdcSteps::Acquire (edcSteps.cpp) waits for the synchronisation
    //     (WaitInSlices, loopFrame.hpp) and takes the sample
    //     (SampleReader::TakeNewestBeforeSync or TakeNewerThanLastUsed,
    //     sampleReader.hpp, copying with DataEdc::CopyEsMeasFromShm, or the
    //     replay's DataEdc::CopyEsMeasFromReplay, dataEdc.cpp).
    //  2. Threaded: RestartWorkers and WaitForWorkersToBeReady (here) when the
    //     pool is not complete.
    //  3. EdcSteps::PrepareInput (edcSteps.cpp) conditions the pistons and
    //     merges the references and the PDC/FDC modes (dataEdc.cpp).
    //  4. UpdateWorkers (here): ActivityWorker::Update (activityWorker.cpp)
    //     feeds each task (FeedSliceInputs, edcThreads.cpp).
    //  5. NotifyWorkersToStartIteration (here; SignalWorkersStart,
    //     fyr/fyrcore/src/activityWorker.cpp); the workers run
    //     TaskEdc::Execute (fyr/fyrcore/src/taskEdc.cpp) in
    //     ActivityWorker::Cycle (activityWorker.cpp);
    //     WaitForWorkersToCompleteIteration (here). Without threads:
    //     ActivityWorker::ExecuteTask per worker.
    //  6. EdcSteps::Combine (edcSteps.hpp, each task's TaskEdc::CombinePactRef)
    //     and EdcSteps::FinishOutput (edcSteps.cpp: DataEdc::ApplyRateLimiter,
    //     DataEdc::CopyPactRefToShm, dataEdc.cpp).
    //  7. EdcSteps::CountMissed, CountCycle and Report (edcSteps.cpp).
    // The thread frame, kop::PeriodicActivity (kop/periodicActivity.hpp),
    // calls this until a stop.
    LOG4CPLUS_TRACE(m_logger, "ActivityEdc running ... ");
    const std::uint64_t it = m_iterations.load();
    switch (m_steps.Acquire(it)) {
        case EdcSteps::Sample::TAKEN:
            break;
        case EdcSteps::Sample::SYNC_TIMEOUT:
        case EdcSteps::Sample::MEAS_TIMEOUT:
        case EdcSteps::Sample::STOPPED:
            // The pool is rebuilt only when a worker actually left or failed
            // to report: a late packet costs no task its controller state.
            return;
        case EdcSteps::Sample::NO_FILE_SAMPLE:
            KOP_THROW("can't get ES measurement from file");
    }
    StatsEdc& stats = m_steps.Stats();
    const int n = static_cast<int>(m_workers.size());
    if (m_threaded) {
        if (m_restart || AnyWorkerLeft()) RestartWorkers();
        // Never hand out a start to a pool that is not complete: its first
        // report would count as a finished execution. The sample is skipped.
        if (!m_pool_ready) {
            m_pool_ready = WaitForWorkersToBeReady(n, m_settings.start_timeout);
            if (!m_pool_ready && !IsStopRequested()) m_failed_wait.Count({__LINE__, 0, 0});
            ThrowIfAWorkerFailed("An EDC worker failed to prepare its task");
            if (!m_pool_ready) return;
        }
    }

    m_steps.PrepareInput();
    UpdateWorkers();
    const auto u = Clock::now();
    stats.read_meas_time = u - m_steps.Arrival();

    if (m_threaded) {
        // A worker that left its start wait would never report: build the pool again.
        if (!NotifyWorkersToStartIteration()) {
            m_restart = true;
            return;
        }
        if (!WaitForWorkersToCompleteIteration(n, m_settings.complete_timeout)) {
            if (!IsStopRequested()) m_failed_wait.Count({__LINE__, 0, 0});
            ThrowIfAWorkerFailed("An EDC worker failed; the iteration is abandoned");
            // Never combine while a worker may still execute: the pool is
            // stopped (and joined) and built again at the next sample.
            m_restart = true;
            return;
        }
    } else {
        for (auto& worker : m_workers) worker->ExecuteTask();
    }
    const auto w = Clock::now();
    stats.workers_time = w - u;

    m_steps.Combine(m_workers);
    m_steps.FinishOutput(it == 0);
    m_steps.CountMissed(it, stats.workers_time);
    m_steps.CountCycle(Clock::now() - m_steps.CycleStart(), it);
    m_steps.Report();
    m_iterations.fetch_add(1);
    m_restart = false;
}

void ActivityEdc::EndRun() {
    PrepareToStop();
    StopWorkers();
    DeleteWorkers();
    m_steps.End();
}

void ActivityEdc::RestartWorkers() {
    PrepareToStop();
    StopWorkers();
    ResetCounters();
    StartWorkers();
    m_restart = false;
    m_pool_ready = false;
}

bool ActivityEdc::AnyWorkerLeft() {
    std::lock_guard<std::mutex> lock(m_handshake.start_mutex);
    return m_left_workers > 0;
}

void ActivityEdc::PrepareToStop() {
    LOG4CPLUS_TRACE(m_logger, "Loop forcing worker threads to complete iteration.");
    // Workers waiting for a start leave at once instead of at their time-out.
    m1::fyrcore::SignalWorkersStop(m_control);
}

void ActivityEdc::ResetCounters() {
    {
        std::lock_guard<std::mutex> lock(m_handshake.ready_mutex);
        m_handshake.ready_counter = 0;
        m_failed_workers = 0;
    }
    std::lock_guard<std::mutex> lock(m_handshake.start_mutex);
    m_handshake.start_counter = 0;
    m_left_workers = 0;
}

bool ActivityEdc::WaitForWorkersToBeReady(int count, std::chrono::milliseconds timeout) {
    LOG4CPLUS_TRACE(m_logger, "Loop waiting for " << count << " worker threads to be ready.");
    std::unique_lock<std::mutex> lock(m_handshake.ready_mutex);
    const auto deadline = Clock::now() + timeout;
    m_handshake.ready_cond.wait_until(lock, deadline,
                            [&] { return m_handshake.ready_counter == count || m_failed_workers > 0 || IsStopRequested(); });
    if (m_failed_workers > 0 || IsStopRequested()) return false;
    if (m_handshake.ready_counter == count) {
        m_handshake.ready_counter = 0;
        return true;
    }
    LOG4CPLUS_ERROR(m_logger, "Test timed-out waiting for worker threads to be ready (" << m_handshake.ready_counter << "/"
                                                                                        << count << ").");
    return false;
}

void ActivityEdc::UpdateWorkers() {
    for (auto& worker : m_workers) worker->Update();
}

bool ActivityEdc::NotifyWorkersToStartIteration() {
    LOG4CPLUS_TRACE(m_logger, "Loop notify worker threads to start iteration.");
    return m1::fyrcore::SignalWorkersStart(m_control);
}

bool ActivityEdc::WaitForWorkersToCompleteIteration(int count, std::chrono::milliseconds timeout) {
    LOG4CPLUS_TRACE(m_logger, "Loop waiting for " << count << " worker threads to have completed iteration.");
    std::unique_lock<std::mutex> lock(m_handshake.ready_mutex);
    const auto deadline = Clock::now() + timeout;
    m_handshake.ready_cond.wait_until(lock, deadline,
                            [&] { return m_handshake.ready_counter >= count || m_failed_workers > 0 || IsStopRequested(); });
    if (m_failed_workers > 0) return false;
    if (m_handshake.ready_counter >= count) {
        m_handshake.ready_counter = 0;
        return true;
    }
    if (!IsStopRequested()) {
        LOG4CPLUS_ERROR(m_logger, "Timed-out waiting from working threads to complete iteration ("
                                      << m_handshake.ready_counter << " / " << count << ")");
    }
    return false;
}


}  // namespace m1::fyrctr
