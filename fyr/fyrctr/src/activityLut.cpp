/*
 * Copies the lookup-table corrections loaded into the shared DataContext into its published LUT
 * corrections once per configured period, and reports each copy's duration to the database. Run
 * prepares the thread, then inside RunGuarded reloads the table and cycles until a stop is
 * requested. Begin runs the same ReadSettings and StartRun steps without the thread setup or the
 * loop. m_iterations is atomic and counts only the cycles that copied.
 */
#include "m1/fyrctr/activityLut.hpp"

#include "m1/fyrctr/dataContext.hpp"
#include "m1/fyrctr/logger.hpp"
#include "m1/fyrctr/loopFrame.hpp"

#include "kop/logger.hpp"
#include "quor/app/application.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrctr {

namespace {
using Clock = std::chrono::steady_clock;
const std::string THREAD_NAME = "ActivityLut";
}  // namespace

ActivityLut::ActivityLut(const std::string& name, quor::app::Application& app, DataContext& data)
    : quor::app::Activity(name, data.GetConfig().GetParam<int>(KEY_CFG_LUT_CPU),
                          data.GetConfig().GetParam<int>(KEY_CFG_LUT_PRIORITY)),
      m_logger(log4cplus::Logger::getInstance(LOGGER_NAME + ".ActivityLut")),
      m_app(app),
      m_data(data) {
    M1_LOG_ENTRY(m_logger);
}

ActivityLut::~ActivityLut() {
    M1_LOG_ENTRY(m_logger);
    // Run uses this object's members: the thread must end before they go.
    stop(nullptr);
}

void ActivityLut::Initialize() { M1_LOG_ENTRY(m_logger); }

void ActivityLut::Configure(const std::vector<std::string>& /*args*/) { M1_LOG_ENTRY(m_logger); }

void ActivityLut::Run() {
    M1_LOG_ENTRY(m_logger);
    const std::string& id = getId();
    PrepareLoopThread(m_logger, id, m_data.GetConfig().GetParam<int>(KEY_CFG_LUT_NUMA), true);
    LOG4CPLUS_DEBUG(m_logger, id << " started.");
    SetName(THREAD_NAME);
    ReadSettings();
    RunGuarded(m_logger, id, m_app, [this] {
        StartRun();
        while (!IsStopRequested()) Cycle();
    });
    LOG4CPLUS_DEBUG(m_logger, id << " has terminated (it = " << m_iterations.load() << ").");
}

void ActivityLut::Begin() {
    ReadSettings();
    StartRun();
}

// The period is read from the configuration in milliseconds on each Run or Begin, so a changed
// value takes effect only at the next start.
void ActivityLut::ReadSettings() { m_period = LoopPeriod(m_data.GetConfig().GetParam<int>(KEY_CFG_LUT_PERIOD_MSEC)); }

void ActivityLut::StartRun() {
    // Init comes before Load so that the table is loaded into freshly set-up storage on every
    // start.
    m_data.m_data_lut.Init();
    m_data.m_data_lut.Load();
    m_stats = StatsLut{};
    m_iterations.store(0);
}

void ActivityLut::Cycle() {
    LOG4CPLUS_TRACE(m_logger, "ActivityLut running ... ");
    // When PauseFor returns false the cycle ends at once: nothing is copied, timed, sent to the
    // database or counted.
    if (!PauseFor(*this, m_period)) return;
    const auto t0 = Clock::now();
    m_data.m_lut_corrections.Set(m_data.m_data_lut.m_lut_corrections);
    // The measured time covers only the Set call, not the pause before it.
    m_stats.cycle_time = Clock::now() - t0;
    m_data.UpdateDbAsync(m_stats);
    m_iterations.fetch_add(1);
}

}  // namespace m1::fyrctr
