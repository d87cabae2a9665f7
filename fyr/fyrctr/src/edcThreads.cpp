/*
 * Per-worker set-up of the EDC loop, built from the configuration and the loop data. It covers the
 * worker thread's placement and its INFO line, and the worker's CPU and settings, where the worker
 * index picks an entry from the per-worker lists and the rest are shared. It also builds a task on
 * the worker's own recorders and points that task at its slice of the loop data's arrays.
 * FeedSliceInputs is the per-cycle step and LoadSlice the one-time one.
 */
#include "m1/fyrctr/edcThreads.hpp"

#include "m1/fyrctr/config.hpp"
#include "m1/fyrctr/dataContext.hpp"
#include "m1/fyrctr/loopFrame.hpp"

#include "kop/pthreadActivity.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrctr {

void PrepareEdcWorkerThread(log4cplus::Logger& logger, const std::string& id, const EdcWorkerSettings& settings,
                            const kop::PthreadActivity& activity) {
    PrepareLoopThread(logger, id, settings.numa_node, true);
    // The thread's name, CPU and priority are read from the activity, and the NUMA node from the
    // settings.
    LOG4CPLUS_INFO(logger, "Activity " << id << " running (Thread name " << activity.GetName() << ", CPU "
                                       << activity.GetCPU() << ", NUMA " << settings.numa_node << ", Priority "
                                       << activity.GetPriority() << ").");
}

int EdcWorkerCpu(const DataContext& data, int index) {
    return data.m_config.GetValueFromList(KEY_CFG_EDC_WORKERS_CPU, index);
}

EdcWorkerSettings ReadEdcWorkerSettings(const DataContext& data, int index) {
    const Config& c = data.m_config;
    EdcWorkerSettings s;
    // Only the NUMA node is per worker; the other fields are read from single keys and are equal
    // for all workers.
    s.numa_node = c.GetValueFromList(KEY_CFG_EDC_WORKERS_NUMA, index);
    s.rec_capacity = c.GetParam<int>(KEY_CFG_REC_NUM_SAMPLES);
    s.start_timeout_ms = c.GetParam<int>(KEY_CFG_EDC_WORKERS_START_TIME_MSEC);
    s.num_workers = c.GetParam<int>(KEY_CFG_EDC_NUM_WORKERS);
    s.delay_usec = c.GetParam<int>(KEY_CFG_EDC_WORKERS_DELAY_USEC);
    return s;
}

std::unique_ptr<m1::fyrcore::TaskEdc> CreateEdcTask(DataContext& data, int index, int num_pact, int num_es,
                                                    int num_modes, int rec_capacity) {
    DataEdc& edc = data.m_data_edc;
    const auto i = static_cast<std::size_t>(index);
    // The index picks the worker's recorder pair; at() throws std::out_of_range for an index
    // beyond the recorder lists.
    return std::make_unique<m1::fyrcore::TaskEdc>(index, num_pact, num_es, num_modes, edc.m_modes_in_recorders.at(i),
                                                  edc.m_modes_out_recorders.at(i), rec_capacity);
}

void FeedSliceInputs(m1::fyrcore::TaskEdc& task, DataEdc& edc, int index) {
    const auto i = static_cast<std::size_t>(index);
    // The slice's first mode in the per-mode arrays: with an offset of 40, the task's PDC and FDC
    // modes start at element 40.
    const auto offset = static_cast<std::size_t>(edc.m_worker_offsets.at(i));
    task.SetRateLimiterCorr(edc.m_rate_limiter_corr);
    task.SetPdcModes(edc.m_pdc_modes.data() + offset);
    task.SetFdcModes(edc.m_fdc_modes.data() + offset);
    task.EnablePid(edc.m_pid_enabled);
    task.EnableFilter(edc.m_filter_enabled);
    // The mode flags are per worker and are picked by index, not by offset.
    task.EnablePdcModes(edc.m_pdc_mode_flags.at(i));
    task.EnableFdcModes(edc.m_fdc_mode_flags.at(i));
}

void LoadSlice(m1::fyrcore::TaskEdc& task, DataEdc& edc, int index) {
    const auto offset = static_cast<std::size_t>(edc.m_worker_offsets.at(static_cast<std::size_t>(index)));
    // Unlike the per-mode arrays below, the piston input is passed whole, from element 0, so every
    // slice reads all pistons.
    task.SetEsPistonMeas(edc.m_es_piston.data());
    task.SetPidFilters(edc.m_pid_filters.data() + offset);
    task.SetModesRef(edc.m_modes_ref.data() + offset);
    // Straight from the loop data: a copy of each slice would be one more
    // buffer of tens of MB to fault in.
    const auto p2edc = edc.P2EdcRows(index);
    const auto pact2modes = edc.Pact2ModesRows(index);
    task.SetP2EdcMatrix(p2edc.data(), p2edc.size());
    task.SetPact2ModesMatrix(pact2modes.data(), pact2modes.size());
    task.SetModes2PactMatrix(edc.GetModes2PactSubmatrix(index));
}

}  // namespace m1::fyrctr
