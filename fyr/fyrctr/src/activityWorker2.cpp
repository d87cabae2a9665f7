/*
 * Runs one EDC worker in step with the loop through three barriers. After barrier0, each pass
 * waits on barrier1, runs the task once in Step, then waits on barrier2. While the workers are
 * held at the barriers, the loop calls Update to load parameters and Collect to copy out results,
 * and it sets the m_stop and m_skip flags that are read after each wait. A failure in Step is
 * stored in m_error and the thread keeps running. A failure during setup also aborts the barriers,
 * so the other threads are not left waiting.
 */
#include "m1/fyrctr/activityWorker2.hpp"

#include "m1/fyrctr/config.hpp"
#include "m1/fyrctr/dataContext.hpp"
#include "m1/fyrctr/edcThreads.hpp"

#include "koprt/assert.hpp"
#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace m1::fyrctr {

ActivityWorker2::ActivityWorker2(int index, const ActivityWorkerControl2& control, DataContext& data)
    : quor::app::Activity("ActivityWorker2", EdcWorkerCpu(data, index),
                          data.m_config.GetParam<int>(KEY_CFG_EDC_WORKERS_PRIORITY)),
      m_index(index),
      m_logger(log4cplus::Logger::getInstance(LOGGER_NAME + ".ActivityWorker2." + std::to_string(index))),
      m_control(control),
      m_data(data),
      m_settings(ReadEdcWorkerSettings(data, index)) {
    M1_LOG_ENTRY(m_logger);
}

ActivityWorker2::~ActivityWorker2() {
    M1_LOG_ENTRY(m_logger);
    // Run uses this object's members: the thread ends before they go. The
    // loop has released the barriers before it deletes its workers.
    quor::app::Activity::stop(nullptr);
}

void ActivityWorker2::Initialize() { M1_LOG_ENTRY(m_logger); }

void ActivityWorker2::Configure(const std::vector<std::string>& /*args*/) { M1_LOG_ENTRY(m_logger); }

std::unique_ptr<m1::fyrcore::TaskEdc> ActivityWorker2::CreateTask(int num_pact, int num_es, int num_modes,
                                                                   int rec_capacity) {
    return CreateEdcTask(m_data, m_index, num_pact, num_es, num_modes, rec_capacity);
}

void ActivityWorker2::Prepare() {
    DataEdc& edc = m_data.m_data_edc;
    m_task.reset();
    m_error.store(0);
    // m_first makes the first Execute after each Prepare run with its first flag set.
    m_first = true;
    m_recording = false;
    m_iterations.store(0);
    m_task = CreateTask(edc.m_num_pact, edc.m_num_es, edc.m_worker_sizes.at(static_cast<std::size_t>(m_index)),
                        m_settings.rec_capacity);
    m_task->Initialize();
}

void ActivityWorker2::Update(bool load, double timestamp, bool recording, bool loopback, int decimation) {
    if (!KOP_ASSERT(m_task != nullptr)) return;
    DataEdc& edc = m_data.m_data_edc;
    const auto i = static_cast<std::size_t>(m_index);
    const auto offset = static_cast<std::size_t>(edc.m_worker_offsets.at(i));
    m_timestamp = timestamp;
    // Recorders are started or stopped only when the recording state changes or on a load; for
    // example, two updates with recording on start them just once.
    if (recording != m_recording || load) {
        m_recording = recording;
        m1::fyrcore::Recorder& in = edc.m_modes_in_recorders.at(i);
        m1::fyrcore::Recorder& out = edc.m_modes_out_recorders.at(i);
        if (recording) {
            in.Start(loopback, decimation);
            out.Start(loopback, decimation);
        } else {
            in.Stop();
            out.Stop();
        }
    }
    m1::fyrcore::TaskEdc& task = *m_task;
    task.SetRateLimiterCorr(edc.m_rate_limiter_corr);
    task.SetPdcModes(edc.m_pdc_modes.data() + offset);
    task.SetFdcModes(edc.m_fdc_modes.data() + offset);
    // Unlike the other variant, feed-forward follows the shared atomic flag on every update.
    task.EnableFeedForward(edc.m_feed_forward.load());
    task.EnablePid(edc.m_pid_enabled);
    task.EnableFilter(edc.m_filter_enabled);
    task.EnablePdcModes(edc.m_pdc_mode_flags.at(i));
    task.EnableFdcModes(edc.m_fdc_mode_flags.at(i));
    // A load pushes all filters and matrices; otherwise only the mode references are pushed again,
    // and only when the figure reference has changed.
    if (load) {
        task.SetEsPistonMeas(edc.m_es_piston.data());
        task.SetPidFilters(edc.m_pid_filters.data() + offset);
        task.SetModesRef(edc.m_modes_ref.data() + offset);
        // Straight from the loop data: a copy of each slice would be one more
        // buffer of tens of MB to fault in.
        const auto p2edc = edc.P2EdcRows(m_index);
        const auto pact2modes = edc.Pact2ModesRows(m_index);
        task.SetP2EdcMatrix(p2edc.data(), p2edc.size());
        task.SetPact2ModesMatrix(pact2modes.data(), pact2modes.size());
        task.SetModes2PactMatrix(edc.GetModes2PactSubmatrix(m_index));
    } else if (edc.m_fig_ref_updated) {
        task.SetModesRef(edc.m_modes_ref.data() + offset);
    }
}

void ActivityWorker2::Collect() const {
    if (!KOP_ASSERT(m_task != nullptr)) return;
    DataEdc& edc = m_data.m_data_edc;
    const auto i = static_cast<std::size_t>(m_index);
    // Each worker writes only its own slice of the shared shape vectors, starting at its offset.
    const auto offset = static_cast<std::ptrdiff_t>(edc.m_worker_offsets.at(i));
    const std::vector<float>& ref = m_task->GetModesRef();
    const std::vector<float>& error = m_task->GetModesError();
    std::copy(ref.begin(), ref.end(), edc.m_shape_applied.begin() + offset);
    std::copy(error.begin(), error.end(), edc.m_shape_error.begin() + offset);
}

void ActivityWorker2::Step() {
    LOG4CPLUS_DEBUG(m_logger, "ActivityWorker2 working on task " << m_task->GetName());
    try {
        m_task->Execute(m_timestamp, m_first);
    } catch (const std::exception& e) {
        // The error is recorded and Step returns normally, so the worker still reaches barrier2
        // and the loop is not stalled.
        m_error.store(1);
        LOG4CPLUS_ERROR(m_logger, "ActivityWorker2 failed with exception: " << e.what());
    } catch (...) {
        m_error.store(1);
        LOG4CPLUS_ERROR(m_logger, "ActivityWorker2 failed with unknown exception.");
    }
    // The first flag is cleared even after a failed Execute.
    m_first = false;
}

void ActivityWorker2::AbortBarriers() {
    for (EdcBarrier* barrier : {m_control.barrier0, m_control.barrier1, m_control.barrier2}) {
        // Barriers that were not set are skipped.
        if (barrier != nullptr) barrier->Abort();
    }
}

void ActivityWorker2::Run() {
    const std::string& id = getId();
    int delay_usec = 0;
    try {
        const int numa = m_settings.numa_node;
        PrepareEdcThread(numa, m_logger, id);
        delay_usec = m_settings.delay_usec;
        SetName(id);
        LOG4CPLUS_INFO(m_logger, "Activity " << id << " running (Thread name " << GetName() << ", CPU " << GetCPU()
                                             << ", NUMA " << numa << ", Priority " << GetPriority() << ").");
        Prepare();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(m_logger, "ActivityWorker2 failed with exception: " << e.what());
        m_error.store(1);
        // Aborting releases the threads already waiting, whose Wait then returns false.
        AbortBarriers();
        return;
    } catch (...) {
        LOG4CPLUS_ERROR(m_logger, "ActivityWorker2 failed with unknown exception.");
        m_error.store(1);
        AbortBarriers();
        return;
    }

    LOG4CPLUS_DEBUG(m_logger, "ActivityWorker2 on barrier0");
    // barrier0 is passed once, after setup; if it returns false the loop never runs.
    bool running = m_control.barrier0->Wait();
    while (running) {
        LOG4CPLUS_DEBUG(m_logger, "ActivityWorker2 on barrier1");
        // A false Wait means the barrier was aborted; either that or m_stop ends the thread.
        if (!m_control.barrier1->Wait() || m_stop.load()) break;
        // A skipped pass returns to barrier1 without reaching barrier2 or counting an iteration.
        if (m_skip.load()) continue;
        Step();
        LOG4CPLUS_DEBUG(m_logger, "ActivityWorker2 on barrier2");
        if (!m_control.barrier2->Wait() || m_stop.load()) break;
        // The configured delay comes after barrier2, so it does not hold back the other threads at
        // that barrier.
        if (delay_usec > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay_usec));
        m_iterations.fetch_add(1);
    }
    // The task exists here, because a failed Prepare returns before the loop.
    LOG4CPLUS_INFO(m_logger, "Activity " << id << " last TaskEdc duration " << m_task->GetLastDuration() << " ns");
    LOG4CPLUS_INFO(m_logger, "Activity " << id << " max TaskEdc duration " << m_task->GetMaxDuration() << " ns");
    LOG4CPLUS_INFO(m_logger, "Activity " << id << " terminated (it = " << m_iterations.load() << ").");
}

}  // namespace m1::fyrctr
