/*
 * Runs one worker thread of a pool that executes EDC tasks, each worker owning a TaskEdc over its
 * own slice of the modes. Run sets up the thread and builds the task, then repeats three steps: it
 * raises the shared ready counter, waits under the start mutex for a new start epoch, and executes
 * the task. The pool loop and its workers share the counters, mutexes and condition variables in
 * ActivityWorkerControl; a negative start counter or a stop request ends the wait. Setup and
 * execution failures raise failed_workers and end the thread, and a running worker that times out
 * raises left_workers.
 */
#include "m1/fyrctr/activityWorker.hpp"

#include "m1/fyrctr/config.hpp"
#include "m1/fyrctr/dataContext.hpp"
#include "m1/fyrctr/edcThreads.hpp"

#include "koprt/assert.hpp"
#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

#include <chrono>

namespace m1::fyrctr {

ActivityWorker::ActivityWorker(int index, const ActivityWorkerControl& control, DataContext& data)
    : quor::app::Activity("ActivityWorker", EdcWorkerCpu(data, index),
                          data.m_config.GetParam<int>(KEY_CFG_EDC_WORKERS_PRIORITY)),
      m_index(index),
      m_logger(log4cplus::Logger::getInstance(LOGGER_NAME + ".ActivityWorker." + std::to_string(index))),
      m_control(control),
      m_data(data),
      m_settings(ReadEdcWorkerSettings(data, index)) {
    M1_LOG_ENTRY(m_logger);
}

ActivityWorker::~ActivityWorker() {
    M1_LOG_ENTRY(m_logger);
    // Run uses this object's members: the thread ends before they go.
    stop(nullptr);
}

void ActivityWorker::Initialize() { M1_LOG_ENTRY(m_logger); }

void ActivityWorker::Configure(const std::vector<std::string>& /*args*/) { M1_LOG_ENTRY(m_logger); }

// The stop request is set before the wake-up, so a worker woken here finds it through the stopping
// predicate.
void ActivityWorker::stop(stagr::Context* context) {
    RequestStop();
    if (m_control.start_mutex != nullptr) {
        // Taking the mutex orders the request before the worker's next predicate check.
        { std::lock_guard<std::mutex> lock(*m_control.start_mutex); }
        m_control.start_cond->notify_all();
    }
    quor::app::Activity::stop(context);
}

std::unique_ptr<m1::fyrcore::TaskEdc> ActivityWorker::CreateTask(int num_pact, int num_es, int num_modes,
                                                                  int rec_capacity) {
    return CreateEdcTask(m_data, m_index, num_pact, num_es, num_modes, rec_capacity);
}

void ActivityWorker::Prepare() {
    DataEdc& edc = m_data.m_data_edc;
    // The old task is released before the new one is created, so two tasks never exist at once.
    m_task.reset();
    // Clearing m_loaded makes the Update call below push the filters and matrices into the new
    // task.
    m_loaded = false;
    m_task = CreateTask(edc.m_num_pact, edc.m_num_es, edc.m_worker_sizes.at(static_cast<std::size_t>(m_index)),
                        m_settings.rec_capacity);
    m_task->Initialize();
    // This variant always runs with feed-forward off.
    m_task->EnableFeedForward(false);
    m_task->SetEsPistonMeas(edc.m_es_piston.data());
    Update();
}

void ActivityWorker::Update() {
    // On a failed assertion Update returns without changing anything.
    if (!KOP_ASSERT(m_task != nullptr)) return;
    DataEdc& edc = m_data.m_data_edc;
    const auto i = static_cast<std::size_t>(m_index);
    // The offset is where this worker's slice begins; with offsets {0, 40}, worker 1 points its
    // modes at element 40 of each shared vector.
    const auto offset = static_cast<std::size_t>(edc.m_worker_offsets.at(i));
    m1::fyrcore::TaskEdc& task = *m_task;
    task.SetRateLimiterCorr(edc.m_rate_limiter_corr);
    task.SetPdcModes(edc.m_pdc_modes.data() + offset);
    task.SetFdcModes(edc.m_fdc_modes.data() + offset);
    task.SetModesRef(edc.m_modes_ref.data() + offset);
    task.EnablePid(edc.m_pid_enabled);
    task.EnableFilter(edc.m_filter_enabled);
    if (!m_loaded) {
        // Once per task: pushing the contexts again would reset every
        // integrator and filter state each cycle.
        task.SetPidFilters(edc.m_pid_filters.data() + offset);
        // Straight from the loop data: a copy of each slice would be one more
        // buffer of tens of MB to fault in.
        const auto p2edc = edc.P2EdcRows(m_index);
        const auto pact2modes = edc.Pact2ModesRows(m_index);
        task.SetP2EdcMatrix(p2edc.data(), p2edc.size());
        task.SetPact2ModesMatrix(pact2modes.data(), pact2modes.size());
        task.SetModes2PactMatrix(edc.GetModes2PactSubmatrix(m_index));
        m_loaded = true;
    }
    // The mode enable flags are set again on every call, unlike the matrices set above.
    task.EnablePdcModes(edc.m_pdc_mode_flags.at(i));
    task.EnableFdcModes(edc.m_fdc_mode_flags.at(i));
}

void ActivityWorker::ExecuteTask() {
    LOG4CPLUS_DEBUG(m_logger, "Activity " << getId() << " working on task " << m_task->GetName());
    // This variant always passes a zero timestamp and a false flag to Execute.
    m_task->Execute(0.0, false);
}

void ActivityWorker::ReportFailure() {
    {
        std::lock_guard<std::mutex> lock(*m_control.ready_mutex);
        // The count is raised under the ready mutex, and the notify wakes a loop that waits on
        // ready_cond for ready or failed workers.
        ++*m_control.failed_workers;
    }
    m_control.ready_cond->notify_all();
}

void ActivityWorker::Run() {
    const std::string& id = getId();
    const ActivityWorkerControl& c = m_control;
    try {
        const int numa = m_settings.numa_node;
        PrepareEdcThread(numa, m_logger, id);
        SetName(id);
        LOG4CPLUS_INFO(m_logger, "Activity " << id << " running (Thread name " << GetName() << ", CPU " << GetCPU()
                                             << ", NUMA " << numa << ", Priority " << GetPriority() << ").");
        Prepare();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(m_logger, "Activity " << id << " failed with exception: " << e.what());
        ReportFailure();
        return;
    } catch (...) {
        LOG4CPLUS_ERROR(m_logger, "Activity " << id << " failed with unknown exception.");
        ReportFailure();
        return;
    }
    const auto timeout = std::chrono::milliseconds(m_settings.start_timeout_ms);
    const int num_workers = m_settings.num_workers;
    std::uint64_t last_epoch = 0;
    {
        std::lock_guard<std::mutex> lock(*c.start_mutex);
        // The epoch current before the first wait is not admitted, so only a start given after
        // this point runs the task.
        last_epoch = *c.start_epoch;
    }

    // The first start comes once every worker of the pool has built its task,
    // however long that takes; the loop ends a waiting pool explicitly. Only
    // a running pool's wait has the time-out, so that a pause in the samples
    // ends it (and the loop builds a new one).
    bool started = false;
    while (!IsStopRequested()) {
        {
            std::lock_guard<std::mutex> lock(*c.ready_mutex);
            // The counter is raised on every pass, so the loop sees this worker ready again after
            // each execution.
            const int ready = ++*c.ready_counter;
            LOG4CPLUS_DEBUG(m_logger, "Activity " << id << " ready to start (readyCounter = " << ready << ")");
            c.ready_cond->notify_all();
        }
        {
            std::unique_lock<std::mutex> lock(*c.start_mutex);
            // Steady clock: a step of the wall clock must not end a worker early.
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            // A start needs a positive start counter and an epoch this worker has not yet run.
            const auto admitted = [&] { return *c.start_counter > 0 && *c.start_epoch != last_epoch; };
            const auto stopping = [&] { return *c.start_counter < 0 || IsStopRequested(); };
            if (started) {
                c.start_cond->wait_until(lock, deadline, [&] { return admitted() || stopping(); });
            } else {
                c.start_cond->wait(lock, [&] { return admitted() || stopping(); });
            }
            // Stopping is tested first, so a stop ends the worker even when a start is pending
            // too.
            if (stopping()) {
                LOG4CPLUS_DEBUG(m_logger, "Activity " << id << " stopped while waiting for start notification (startCounter = "
                                                      << *c.start_counter << ")");
                break;
            }
            // Not admitted and not stopping can only follow the timed wait, that is, a timeout.
            if (!admitted()) {
                LOG4CPLUS_WARN(m_logger, "Activity " << id << " timed-out waiting signal to start (startCounter = "
                                                     << *c.start_counter << ")");
                // Under the start mutex: the loop sees this before it hands out another start.
                ++*c.left_workers;
                break;
            }
            // Recording the epoch keeps this worker from running the same start twice.
            last_epoch = *c.start_epoch;
            started = true;
            const int counter = *c.start_counter;
            // Each admitted worker raises the counter, and the one that finds it equal to
            // num_workers resets it to 0, which blocks admission until the loop sets it again;
            // with num_workers 3 and a start value of 1, three workers find 1, 2 and 3 and leave
            // 2, 3 and 0.
            if (counter < num_workers) {
                *c.start_counter = counter + 1;
                LOG4CPLUS_DEBUG(m_logger, "Activity " << id << " received signal to start, increase start_counter = "
                                                      << counter + 1);
            } else if (counter == num_workers) {
                *c.start_counter = 0;
                LOG4CPLUS_DEBUG(m_logger, "Activity " << id
                                                      << " all threads received signal to start, reset start_counter = "
                                                      << 0);
            }
        }
        try {
            // The task runs outside both mutexes, so the loop and the other workers are not
            // blocked while it executes.
            ExecuteTask();
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(m_logger, "Activity " << id << " failed with exception: " << e.what());
            ReportFailure();
            break;
        } catch (...) {
            LOG4CPLUS_ERROR(m_logger, "Activity " << id << " failed with unknown exception.");
            ReportFailure();
            break;
        }
    }
    LOG4CPLUS_DEBUG(m_logger, "Activity " << id << " terminated.");
}

}  // namespace m1::fyrctr
