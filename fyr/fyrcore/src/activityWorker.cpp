/*
 * Runs a worker thread that executes its task once per start a coordinator hands out, together
 * with the free functions both sides use for that handshake over mutexes, condition variables and
 * counters reached through the control record. Each cycle a worker counts itself ready, and
 * WaitWorkersReady lets the coordinator wait for the group and reset that count.
 * SignalWorkersStart then sets the start counter to 1 with a new epoch, and waiting workers are
 * admitted one by one until the last resets the counter to 0. SignalWorkersStop sets the counter
 * to -1, releasing every waiter with STOP. A worker that times out leaves its loop and, when
 * left_workers is given, makes SignalWorkersStart refuse further starts.
 */
#include "m1/fyrcore/activityWorker.hpp"

#include "kop/logger.hpp"

#include <cblas.h>
#include <log4cplus/loggingmacros.h>
#include <numa.h>

#include <system_error>

namespace m1::fyrcore {

ActivityWorker::ActivityWorker(const ActivityWorkerConfig& config, const ActivityWorkerControl& control, Task& task)
    : quor::app::Activity(config.name, config.cpu, config.priority), m_config(config), m_control(control), m_task(task) {
    M1_LOG_ENTRY(m_config.logger);
}

ActivityWorker::~ActivityWorker() {
    M1_LOG_ENTRY(m_config.logger);
    // Run reads this object's members: the thread must end before they go.
    stop(nullptr);
}

void ActivityWorker::Initialize() { M1_LOG_ENTRY(m_config.logger); }

void ActivityWorker::Configure(const std::vector<std::string>& /*args*/) { M1_LOG_ENTRY(m_config.logger); }

// The stop request is set before waking, so a worker blocked in WaitForStart sees it through
// stop_requested and returns STOP instead of sleeping until its deadline.
void ActivityWorker::stop(stagr::Context* context) {
    RequestStop();
    if (m_control.start_mutex != nullptr && m_control.start_cond != nullptr) {
        // Taking the mutex orders the request before the worker's next predicate check.
        { std::lock_guard<std::mutex> lock(*m_control.start_mutex); }
        m_control.start_cond->notify_all();
    }
    quor::app::Activity::stop(context);
}

// Throws invalid_argument if any of the six required control pointers is null; start_epoch and
// left_workers may be null. The task is initialised once, and Execute gets first = true only on
// its first run. The loop ends on a stop request, a STOP or a time-out.
void ActivityWorker::Run() {
    log4cplus::Logger& log = m_config.logger;
    M1_LOG_ENTRY(log);
    const std::string& id = getId();
    // Parallelism comes from the workers, not from BLAS.
    openblas_set_num_threads(1);
    // A negative node means no preference. If NUMA is unavailable the thread only warns and runs
    // anyway.
    if (m_config.numa_node >= 0) {
        if (numa_available() < 0) {
            LOG4CPLUS_WARN(log, "Activity " << id << " cannot prefer NUMA node " << m_config.numa_node
                                            << ": NUMA is not available.");
        } else {
            numa_set_preferred(m_config.numa_node);
        }
    }
    SetName(id);
    LOG4CPLUS_INFO(log, "Activity " << id << " running (Thread name " << GetName() << ", CPU " << GetCPU()
                                    << ", NUMA " << m_config.numa_node << ", Priority " << GetPriority() << ").");

    const ActivityWorkerControl& c = m_control;
    if (c.ready_mutex == nullptr || c.ready_cond == nullptr || c.ready_counter == nullptr || c.start_mutex == nullptr ||
        c.start_cond == nullptr || c.start_counter == nullptr) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "Activity " + id + " has an incomplete worker control record");
    }

    m_task.Initialize();
    bool first = true;
    std::uint64_t last_epoch = 0;  // the coordinator's first start is number 1
    const std::function<bool()> stop_requested = [this] { return IsStopRequested(); };

    while (!IsStopRequested()) {
        if (!AwaitWorkerStart(c, m_config.num_workers, last_epoch, std::chrono::milliseconds(m_config.start_timeout_ms),
                              stop_requested, log, id)) {
            break;
        }
        LOG4CPLUS_DEBUG(log, "Activity " << id << " working on task " << m_task.GetName());
        m_task.Execute(0.0, first);
        first = false;
    }
    LOG4CPLUS_DEBUG(log, "Activity " << id << " terminated.");
}

bool AwaitWorkerStart(const ActivityWorkerControl& control, int num_workers, std::uint64_t& last_epoch,
                      std::chrono::milliseconds timeout, const std::function<bool()>& stop_requested,
                      const log4cplus::Logger& logger, const std::string& id) {
    // Readiness is reported again every cycle, before waiting, so the coordinator's
    // WaitWorkersReady can count the whole group each round.
    const int ready = ReportWorkerReady(control);
    LOG4CPLUS_DEBUG(logger, "Activity " << id << " ready to start (readyCounter = " << ready << ")");
    // Steady clock: a step of the wall clock must neither end a worker early
    // nor hold it far beyond its time-out.
    const StartWait wait =
        WaitForStart(control, num_workers, last_epoch, std::chrono::steady_clock::now() + timeout, stop_requested);
    switch (wait.decision) {
        case StartDecision::STOP:
            LOG4CPLUS_DEBUG(logger, "Activity " << id << " stopped while waiting for start notification (startCounter = "
                                                << wait.start_counter << ")");
            return false;
        case StartDecision::TIME_OUT:
            LOG4CPLUS_WARN(logger, "Activity " << id << " timed-out waiting signal to start (startCounter = "
                                               << wait.start_counter << ")");
            return false;
        case StartDecision::RUN:
            break;
    }
    // A counter of 0 means this worker was the last of its group to be admitted.
    if (wait.start_counter == 0) {
        LOG4CPLUS_DEBUG(logger, "Activity " << id << " all threads received signal to start, reset start_counter = 0");
    } else {
        LOG4CPLUS_DEBUG(logger, "Activity " << id << " received signal to start, increase start_counter = "
                                            << wait.start_counter);
    }
    return true;
}

int ReportWorkerReady(const ActivityWorkerControl& control) {
    int ready = 0;
    {
        std::lock_guard<std::mutex> lock(*control.ready_mutex);
        ready = ++*control.ready_counter;
    }
    control.ready_cond->notify_all();
    return ready;
}

// With num_workers = 3, a start sets counter to 1. The first admitted worker raises it to 2 and
// the second to 3. The third finds counter == num_workers and resets it to 0, so nobody else is
// admitted until the next start. With an epoch, last_epoch keeps a quick worker from taking the
// same start twice.
StartWait WaitForStart(const ActivityWorkerControl& control, int num_workers, std::uint64_t& last_epoch,
                       std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop_requested) {
    std::unique_lock<std::mutex> lock(*control.start_mutex);
    int& counter = *control.start_counter;
    // Without a start number a worker takes any start it finds handed out.
    const auto admitted = [&] {
        return counter > 0 && (control.start_epoch == nullptr || *control.start_epoch != last_epoch);
    };
    const auto stopping = [&] { return counter < 0 || stop_requested(); };
    control.start_cond->wait_until(lock, deadline, [&] { return admitted() || stopping(); });
    // A stop is checked first and so wins even when a start is also open. wait_until returns
    // either on its predicate or at the deadline, hence the re-checks.
    if (stopping()) return {StartDecision::STOP, counter};
    if (!admitted()) {
        // Under the start mutex: the coordinator sees it before it hands out another start.
        if (control.left_workers != nullptr) ++*control.left_workers;
        return {StartDecision::TIME_OUT, counter};
    }
    if (control.start_epoch != nullptr) last_epoch = *control.start_epoch;
    // The last worker of the group admitted ends the start.
    if (counter < num_workers) {
        ++counter;
    } else if (counter == num_workers) {
        counter = 0;
    }
    return {StartDecision::RUN, counter};
}

// If a worker has left, it returns false and leaves the counter and epoch untouched. Otherwise it
// advances the epoch and opens the start under the mutex, then wakes the waiters.
bool SignalWorkersStart(const ActivityWorkerControl& control) {
    {
        std::lock_guard<std::mutex> lock(*control.start_mutex);
        if (control.left_workers != nullptr && *control.left_workers > 0) return false;
        if (control.start_epoch != nullptr) ++*control.start_epoch;
        *control.start_counter = 1;
    }
    control.start_cond->notify_all();
    return true;
}

void SignalWorkersStop(const ActivityWorkerControl& control) {
    {
        std::lock_guard<std::mutex> lock(*control.start_mutex);
        *control.start_counter = -1;
    }
    control.start_cond->notify_all();
}

// On success the count is reset to 0 for the next round. On time-out it returns false and leaves
// the count as it was.
bool WaitWorkersReady(const ActivityWorkerControl& control, int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(*control.ready_mutex);
    if (!control.ready_cond->wait_for(lock, timeout, [&] { return *control.ready_counter >= count; })) return false;
    *control.ready_counter = 0;
    return true;
}

}  // namespace m1::fyrcore
