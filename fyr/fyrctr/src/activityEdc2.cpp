/*
 * Runs the EDC loop as an activity that drives a pool of ActivityWorker2 threads in lock-step
 * through three barriers, each sized for the workers plus the loop. barrier0 is passed once per
 * run after the workers start. In each Cycle the loop meets barrier1 after preprocessing and
 * worker updates, and barrier2 after the workers have stepped. The completion functions of these
 * two barriers check for stops and errors, hand the skip decision to the workers and collect their
 * results. Errors become m_stop and m_failed rather than leaving the loop, so Run posts a single
 * error event after the loop ends. With threaded false, the loop calls Prepare, Step and the
 * completion functions itself.
 */
#include "m1/fyrctr/activityEdc2.hpp"

#include "m1/fyrctr/config.hpp"
#include "m1/fyrctr/dataContext.hpp"
#include "m1/fyrctr/edcThreads.hpp"

#include "quor/eventsApp.hpp"
#include "koprt/exception.hpp"
#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace m1::fyrctr {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ActivityEdc2::ActivityEdc2(const std::string& name, quor::app::Application& app, DataContext& data)
    : quor::app::Activity(name, data.m_config.GetParam<int>(KEY_CFG_EDC_CPU),
                          data.m_config.GetParam<int>(KEY_CFG_EDC_PRIORITY)),
      m_logger(log4cplus::Logger::getInstance(LOGGER_NAME + ".ActivityEdc2")),
      m_app(app),
      m_data(data),
      m_barrier0(data.m_config.GetParam<int>(KEY_CFG_EDC_NUM_WORKERS) + 1),
      m_barrier1(data.m_config.GetParam<int>(KEY_CFG_EDC_NUM_WORKERS) + 1, [this] { BarrierCompletion1(); }),
      m_barrier2(data.m_config.GetParam<int>(KEY_CFG_EDC_NUM_WORKERS) + 1, [this] { BarrierCompletion2(); }),
      m_cycle(data, m_logger, EdcCycle::Variant::BARRIER) {
    M1_LOG_ENTRY(m_logger);
}

ActivityEdc2::~ActivityEdc2() {
    M1_LOG_ENTRY(m_logger);
    // Run uses this object's members: the thread ends before they go.
    stop(nullptr);
    // After the stop, every worker is told to stop and the barriers are aborted again, so a worker
    // waiting at a barrier is released before the workers are deleted.
    StopWorkers();
    AbortBarriers();
    DeleteWorkers();
}

void ActivityEdc2::Initialize() { M1_LOG_ENTRY(m_logger); }

void ActivityEdc2::Configure(const std::vector<std::string>& /*args*/) { M1_LOG_ENTRY(m_logger); }

void ActivityEdc2::stop(stagr::Context* context) {
    RequestStop();
    // A worker that hangs or failed cannot hold the loop: every party leaves
    // its barrier at once and the run ends.
    AbortBarriers();
    quor::app::Activity::stop(context);
}

void ActivityEdc2::AbortBarriers() {
    m_barrier0.Abort();
    m_barrier1.Abort();
    m_barrier2.Abort();
}

std::unique_ptr<ActivityWorker2> ActivityEdc2::CreateWorker(int index, const ActivityWorkerControl2& control) {
    return std::make_unique<ActivityWorker2>(index, control, m_data);
}

void ActivityEdc2::Run() {
    const std::string& id = getId();
    m_failed = false;
    try {
        PrepareEdcThread(m_data.m_config.GetParam<int>(KEY_CFG_EDC_NUMA), m_logger, id);
        LOG4CPLUS_DEBUG(m_logger, id << " started.");
        SetName(id);
        m_data.m_config.SetEdcRunning(true);
        StartRun(true);
        // Cycle returns false only once m_stop is set; a skipped sample returns true and the loop
        // goes on.
        while (Cycle()) {
        }
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(m_logger, "std::exception: " << e.what() << ". Exiting " << id << " activity.");
        m_failed = true;
    } catch (...) {
        LOG4CPLUS_ERROR(m_logger, "Unknown exception. Exiting " << id << " activity.");
        m_failed = true;
    }
    // Every failure reaches the state machine, not only those of the set-up.
    if (m_failed) m_app.GetSMAdapter().PostEvent(std::make_shared<EventsApp::Error>());
    EndRun();
    m_data.m_config.SetEdcRunning(false);
    LOG4CPLUS_DEBUG(m_logger, id << " has terminated.");
}

void ActivityEdc2::StartRun(bool threaded) {
    DataEdc& edc = m_data.m_data_edc;
    m_threaded = threaded;
    // Flags and the iteration count start fresh on every run.
    m_stop = false;
    m_skip = false;
    m_failed = false;
    m_iterations.store(0);
    m_cycle.Begin();
    edc.Init();
    edc.Load();
    // Only data produced after this start counts as new.
    m_data.m_modes_pdc.ClearNewData();
    m_data.m_modes_fdc.ClearNewData();
    m_data.m_fig_ref.ClearUpdated();
    const int n = edc.m_num_workers;
    if (n < 1 || static_cast<std::size_t>(n) > edc.m_modes_in_recorders.size()) {
        KOP_THROW("EDC loop configured for " + std::to_string(n) + " workers, but the controller has recorders for " +
                  std::to_string(edc.m_modes_in_recorders.size()) + "; restart the controller to change the count.");
    }

    LOG4CPLUS_INFO(m_logger, "Creating Workers...");
    DeleteWorkers();
    // Sized for this run's workers, whatever the count was at construction.
    m_barrier0.Reset(n + 1);
    m_barrier1.Reset(n + 1);
    m_barrier2.Reset(n + 1);
    // Each worker is given the three barriers at which it meets the loop.
    const ActivityWorkerControl2 control{&m_barrier0, &m_barrier1, &m_barrier2};
    for (int i = 0; i < n; ++i) m_workers.push_back(CreateWorker(i, control));
    // m_reload stays true until the first cycle completes, and m_worker_load makes the first
    // Update of the run pass true as its load argument.
    m_reload = true;
    m_worker_load = true;

    if (!threaded) {
        for (auto& worker : m_workers) worker->Prepare();
        return;
    }
    LOG4CPLUS_INFO(m_logger, "Starting Workers and allocating memory on NUMA nodes...");
    StartWorkers();
    LOG4CPLUS_DEBUG(m_logger, "ActivityEdc2 on barrier0");
    if (!m_barrier0.Wait()) {
        // Opened by a stop, or by a worker that could not build its task.
        m_stop = true;
        if (!IsStopRequested()) KOP_THROW("An EDC worker failed to prepare its task");
    }
}

bool ActivityEdc2::Cycle() {
    const std::uint64_t it = m_iterations.load();
    LOG4CPLUS_DEBUG(m_logger, "Iteration: " << it << " / " << 0);
    // Once m_stop is set, preprocessing and worker updates are skipped and the cycle ends at
    // barrier1.
    if (IsStopRequested()) m_stop = true;
    DataEdc& edc = m_data.m_data_edc;
    StatsEdc& stats = m_cycle.Stats();
    if (!m_stop) {
        LOG4CPLUS_DEBUG(m_logger, "Start PreProcessing");
        m_skip = Preprocessing();
        // The first iteration of a run waits for fresh PDC and FDC modes when
        // the configuration takes modes from them.
        if (!m_skip && m_reload &&
            ((edc.m_pdc_modes_configured && !edc.m_pdc_modes_new) ||
             (edc.m_fdc_modes_configured && !edc.m_fdc_modes_new))) {
            // m_reload is cleared only by a completed cycle, so this wait repeats on each sample
            // until every configured mode source has new data.
            m_skip = true;
        }
    }
    const auto u = Clock::now();
    // The recording settings are read once, so every worker gets the same values in this cycle.
    const bool recording = edc.m_rec_active.load();
    const bool loopback = edc.m_rec_loopback.load();
    const int decimation = edc.m_rec_decimation.load();
    // A stopping run leaves the tasks alone: a worker released early by a
    // failure may still be building its own.
    if (!m_stop) {
        for (auto& worker : m_workers) {
            worker->Update(m_worker_load, m_cycle.CycleTimestamp(), recording, loopback, decimation);
        }
        m_worker_load = false;
    }
    stats.update_time = Clock::now() - u;

    LOG4CPLUS_DEBUG(m_logger, "ActivityEdc2 on barrier1");
    if (m_threaded) {
        // A false Wait means the barrier was opened by Abort; the cycle then ends as a stop.
        if (!m_barrier1.Wait()) m_stop = true;
    } else {
        // Without threads the loop is the only party, so it runs the completion itself.
        BarrierCompletion1();
    }
    if (m_stop) return false;
    // A skipped sample ends the cycle here. Workers do not step, nothing is combined or reported,
    // and the iteration count and m_reload keep their values. Each worker received this same
    // m_skip in BarrierCompletion1.
    if (m_skip) return true;

    const auto b1 = Clock::now();
    LOG4CPLUS_DEBUG(m_logger, "ActivityEdc2 on barrier3");
    if (m_threaded) {
        if (!m_barrier2.Wait()) m_stop = true;
    } else {
        for (auto& worker : m_workers) worker->Step();
        BarrierCompletion2();
    }
    if (m_stop) return false;
    stats.workers_time = Clock::now() - b1;
    // The first iterations are kept out of the maximum: at it 0 and 1 it keeps its value, and from
    // it 2 on it follows the largest workers_time.
    if (it > 1) stats.max_workers_time = std::max(stats.max_workers_time, stats.workers_time);

    LOG4CPLUS_DEBUG(m_logger, "Start PostProcessing");
    Postprocessing();
    m_cycle.CountMissed(it, stats.workers_time);
    m_cycle.CountCycle(Clock::now() - m_cycle.CycleStart(), it);

    // snprintf truncates to 63 characters plus the terminator, so the text stays inside the
    // buffer.
    char text[64];
    const float error0 = edc.m_shape_error.empty() ? 0.0F : edc.m_shape_error[0];
    std::snprintf(text, sizeof(text), "ModesErr[0] = %f", static_cast<double>(error0));
    stats.debug_info.assign(text);
    m_cycle.Report(edc.m_shape_applied, edc.m_shape_error);
    m_iterations.fetch_add(1);
    m_reload = false;
    return true;
}

// Runs one step of a cycle and turns any exception into m_stop and m_failed, so the cycle ends at
// its next check instead of leaving Cycle. Run then posts the error.
template <class Step>
void ActivityEdc2::Guarded(Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(m_logger, "Exception " << e.what() << " (it = " << m_iterations.load() << ")");
        m_stop = true;
        m_failed = true;
    } catch (...) {
        LOG4CPLUS_ERROR(m_logger, "Unknown exception (it = " << m_iterations.load() << ")");
        m_stop = true;
        m_failed = true;
    }
}

// Returns true only for a sync or measurement time-out; a missing file sample stops the run as a
// failure rather than as a skip.
bool ActivityEdc2::Preprocessing() {
    bool skip = false;
    Guarded([&] {
        const std::uint64_t it = m_iterations.load();
        switch (m_cycle.Acquire(it)) {
            case EdcCycle::Sample::TAKEN:
                break;
            case EdcCycle::Sample::SYNC_TIMEOUT:
            case EdcCycle::Sample::MEAS_TIMEOUT:
                skip = true;
                return;
            case EdcCycle::Sample::NO_FILE_SAMPLE:
                LOG4CPLUS_ERROR(m_logger, "Can't get measurement from file (it = " << it << ")");
                m_stop = true;
                m_failed = true;
                return;
        }
        m_cycle.PrepareInput(true);
        m_cycle.Stats().read_meas_time = Clock::now() - m_cycle.Arrival();
    });
    return skip;
}

void ActivityEdc2::Postprocessing() {
    Guarded([&] {
        std::vector<float>& pact_ref = m_cycle.BeginCombine();
        for (auto& worker : m_workers) {
            if (worker->GetTask() != nullptr) worker->GetTask()->CombinePactRef(pact_ref);
        }
        // The first argument is true only for the first completed cycle of a run.
        m_cycle.FinishOutput(m_reload, true, m_cycle.CycleTimestamp());
    });
}

// A pending stop and any worker error both set every worker's stop flag. An error also marks the
// run failed, so Cycle returns false after this barrier.
void ActivityEdc2::StopOnRequestOrError(const char* barrier) {
    if (m_stop) {
        LOG4CPLUS_DEBUG(m_logger, barrier << " stop Workers");
        StopWorkers();
    }
    if (std::any_of(m_workers.begin(), m_workers.end(), [](const auto& w) { return w->HasError(); })) {
        LOG4CPLUS_DEBUG(m_logger, barrier << " one or more Workers in error, stop!");
        StopWorkers();
        m_stop = true;
        m_failed = true;
    }
}

// Hands the cycle's skip decision to every worker after the stop and error check.
void ActivityEdc2::BarrierCompletion1() {
    LOG4CPLUS_DEBUG(m_logger, "Barrier1 completion start");
    StopOnRequestOrError("Barrier1");
    for (auto& worker : m_workers) worker->SetSkip(m_skip);
    LOG4CPLUS_DEBUG(m_logger, "Barrier1 completion end");
}

// Collects each worker's results after the step, once the stop and error check has run.
void ActivityEdc2::BarrierCompletion2() {
    LOG4CPLUS_DEBUG(m_logger, "Barrier2 completion start");
    StopOnRequestOrError("Barrier2");
    for (const auto& worker : m_workers) worker->Collect();
    LOG4CPLUS_DEBUG(m_logger, "Barrier2 completion end");
}

void ActivityEdc2::EndRun() {
    LOG4CPLUS_INFO(m_logger, PrintStats());
    // Release every worker, wherever it waits, before joining it.
    StopWorkers();
    AbortBarriers();
    JoinWorkers();
    DeleteWorkers();
    m_cycle.End();
}

void ActivityEdc2::StartWorkers() {
    for (auto& worker : m_workers) worker->start(nullptr);
}

// JoinWorkers calls each worker's stop, while StopWorkers below only sets its stop flag.
void ActivityEdc2::JoinWorkers() {
    for (auto& worker : m_workers) worker->stop(nullptr);
}

void ActivityEdc2::DeleteWorkers() { m_workers.clear(); }

void ActivityEdc2::StopWorkers() {
    for (auto& worker : m_workers) worker->SetStop(true);
}

std::string ActivityEdc2::PrintStats() const {
    const StatsEdc& s = m_cycle.Stats();
    std::ostringstream os;
    // Each duration is printed in microseconds through EdcCycle::Micros, one per line.
    const auto line = [&](const char* name, std::chrono::nanoseconds ns) {
        os << " " << name << " = " << EdcCycle::Micros(ns) << " us\n";
    };
    os << "ActivityEdc2:\n";
    line("min_cycle_time", s.min_cycle_time);
    line("max_cycle_time", s.max_cycle_time);
    line("cycle_time", s.cycle_time);
    line("workers_time", s.workers_time);
    line("max_workers_time", s.max_workers_time);
    line("combine_time", s.combine_time);
    line("write_time", s.write_time);
    line("update_time", s.update_time);
    line("wait_meas_time", s.wait_meas_time);
    line("wait_sync_time", s.wait_sync_time);
    os << " slow_cycles = " << s.slow_cycles << "\n";
    os << " missed_samples = " << s.missed_samples << "\n";
    os << " meas_timeouts = " << s.meas_timeouts << "\n";
    os << " sync_timeouts = " << s.sync_timeouts;
    return os.str();
}

}  // namespace m1::fyrctr
