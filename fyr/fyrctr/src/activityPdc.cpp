/*
 * Turns actuator position measurements into modes once per period. Each Cycle pauses, waits for a
 * SYNC notification if configured, then asks m_source for a record, which it copies into the
 * shared sample through CopyIn. Compute subtracts the offset, multiplies by the actuator-to-mode
 * matrix and publishes the modes with a timestamp. Process runs CopyIn and Compute directly for a
 * given record. ReadSettings must run before StartRun, because StartRun hands the file and sync
 * flags to m_source; both Run and Begin keep that order, and Run reports the statistics in EndRun
 * once the loop ends.
 */
#include "m1/fyrctr/activityPdc.hpp"

#include "m1/fyrctr/dataContext.hpp"
#include "m1/fyrctr/logger.hpp"

#include "kop/exceptionBuilder.hpp"
#include "kop/logger.hpp"
#include "quor/app/application.hpp"

#include <cblas.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>

namespace m1::fyrctr {

namespace {
using Clock = std::chrono::steady_clock;
const std::string THREAD_NAME = "ActivityPdc";
}  // namespace

ActivityPdc::ActivityPdc(const std::string& name, quor::app::Application& app, DataContext& data)
    : quor::app::Activity(name, data.GetConfig().GetParam<int>(KEY_CFG_PDC_CPU),
                          data.GetConfig().GetParam<int>(KEY_CFG_PDC_PRIORITY)),
      m_logger(log4cplus::Logger::getInstance(LOGGER_NAME + ".ActivityPdc")),
      m_app(app),
      m_data(data),
      m_source(data.m_data_pdc.m_pact_meas_shm, data.m_sim_pact_meas) {
    M1_LOG_ENTRY(m_logger);
}

ActivityPdc::~ActivityPdc() {
    M1_LOG_ENTRY(m_logger);
    // Run uses this object's members: the thread must end before they go.
    stop(nullptr);
}

void ActivityPdc::Initialize() { M1_LOG_ENTRY(m_logger); }

void ActivityPdc::Configure(const std::vector<std::string>& /*args*/) { M1_LOG_ENTRY(m_logger); }

void ActivityPdc::Run() {
    M1_LOG_ENTRY(m_logger);
    const std::string& id = getId();
    PrepareLoopThread(m_logger, id, m_data.GetConfig().GetParam<int>(KEY_CFG_PDC_NUMA), true);
    LOG4CPLUS_DEBUG(m_logger, id << " started.");
    SetName(THREAD_NAME);
    ReadSettings();
    RunGuarded(m_logger, id, m_app, [this] {
        StartRun();
        while (!IsStopRequested()) Cycle();
    });
    EndRun();
}

void ActivityPdc::Begin() {
    ReadSettings();
    StartRun();
}

void ActivityPdc::ReadSettings() {
    const auto& config = m_data.GetConfig();
    // Statistics are cleared here rather than in StartRun, so each Run or Begin starts from zero
    // counts.
    m_stats = StatsPdc{};
    m_sync_driven = config.GetParam<bool>(KEY_CFG_PDC_SYNC_DRIVEN);
    m_meas_from_file = config.GetParam<bool>(KEY_CFG_PDC_MEAS_FROM_FILE);
    m_period = LoopPeriod(config.GetParam<int>(KEY_CFG_PDC_PERIOD_MSEC));
}

void ActivityPdc::StartRun() {
    m_data.m_data_pdc.Init();
    m_data.m_data_pdc.Load();
    m_iterations.store(0);
    m_source.Restart(m_meas_from_file, m_sync_driven);
}

void ActivityPdc::EndRun() {
    LOG4CPLUS_INFO(m_logger, LoopStatsText(THREAD_NAME, m_stats));
    LOG4CPLUS_DEBUG(m_logger, getId() << " has terminated (it = " << m_iterations.load() << ").");
}

CycleOutcome ActivityPdc::Cycle() {
    LOG4CPLUS_TRACE(m_logger, "ActivityPdc running ... ");
    const auto t0 = Clock::now();
    PauseFor(m_period);
    const auto t1 = Clock::now();

    double sync_time = 0.0;
    // WaitForSync fills sync_time and gives up after one period; a timeout counts in the stats and
    // ends the cycle without touching the modes.
    if (m_sync_driven && !m_data.m_sync_notifier.WaitForSync(sync_time, m_period)) {
        ++m_stats.sync_timeouts;
        m_data.UpdateDbAsync(m_stats);
        LOG4CPLUS_WARN(m_logger, "Timeout waiting for SYNC notification (it = " << m_iterations.load() << ").");
        return CycleOutcome::SyncTimeout;
    }
    const auto t2 = Clock::now();
    m_stats.wait_sync_time = t2 - t1;

    double ts = 0.0;
    const auto taken = m_source.Take(sync_time, m_period, [this](const Record& r) { CopyIn(r); }, ts);
    // A replay with no data left is an error rather than a timeout; the exception leaves Cycle,
    // and in Run it is handled by RunGuarded.
    if (taken == SampleSource<norvel::FE_TYPES_COLLECT_PACT_MEAS>::Result::ReplayEmpty) {
        KOP_THROW("can't get PACT measurement from file");
    }
    if (taken == SampleSource<norvel::FE_TYPES_COLLECT_PACT_MEAS>::Result::Timeout) {
        LOG4CPLUS_WARN(m_logger, "Timeout waiting for PACT measurements (it = " << m_iterations.load() << ").");
        ++m_stats.meas_timeouts;
        m_data.UpdateDbAsync(m_stats);
        return CycleOutcome::MeasTimeout;
    }
    // A zero timestamp is taken as no measurement: the cycle ends without computing, updating the
    // database or counting an iteration.
    if (ts == 0.0) {
        LOG4CPLUS_INFO(m_logger,
                       "PACT measurements timestamp is 0 skip measurement (it = " << m_iterations.load() << ").");
        return CycleOutcome::Skipped;
    }
    m_stats.wait_meas_time = Clock::now() - t2;

    // The output timestamp is the SYNC time when the loop is sync-driven, otherwise the
    // measurement's own timestamp.
    Compute(ts, m_sync_driven ? sync_time : ts);

    m_stats.cycle_time = Clock::now() - t0;
    m_data.UpdateDbAsync(m_stats);
    m_iterations.fetch_add(1);
    return CycleOutcome::Done;
}

void ActivityPdc::Process(const Record& record, double ts, double ts_out) {
    CopyIn(record);
    Compute(ts, ts_out);
}

void ActivityPdc::CopyIn(const Record& record) {
    std::vector<float>& sample = m_data.m_data_pdc.m_pact_meas;
    // The record holds the whole mirror; the configured count may differ.
    std::copy_n(record.actuator, std::min(sample.size(), norvel::NORVEL_NUM_PACT), sample.begin());
}

void ActivityPdc::Compute(double ts, double ts_out) {
    DataPdc& pdc = m_data.m_data_pdc;
    const int num_pact = pdc.m_num_pact;
    std::vector<float>& sample = pdc.m_pact_meas;
    std::vector<float>& modes = pdc.m_pdc_modes;
    // These checks guard the BLAS calls below, which read num_pact by num_pact matrix entries and
    // write num_pact modes without bounds checks.
    if (static_cast<int>(sample.size()) != num_pact || static_cast<int>(modes.size()) != num_pact ||
        pdc.m_pact2pdc.size() != static_cast<std::size_t>(num_pact) * static_cast<std::size_t>(num_pact)) {
        KOP_THROW("PDC loop data not initialised for " + std::to_string(num_pact) + " actuators");
    }
    // The sample is recorded before the offset is removed, so the recording holds the measurement
    // as received.
    pdc.m_rec_pact_meas.AddSample(ts, sample.data());

    {
        fyrcore::DoubleBuffer& offset = m_data.m_offset_pact_pdc;
        // The read side is held under the buffer's mutex so the writer cannot swap or change it
        // during the subtraction.
        const std::lock_guard<std::mutex> lock(offset.Mutex());
        const std::vector<float>& values = offset.ReadSide();
        const int n = static_cast<int>(std::min(values.size(), sample.size()));
        // saxpy with -1 computes sample -= offset over the shorter length; offsets {1, 2} on a
        // sample {5, 5, 5} give {4, 3, 5}.
        cblas_saxpy(n, -1.0F, values.data(), 1, sample.data(), 1);
    }

    // modes = pact2pdc × sample with a row-major matrix; a beta of 0 overwrites the previous modes
    // instead of adding to them.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, num_pact, num_pact, 1.0F, pdc.m_pact2pdc.data(), num_pact,
                sample.data(), 1, 0.0F, modes.data(), 1);

    m_data.m_modes_pdc.Write(modes, ts_out);
    pdc.m_rec_modes_pdc.AddSample(ts_out, modes.data());
}

}  // namespace m1::fyrctr
