#pragma once

#include "m1/fyrctr/loopFrame.hpp"
#include "m1/fyrctr/stats.hpp"

#include <log4cplus/logger.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quor::app {
class Application;
}

namespace m1::fyrctr {

class DataContext;

// The LUT loop: hands the actuator corrections of its loop data to the EDC
// loop through "lut-corrections" once per period. No table defines other
// corrections than zeros yet.
class ActivityLut : public LoopActivity<ActivityLut> {
public:
    // CPU and priority from "cfg/lut/cpu" and "cfg/lut/priority".
    ActivityLut(const std::string& name, quor::app::Application& app, DataContext& data);
    ~ActivityLut() override;

    virtual void Initialize();
    virtual void Configure(const std::vector<std::string>& args);

    // What a run does before its first cycle: period read, loop data
    // initialised, counter at zero. The frame pauses the period before each cycle.
    void Begin();
    // One cycle: hand-over, statistics.
    void Cycle();
    void End();

    const StatsLut& GetStats() const { return m_stats; }
    std::uint64_t GetIterations() const { return m_iterations.load(); }

private:
    friend LoopActivity<ActivityLut>;
    void PrepareThread();
    void OnRunFailed();

    quor::app::Application& m_app;
    DataContext& m_data;
    std::atomic<std::uint64_t> m_iterations{0};

    StatsLut m_stats;
};

}  // namespace m1::fyrctr
