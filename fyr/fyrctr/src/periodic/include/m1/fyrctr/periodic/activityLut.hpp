#pragma once

#include "m1/fyrctr/periodic/pacedLoop.hpp"
#include "m1/fyrctr/shared/stats.hpp"

#include <log4cplus/logger.h>

#include <string>

namespace m1::fyrctr {

// The LUT loop: hands the actuator corrections of its loop data to the EDC
// loop through "lut-corrections" once per period. No table defines other
// corrections than zeros yet.
class ActivityLut : public PacedLoop<ActivityLut> {
public:
    // CPU and priority from "cfg/lut/cpu" and "cfg/lut/priority".
    ActivityLut(const std::string& name, quor::app::Application& app, DataContext& data);
    ~ActivityLut() override;

    // What a run does before its first cycle: period read, loop data
    // initialised, counter at zero. The frame pauses the period before each cycle.
    void Begin();
    // One cycle: hand-over, statistics.
    void Cycle();
    void End();

    const StatsLut& GetStats() const { return m_stats; }

private:
    friend LoopActivity<ActivityLut>;

    StatsLut m_stats;
};

}  // namespace m1::fyrctr
