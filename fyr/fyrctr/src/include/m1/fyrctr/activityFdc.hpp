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

// The FDC loop: each cycle the latest edge-sensor sample (P, S and G),
// conditioned with T1..T3, modulated and offset, turned into the in-plane
// compensation SG2P·[S;G] and the modes PSG2FDC·[P;S;G] that the EDC loops
// take. The thread only paces Cycle(), which a test may call after Begin().
class ActivityFdc : public quor::app::Activity {
public:
    using Record = norvel::SingleFEMeasType<norvel::FE_TYPES_COLLECT_ES_MEAS>;

    // CPU and priority from "cfg/fdc/cpu" and "cfg/fdc/priority".
    ActivityFdc(const std::string& name, quor::app::Application& app, DataContext& data);
    ~ActivityFdc() override;

    void Run() override;
    virtual void Initialize();
    virtual void Configure(const std::vector<std::string>& args);

    // What a run does before its first cycle: the settings read afresh, the
    // loop data initialised and loaded, statistics and counter at zero.
    void Begin();
    // One cycle: pause, synchronisation, sample, conditioning, products,
    // hand-over, statistics.
    CycleOutcome Cycle();
    // The part of a cycle after the sample is taken; `ts_out` stamps the modes.
    void Process(const Record& record, double ts_out);

    const StatsFdc& GetStats() const { return m_stats; }
    std::uint64_t GetIterations() const { return m_iterations.load(); }

private:
    void ReadSettings();
    void StartRun();
    void EndRun();
    void CopyIn(const Record& record);
    void Compute(double ts_out);
    void Condition();
    void AddModulations();
    void AddOffsets();

    log4cplus::Logger m_logger;
    quor::app::Application& m_app;
    DataContext& m_data;
    std::atomic<std::uint64_t> m_iterations{0};

    bool m_sync_driven = false;
    bool m_meas_from_file = false;
    std::chrono::milliseconds m_period{1000};
    StatsFdc m_stats;
    SampleSource<norvel::FE_TYPES_COLLECT_ES_MEAS> m_source;
    std::vector<float> m_offset;      // an offset buffer's values, copied out of its lock
    bool m_modulations_apart = false;  // warned that playing tables are out of step
};

}  // namespace m1::fyrctr
