#pragma once

#include "m1/fyrctr/loopFrame.hpp"
#include "m1/fyrctr/sampleSource.hpp"
#include "m1/fyrctr/stats.hpp"

#include "quor/app/activity.hpp"

#include <log4cplus/logger.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quor::app {
class Application;
}

namespace m1::fyrctr {

class DataContext;

// The PDC loop: each cycle the latest actuator sample, less the PDC offset,
// projected on the modes with PACT2PDC and handed to the EDC loops through
// "modes-pdc". The thread only paces Cycle(), which a test may call directly
// after Begin().
class ActivityPdc : public quor::app::Activity {
public:
    using Record = norvel::SingleFEMeasType<norvel::FE_TYPES_COLLECT_PACT_MEAS>;

    // CPU and priority from "cfg/pdc/cpu" and "cfg/pdc/priority".
    ActivityPdc(const std::string& name, quor::app::Application& app, DataContext& data);
    ~ActivityPdc() override;

    void Run() override;
    virtual void Initialize();
    virtual void Configure(const std::vector<std::string>& args);

    // What a run does before its first cycle: the settings read afresh, the
    // loop data initialised and loaded, statistics and counter at zero.
    void Begin();
    // One cycle: pause, synchronisation, sample, modes, hand-over, statistics.
    CycleOutcome Cycle();
    // The part of a cycle after the sample is taken; `ts` stamps the actuator sample, `ts_out` the modes.
    void Process(const Record& record, double ts, double ts_out);

    const StatsPdc& GetStats() const { return m_stats; }
    std::uint64_t GetIterations() const { return m_iterations.load(); }

private:
    void ReadSettings();
    void StartRun();
    void EndRun();
    void CopyIn(const Record& record);
    void Compute(double ts, double ts_out);

    log4cplus::Logger m_logger;
    quor::app::Application& m_app;
    DataContext& m_data;
    std::atomic<std::uint64_t> m_iterations{0};

    bool m_sync_driven = false;
    bool m_meas_from_file = false;
    std::chrono::milliseconds m_period{1000};
    StatsPdc m_stats;
    SampleSource<norvel::FE_TYPES_COLLECT_PACT_MEAS> m_source;
};

}  // namespace m1::fyrctr
