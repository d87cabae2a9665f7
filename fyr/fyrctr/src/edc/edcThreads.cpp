/*
 * Free functions for the EDC worker threads. They read a run's settings from the configuration,
 * build one worker's task over its slice's recorders and point that task at its slice of the loop
 * data. FeedSliceInputs passes the rate-limiter correction, the PDC and FDC modes and the enable
 * flags, and LoadSlice passes the pistons, filters, modes reference and matrix rows.
 */
#include "m1/fyrctr/edc/edcThreads.hpp"

#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/shared/loopFrame.hpp"

#include "koprt/pthreadActivity.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrctr {

void PrepareEdcWorkerThread(log4cplus::Logger& logger, const std::string& id, int numa_node,
                            const kop::PthreadActivity& activity) {
    PrepareLoopThread(logger, id, numa_node, true);
    LOG4CPLUS_INFO(logger, "Activity " << id << " running (Thread name " << activity.GetName() << ", CPU "
                                       << activity.GetCPU() << ", NUMA " << numa_node << ", Priority "
                                       << activity.GetPriority() << ").");
}

EdcRunSettings ReadEdcRunSettings(const Config& config, int num_workers) {
    EdcRunSettings s;
    s.sync_driven = config.GetParam<bool>(KEY_CFG_EDC_SYNC_DRIVEN);
    s.meas_from_file = config.GetParam<bool>(KEY_CFG_EDC_MEAS_FROM_FILE);
    s.period = LoopPeriod(config.GetParam<int>(KEY_CFG_EDC_PERIOD_MSEC));
    s.start_timeout = std::chrono::milliseconds(config.GetParam<int>(KEY_CFG_EDC_WORKERS_START_TIME_MSEC));
    s.complete_timeout = std::chrono::milliseconds(config.GetParam<int>(KEY_CFG_EDC_WORKERS_PERIOD_MSEC));
    s.rec_capacity = config.GetParam<int>(KEY_CFG_REC_NUM_SAMPLES);
    s.delay_usec = config.GetParam<int>(KEY_CFG_EDC_WORKERS_DELAY_USEC);
    s.worker_priority = config.GetParam<int>(KEY_CFG_EDC_WORKERS_PRIORITY);
    // Worker i takes entry i of the CPU list and of the NUMA list, so each list needs at least
    // num_workers entries.
    for (int i = 0; i < num_workers; ++i) {
        s.worker_cpu.push_back(config.GetValueFromList(KEY_CFG_EDC_WORKERS_CPU, i));
        s.worker_numa.push_back(config.GetValueFromList(KEY_CFG_EDC_WORKERS_NUMA, i));
    }
    return s;
}

std::unique_ptr<m1::fyrcore::TaskEdc> CreateEdcTask(DataContext& data, int index, int num_pact, int num_es,
                                                    int num_modes, int rec_capacity) {
    DataEdc::ModeRecorders& recorders = data.Edc().WorkerRecorders();
    const auto i = static_cast<std::size_t>(index);
    // at() throws std::out_of_range for an index beyond the recorders.
    return std::make_unique<m1::fyrcore::TaskEdc>(index, num_pact, num_es, num_modes, recorders.modes_in.at(i),
                                                  recorders.modes_out.at(i), rec_capacity);
}

void FeedSliceInputs(m1::fyrcore::TaskEdc& task, const DataEdc& edc, int index) {
    const DataEdc::RunSetup& setup = edc.Setup();
    const DataEdc::LoopBuffers& buffers = edc.Buffers();
    const auto i = static_cast<std::size_t>(index);
    // worker_offsets[i] is where slice i starts in the mode arrays. Example: offsets {0, 400} make
    // worker 1 read PDC and FDC modes from element 400 on.
    const auto offset = static_cast<std::size_t>(setup.worker_offsets.at(i));
    task.SetRateLimiterCorr(buffers.rate_limiter_corr);
    task.SetPdcModes(buffers.pdc_modes.data() + offset);
    task.SetFdcModes(buffers.fdc_modes.data() + offset);
    task.EnablePid(setup.pid_enabled);
    task.EnableFilter(setup.filter_enabled);
    task.EnablePdcModes(setup.pdc_mode_flags.at(i));
    task.EnableFdcModes(setup.fdc_mode_flags.at(i));
}

void LoadSlice(m1::fyrcore::TaskEdc& task, const DataEdc& edc, int index) {
    const DataEdc::RunSetup& setup = edc.Setup();
    const DataEdc::LoopBuffers& buffers = edc.Buffers();
    const auto offset = static_cast<std::size_t>(setup.worker_offsets.at(static_cast<std::size_t>(index)));
    // The pistons are passed whole, without the slice offset, so every worker reads all of them.
    task.SetEsPistonMeas(buffers.es_piston.data());
    task.SetPidFilters(setup.pid_filters.data() + offset);
    task.SetModesRef(buffers.modes_ref.data() + offset);
    // Straight from the loop data: a copy of each slice would be one more
    // buffer of tens of MB to fault in, and an allocation on the barrier
    // loop's first cycle.
    const auto p2edc = edc.P2EdcRows(index);
    const auto pact2modes = edc.Pact2ModesRows(index);
    task.SetP2EdcMatrix(p2edc.data(), p2edc.size());
    task.SetPact2ModesMatrix(pact2modes.data(), pact2modes.size());
    // The columns come with NumPact as their length, not with a count taken from the slice.
    task.SetModes2PactColumns(edc.Modes2PactColumns(index), static_cast<std::size_t>(edc.NumPact()));
}

}  // namespace m1::fyrctr
