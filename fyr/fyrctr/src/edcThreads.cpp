#include "m1/fyrctr/edcThreads.hpp"

#include "m1/fyrctr/config.hpp"
#include "m1/fyrctr/dataContext.hpp"
#include "m1/fyrctr/loopFrame.hpp"

namespace m1::fyrctr {

void PrepareEdcThread(int numa_node, log4cplus::Logger& logger, const std::string& id) {
    PrepareLoopThread(logger, id, numa_node, true);
}

int EdcWorkerCpu(const DataContext& data, int index) {
    return data.m_config.GetValueFromList(KEY_CFG_EDC_WORKERS_CPU, index);
}

EdcWorkerSettings ReadEdcWorkerSettings(const DataContext& data, int index) {
    const Config& c = data.m_config;
    EdcWorkerSettings s;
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
    return std::make_unique<m1::fyrcore::TaskEdc>(index, num_pact, num_es, num_modes, edc.m_modes_in_recorders.at(i),
                                                  edc.m_modes_out_recorders.at(i), rec_capacity);
}

}  // namespace m1::fyrctr
