/*
 * Runs the EDC loop on its own activity thread, handing each sample to a pool of ActivityWorker
 * tasks and combining their results into one output. Run prepares the thread, calls StartRun once
 * and then Cycle until a stop is requested; EndRun follows in every case, and an exception is also
 * posted to the state machine as an error. With threads, the loop and the workers meet through
 * m_handshake: start_mutex guards start_counter, start_epoch and m_left_workers, and ready_mutex
 * guards ready_counter and m_failed_workers. The loop signals a start or a stop through
 * start_cond, then waits on ready_cond until ready_counter reaches the worker count, a failure is
 * counted or a stop is requested.
 */
#include "m1/fyrctr/activityEdc.hpp"

#include "m1/fyrctr/config.hpp"
#include "m1/fyrctr/dataContext.hpp"
#include "m1/fyrctr/edcThreads.hpp"

#include "quor/eventsApp.hpp"
#include "koprt/exception.hpp"
#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrctr {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ActivityEdc::ActivityEdc(const std::string& name, quor::app::Application& app, DataContext& data)
    : quor::app::Activity(name, data.m_config.GetParam<int>(KEY_CFG_EDC_CPU),
                          data.m_config.GetParam<int>(KEY_CFG_EDC_PRIORITY)),
      m_logger(log4cplus::Logger::getInstance(LOGGER_NAME + ".ActivityEdc")),
      m_app(app),
      m_data(data),
      m_cycle(data, m_logger, EdcCycle::Variant::POOL) {
    M1_LOG_ENTRY(m_logger);
}

ActivityEdc::~ActivityEdc() {
    M1_LOG_ENTRY(m_logger);
    // Run uses this object's members: the thread ends before they go.
    stop(nullptr);
    DeleteWorkers();
}

void ActivityEdc::Initialize() { M1_LOG_ENTRY(m_logger); }

void ActivityEdc::Configure(const std::vector<std::string>& /*args*/) { M1_LOG_ENTRY(m_logger); }

void ActivityEdc::stop(stagr::Context* context) {
    // RequestStop alone would leave the loop asleep in a ready_cond wait until its time-out.
    // WakeLoop makes the loop re-check a predicate that includes IsStopRequested, so the wait
    // returns at once.
    RequestStop();
    WakeLoop();
    quor::app::Activity::stop(context);
}

void ActivityEdc::WakeLoop() {
    // Taking the mutex orders the stop request before the loop's next predicate check.
    { std::lock_guard<std::mutex> lock(m_handshake.ready_mutex); }
    m_handshake.ready_cond.notify_all();
}

std::unique_ptr<ActivityWorker> ActivityEdc::CreateWorker(int index, const ActivityWorkerControl& control) {
    return std::make_unique<ActivityWorker>(index, control, m_data);
}

void ActivityEdc::Run() {
    const std::string& id = getId();
    try {
        PrepareEdcThread(m_data.m_config.GetParam<int>(KEY_CFG_EDC_NUMA), m_logger, id);
        LOG4CPLUS_DEBUG(m_logger, id << " started.");
        SetName(id);
        m_data.m_config.SetEdcRunning(true);
        // StartRun builds the pool once; after it, Cycle repeats until a stop is requested, and a
        // skipped sample simply returns early.
        StartRun(true);
        while (!IsStopRequested()) Cycle();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(m_logger, "std::exception: " << e.what() << ". Exiting " << id << " activity.");
        // Any exception from set-up or from a cycle ends the activity and reaches the state
        // machine as an error event.
        m_app.GetSMAdapter().PostEvent(std::make_shared<EventsApp::Error>());
    } catch (...) {
        LOG4CPLUS_ERROR(m_logger, "Unknown exception. Exiting " << id << " activity.");
        m_app.GetSMAdapter().PostEvent(std::make_shared<EventsApp::Error>());
    }
    // EndRun runs after a requested stop and after an exception alike, so the workers are
    // released, stopped and deleted in every case before the running flag is cleared.
    EndRun();
    m_data.m_config.SetEdcRunning(false);
    LOG4CPLUS_DEBUG(m_logger, id << " has terminated.");
}

// With threaded true each worker runs its own thread; with false the tasks are prepared here and
// Cycle executes them one after another on the loop thread.
void ActivityEdc::StartRun(bool threaded) {
    const Config& config = m_data.m_config;
    DataEdc& edc = m_data.m_data_edc;
    m_threaded = threaded;
    m_cycle.Begin();
    m_start_timeout = std::chrono::milliseconds(config.GetParam<int>(KEY_CFG_EDC_WORKERS_START_TIME_MSEC));
    m_complete_timeout = std::chrono::milliseconds(config.GetParam<int>(KEY_CFG_EDC_WORKERS_PERIOD_MSEC));
    edc.Init();
    edc.Load();
    const int n = edc.m_num_workers;
    // Valid counts run from 1 to the number of recorders: with 4 recorders, 1 to 4 workers are
    // accepted, while 0 or 5 throw before any worker is built.
    if (n < 1 || static_cast<std::size_t>(n) > edc.m_modes_in_recorders.size()) {
        KOP_THROW("EDC loop configured for " + std::to_string(n) + " workers, but the controller has recorders for " +
                  std::to_string(edc.m_modes_in_recorders.size()) + "; restart the controller to change the count.");
    }

    LOG4CPLUS_INFO(m_logger, "Creating Workers...");
    // Old workers go before the counters are zeroed and the new workers are built. Each new worker
    // is given control, which points at this object and at its failure and leave counters.
    DeleteWorkers();
    ResetCounters();
    ActivityWorkerControl control{m_handshake.Control()};
    control.owner = this;
    control.failed_workers = &m_failed_workers;
    control.left_workers = &m_left_workers;
    for (int i = 0; i < n; ++i) m_workers.push_back(CreateWorker(i, control));
    m_iterations.store(0);
    m_restart = false;

    if (!threaded) {
        for (auto& worker : m_workers) worker->Prepare();
        return;
    }
    LOG4CPLUS_INFO(m_logger, "Starting Workers and allocating memory on NUMA nodes...");
    StartWorkers();
    // A time-out here does not throw: m_pool_ready stays false and each Cycle waits again before
    // handing out a start. Only a reported worker failure ends the run.
    m_pool_ready = WaitForWorkersToBeReady(n, m_start_timeout);
    LOG4CPLUS_DEBUG(m_logger, "WaitForWorkersToBeReady = " << (m_pool_ready ? 1 : 0));
    ThrowIfAWorkerFailed("An EDC worker failed to prepare its task");
}

void ActivityEdc::ThrowIfAWorkerFailed(const char* what) {
    std::lock_guard<std::mutex> lock(m_handshake.ready_mutex);
    if (m_failed_workers > 0) KOP_THROW(what);
}

void ActivityEdc::Cycle() {
    LOG4CPLUS_TRACE(m_logger, "ActivityEdc running ... ");
    // it counts completed cycles only; a skipped or abandoned sample leaves it unchanged.
    const std::uint64_t it = m_iterations.load();
    switch (m_cycle.Acquire(it)) {
        case EdcCycle::Sample::TAKEN:
            break;
        case EdcCycle::Sample::SYNC_TIMEOUT:
        case EdcCycle::Sample::MEAS_TIMEOUT:
            // The pool is rebuilt only when a worker actually left or failed
            // to report: a late packet costs no task its controller state.
            return;
        case EdcCycle::Sample::NO_FILE_SAMPLE:
            KOP_THROW("can't get ES measurement from file");
    }
    StatsEdc& stats = m_cycle.Stats();
    const int n = static_cast<int>(m_workers.size());
    if (m_threaded) {
        // A restart stops and starts the same worker objects and clears m_pool_ready, so the check
        // below then waits for all of them to report ready again.
        if (m_restart || AnyWorkerLeft()) RestartWorkers();
        // Never hand out a start to a pool that is not complete: its first
        // report would count as a finished execution. The sample is skipped.
        if (!m_pool_ready) {
            m_pool_ready = WaitForWorkersToBeReady(n, m_start_timeout);
            ThrowIfAWorkerFailed("An EDC worker failed to prepare its task");
            if (!m_pool_ready) return;
        }
    }

    m_cycle.PrepareInput(false);
    UpdateWorkers();
    const auto u = Clock::now();
    // read_meas_time spans from the sample's arrival to the point where every worker has been
    // updated.
    stats.read_meas_time = u - m_cycle.Arrival();

    if (m_threaded) {
        // A worker that left its start wait would never report: build the pool again.
        if (!NotifyWorkersToStartIteration()) {
            m_restart = true;
            return;
        }
        if (!WaitForWorkersToCompleteIteration(n, m_complete_timeout)) {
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
    // workers_time covers the start signal and the wait for every report, or the sequential
    // ExecuteTask calls when not threaded.
    stats.workers_time = w - u;

    std::vector<float>& pact_ref = m_cycle.BeginCombine();
    for (auto& worker : m_workers) {
        // A worker without a task adds nothing to the combined result.
        if (worker->GetTask() != nullptr) worker->GetTask()->CombinePactRef(pact_ref);
    }
    // The first argument is true only while it is 0, that is, until the first cycle of this run
    // has completed.
    m_cycle.FinishOutput(it == 0, false, m_cycle.SampleTimestamp());
    m_cycle.CountMissed(it, stats.workers_time);
    m_cycle.CountCycle(Clock::now() - m_cycle.CycleStart(), it);
    m_cycle.Report();
    m_iterations.fetch_add(1);
    m_restart = false;
}

void ActivityEdc::EndRun() {
    PrepareToStop();
    StopWorkers();
    DeleteWorkers();
    m_cycle.End();
}

// PrepareToStop first releases workers waiting for a start, so StopWorkers does not wait for their
// time-out. The counters are zeroed before the threads start again.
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

void ActivityEdc::StartWorkers() {
    for (auto& worker : m_workers) worker->start(nullptr);
}

void ActivityEdc::StopWorkers() {
    for (auto& worker : m_workers) worker->stop(nullptr);
}

void ActivityEdc::PrepareToStop() {
    LOG4CPLUS_TRACE(m_logger, "Loop forcing worker threads to complete iteration.");
    {
        std::lock_guard<std::mutex> lock(m_handshake.start_mutex);
        // -1 is the stop value; NotifyWorkersToStartIteration sets start_counter to 1 for a start.
        m_handshake.start_counter = -1;
    }
    // Workers waiting for a start leave at once instead of at their time-out.
    m_handshake.start_cond.notify_all();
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
    // The wait ends early on a failure or a stop, and both return false.
    m_handshake.ready_cond.wait_until(lock, deadline,
                            [&] { return m_handshake.ready_counter == count || m_failed_workers > 0 || IsStopRequested(); });
    if (m_failed_workers > 0 || IsStopRequested()) return false;
    if (m_handshake.ready_counter == count) {
        // Zeroing here lets the completion reports of the next iteration count from 0.
        m_handshake.ready_counter = 0;
        return true;
    }
    // With count 4, a deadline reached at ready_counter 3 logs 3/4 and returns false. The counter
    // is left at 3, so those readies still count at the next wait.
    LOG4CPLUS_ERROR(m_logger, "Test timed-out waiting for worker threads to be ready (" << m_handshake.ready_counter << "/"
                                                                                        << count << ").");
    return false;
}

void ActivityEdc::UpdateWorkers() {
    for (auto& worker : m_workers) worker->Update();
}

bool ActivityEdc::NotifyWorkersToStartIteration() {
    LOG4CPLUS_TRACE(m_logger, "Loop notify worker threads to start iteration.");
    {
        std::lock_guard<std::mutex> lock(m_handshake.start_mutex);
        // No start is handed out while a worker has left: it would never report, and the wait
        // would run to its time-out.
        if (m_left_workers > 0) return false;
        // start_epoch changes on each start, so a start can be told from the last one even though
        // start_counter is set to 1 every time.
        ++m_handshake.start_epoch;
        m_handshake.start_counter = 1;
    }
    m_handshake.start_cond.notify_all();
    return true;
}

bool ActivityEdc::WaitForWorkersToCompleteIteration(int count, std::chrono::milliseconds timeout) {
    LOG4CPLUS_TRACE(m_logger, "Loop waiting for " << count << " worker threads to have completed iteration.");
    std::unique_lock<std::mutex> lock(m_handshake.ready_mutex);
    const auto deadline = Clock::now() + timeout;
    m_handshake.ready_cond.wait_until(lock, deadline,
                            [&] { return m_handshake.ready_counter >= count || m_failed_workers > 0 || IsStopRequested(); });
    // A failure returns false even when every worker has reported, so that iteration's results are
    // never combined.
    if (m_failed_workers > 0) return false;
    if (m_handshake.ready_counter >= count) {
        m_handshake.ready_counter = 0;
        return true;
    }
    // A return caused by a stop request is not logged as an error.
    if (!IsStopRequested()) {
        LOG4CPLUS_ERROR(m_logger, "Timed-out waiting from working threads to complete iteration ("
                                      << m_handshake.ready_counter << " / " << count << ")");
    }
    return false;
}

void ActivityEdc::DeleteWorkers() { m_workers.clear(); }

}  // namespace m1::fyrctr
