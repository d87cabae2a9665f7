#include "m1/fyrctr/periodic/activityLut.hpp"

#include "m1/fyrctr/shared/dataContext.hpp"

#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrctr {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

ActivityLut::ActivityLut(const std::string& name, quor::app::Application& app, DataContext& data)
    : PacedLoop(name, app, data,
                {"ActivityLut", KEY_CFG_LUT_CPU, KEY_CFG_LUT_PRIORITY, KEY_CFG_LUT_NUMA, KEY_CFG_LUT_PERIOD_MSEC,
                 kop::Pace::BEFORE_CYCLE, true}) {}

ActivityLut::~ActivityLut() {
    M1_LOG_ENTRY(m_logger);
    // Run uses this object's members: the thread must end before they go.
    stop(nullptr);
}

void ActivityLut::Begin() {
    SetPaceFromConfig();
    m_data.Lut().Init();
    m_data.Lut().Load();
    m_stats = StatsLut{};
    m_iterations.store(0);
}

void ActivityLut::Cycle() {
    // One pass, on the loop's thread, after the frame's pause
    // (kop/periodicActivity.hpp): the LUT corrections (DataLut, dataLut.cpp)
    // into their buffer for the barrier EDC loop, then the statistics.
    LOG4CPLUS_TRACE(m_logger, "ActivityLut running ... ");
    const auto t0 = Clock::now();
    m_data.LutCorrections().Set(m_data.Lut().CorrectionsForLoop());
    m_stats.cycle_time = Clock::now() - t0;
    m_data.UpdateDbAsync(m_stats);
    m_iterations.fetch_add(1);
}

void ActivityLut::End() {
    LOG4CPLUS_DEBUG(m_logger, getId() << " has terminated (it = " << m_iterations.load() << ").");
}

}  // namespace m1::fyrctr
