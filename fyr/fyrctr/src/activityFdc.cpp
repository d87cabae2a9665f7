/*
 * Runs the FDC loop: each cycle takes one edge-sensor record of piston, shear and gap values and
 * turns it into FDC modes and an in-plane compensation. Run reads the settings, then under
 * RunGuarded calls StartRun and Cycle until a stop is requested, and EndRun logs the statistics.
 * Begin and Process run the same set-up and computation for a record the caller passes in. Cycle
 * paces itself by the period and, when sync-driven, waits for a SYNC. It then takes a record
 * through m_source, whose callback CopyIn writes it into m_psg. Compute conditions m_psg, adds
 * modulations and offsets, and multiplies it by two configured matrices before publishing the
 * results.
 */
#include "m1/fyrctr/activityFdc.hpp"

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
const std::string THREAD_NAME = "ActivityFdc";
}  // namespace

ActivityFdc::ActivityFdc(const std::string& name, quor::app::Application& app, DataContext& data)
    : quor::app::Activity(name, data.GetConfig().GetParam<int>(KEY_CFG_FDC_CPU),
                          data.GetConfig().GetParam<int>(KEY_CFG_FDC_PRIORITY)),
      m_logger(log4cplus::Logger::getInstance(LOGGER_NAME + ".ActivityFdc")),
      m_app(app),
      m_data(data),
      m_source(data.m_data_fdc.m_es_meas_shm, data.m_sim_es_meas) {
    M1_LOG_ENTRY(m_logger);
}

ActivityFdc::~ActivityFdc() {
    M1_LOG_ENTRY(m_logger);
    // Run uses this object's members: the thread must end before they go.
    stop(nullptr);
}

void ActivityFdc::Initialize() { M1_LOG_ENTRY(m_logger); }

void ActivityFdc::Configure(const std::vector<std::string>& /*args*/) { M1_LOG_ENTRY(m_logger); }

void ActivityFdc::Run() {
    M1_LOG_ENTRY(m_logger);
    const std::string& id = getId();
    PrepareLoopThread(m_logger, id, m_data.GetConfig().GetParam<int>(KEY_CFG_FDC_NUMA), true);
    LOG4CPLUS_DEBUG(m_logger, id << " started.");
    SetName(THREAD_NAME);
    ReadSettings();
    RunGuarded(m_logger, id, m_app, [this] {
        StartRun();
        while (!IsStopRequested()) Cycle();
    });
    EndRun();
}

// Begin prepares the same state as Run without a thread; Process then handles one record per call.
void ActivityFdc::Begin() {
    ReadSettings();
    StartRun();
}

void ActivityFdc::ReadSettings() {
    const auto& config = m_data.GetConfig();
    // Statistics start at zero each run; EndRun logs them when the loop ends.
    m_stats = StatsFdc{};
    m_sync_driven = config.GetParam<bool>(KEY_CFG_FDC_SYNC_DRIVEN);
    m_meas_from_file = config.GetParam<bool>(KEY_CFG_FDC_MEAS_FROM_FILE);
    m_period = LoopPeriod(config.GetParam<int>(KEY_CFG_FDC_PERIOD_MSEC));
}

void ActivityFdc::StartRun() {
    m_data.m_data_fdc.Init();
    m_data.m_data_fdc.Load();
    // The offset copies then never allocate in a cycle.
    m_offset.reserve(static_cast<std::size_t>(std::max(m_data.m_data_fdc.m_num_es, 0)) + norvel::NORVEL_NUM_ES);
    m_modulations_apart = false;
    m_iterations.store(0);
    // The apart flag and the iteration count restart with each run, so the first mismatch of a run
    // is warned about again.
    m_source.Restart(m_meas_from_file, m_sync_driven);
}

void ActivityFdc::EndRun() {
    LOG4CPLUS_INFO(m_logger, LoopStatsText(THREAD_NAME, m_stats));
    LOG4CPLUS_DEBUG(m_logger, getId() << " has terminated (it = " << m_iterations.load() << ").");
}

CycleOutcome ActivityFdc::Cycle() {
    LOG4CPLUS_TRACE(m_logger, "ActivityFdc running ... ");
    const auto t0 = Clock::now();
    // The pause comes first and is part of cycle_time, which is measured from t0.
    PauseFor(m_period);
    const auto t1 = Clock::now();

    double sync_time = 0.0;
    // In sync-driven mode, a SYNC that does not arrive within one period counts a time-out, and
    // the cycle ends without a sample.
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
    if (taken == SampleSource<norvel::FE_TYPES_COLLECT_ES_MEAS>::Result::ReplayEmpty) {
        KOP_THROW("can't get ES measurement from file");
    }
    if (taken == SampleSource<norvel::FE_TYPES_COLLECT_ES_MEAS>::Result::Timeout) {
        LOG4CPLUS_WARN(m_logger, "Timeout waiting for ES measurements (it = " << m_iterations.load() << ").");
        ++m_stats.meas_timeouts;
        m_data.UpdateDbAsync(m_stats);
        return CycleOutcome::MeasTimeout;
    }
    // A zero timestamp skips the cycle after the copy: no statistics are written and the iteration
    // count stays.
    if (ts == 0.0) {
        LOG4CPLUS_DEBUG(m_logger, "ES measurements with 0 timestamp, try next SYNC period (it = "
                                      << m_iterations.load() << ").");
        return CycleOutcome::Skipped;
    }
    m_stats.wait_meas_time = Clock::now() - t2;

    // Outputs are stamped with the SYNC time in sync-driven mode, otherwise with the record's own
    // timestamp.
    Compute(m_sync_driven ? sync_time : ts);

    m_stats.cycle_time = Clock::now() - t0;
    m_data.UpdateDbAsync(m_stats);
    m_iterations.fetch_add(1);
    return CycleOutcome::Done;
}

void ActivityFdc::Process(const Record& record, double ts_out) {
    CopyIn(record);
    Compute(ts_out);
}

// m_psg holds three blocks of es values: piston, then shear, then gap. With es 10, piston goes to
// 0..9, shear to 10..19 and gap to 20..29. If es exceeds NORVEL_NUM_ES, the tail of each block
// keeps its earlier values.
void ActivityFdc::CopyIn(const Record& record) {
    DataFdc& fdc = m_data.m_data_fdc;
    const auto es = static_cast<std::size_t>(std::max(fdc.m_num_es, 0));
    if (fdc.m_psg.size() < 3 * es) KOP_THROW("FDC loop data not initialised for " + std::to_string(es) + " edge sensors");
    // The record holds the whole mirror; the configured count may differ.
    const std::size_t n = std::min(es, norvel::NORVEL_NUM_ES);
    float* psg = fdc.m_psg.data();
    std::copy_n(record.piston, n, psg);
    std::copy_n(record.shear, n, psg + es);
    std::copy_n(record.gap, n, psg + 2 * es);
}

void ActivityFdc::Compute(double ts_out) {
    DataFdc& fdc = m_data.m_data_fdc;
    const int num_es = fdc.m_num_es;
    const int num_pact = fdc.m_num_pact;
    const int num_values = fdc.m_num_es_values;
    const auto es = static_cast<std::size_t>(num_es);
    // The sizes must match exactly. With 3 edge sensors, m_psg needs 9 values, m_sg2p 18, each of
    // m_t1, m_t2 and m_t3 6, and m_psg2fdc num_pact times 9.
    if (num_values != 3 * num_es || fdc.m_psg.size() != static_cast<std::size_t>(num_values) ||
        fdc.m_in_plane_compensation.size() != es || fdc.m_fdc_modes.size() != static_cast<std::size_t>(num_pact) ||
        fdc.m_sg2p.size() != es * 2 * es ||
        fdc.m_psg2fdc.size() != static_cast<std::size_t>(num_pact) * static_cast<std::size_t>(num_values) ||
        fdc.m_t1.size() != 2 * es || fdc.m_t2.size() != 2 * es || fdc.m_t3.size() != 2 * es) {
        KOP_THROW("FDC loop data not initialised for " + std::to_string(num_es) + " edge sensors");
    }

    // Conditioning, modulations and offsets change m_psg in place before both products, so the
    // matrices see the adjusted values.
    Condition();
    AddModulations();
    AddOffsets();

    const float* psg = fdc.m_psg.data();
    // m_sg2p is es rows by 2·es columns, applied to the shear and gap blocks, giving one in-plane
    // value per sensor.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, num_es, 2 * num_es, 1.0F, fdc.m_sg2p.data(), 2 * num_es, psg + es, 1,
                0.0F, fdc.m_in_plane_compensation.data(), 1);
    // m_psg2fdc maps all 3·es values to num_pact modes.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, num_pact, num_values, 1.0F, fdc.m_psg2fdc.data(), num_values, psg, 1,
                0.0F, fdc.m_fdc_modes.data(), 1);

    // The same timestamp goes to the published modes and to the recorder.
    m_data.m_modes_fdc.Write(fdc.m_fdc_modes, ts_out);
    m_data.m_in_plane_compensation.Set(fdc.m_in_plane_compensation);
    fdc.m_rec_modes_fdc.AddSample(ts_out, fdc.m_fdc_modes.data());
}

void ActivityFdc::Condition() {
    DataFdc& fdc = m_data.m_data_fdc;
    const std::size_t es = static_cast<std::size_t>(fdc.m_num_es);
    float* p = fdc.m_psg.data();
    float* s = p + es;
    float* g = s + es;
    const float* t1 = fdc.m_t1.data();
    const float* t2 = fdc.m_t2.data();
    const float* t3 = fdc.m_t3.data();
    // For sensor i: p = p + t1[2i]·s + t1[2i+1]·g, s = s + t2[2i]·p + t2[2i+1]·g, and g = g +
    // t3[2i]·p + t3[2i+1]·s.
    for (std::size_t i = 0; i < es; ++i) {
        // Each block is conditioned with the other two as they were read.
        const float pi = p[i];
        const float si = s[i];
        const float gi = g[i];
        p[i] = (t1[2 * i] * si + pi) + t1[2 * i + 1] * gi;
        s[i] = (t2[2 * i] * pi + si) + t2[2 * i + 1] * gi;
        g[i] = (t3[2 * i] * pi + gi) + t3[2 * i + 1] * si;
    }
}

void ActivityFdc::AddModulations() {
    DataFdc& fdc = m_data.m_data_fdc;
    fyrcore::Modulation* tables[3] = {&m_data.m_modulation_p_fdc, &m_data.m_modulation_s_fdc,
                                      &m_data.m_modulation_g_fdc};
    int numbers[3] = {0, 0, 0};
    const std::size_t es = static_cast<std::size_t>(fdc.m_num_es);
    // Each table adds its next row to its own block (p, s or g) over at most es values; a null row
    // adds nothing.
    for (int k = 0; k < 3; ++k) {
        const float* row = tables[k]->GetNextSample(numbers[k]);
        const int n = static_cast<int>(std::min(es, static_cast<std::size_t>(tables[k]->GetSampleSize())));
        if (row != nullptr) cblas_saxpy(n, 1.0F, row, 1, fdc.m_psg.data() + k * es, 1);
    }
    // Only the p table's sample number goes into the statistics.
    m_stats.sample_nr_mod = numbers[0];

    // Only tables that play together are expected in step; one started alone
    // is not an error, and no mismatch ever stops the loop.
    int first = -1;
    bool apart = false;
    for (int k = 0; k < 3; ++k) {
        if (!tables[k]->IsPlaying()) continue;
        if (first < 0) {
            first = numbers[k];
        } else if (numbers[k] != first) {
            apart = true;
        }
    }
    // The warning is given only when the tables fall out of step, not on every cycle they stay
    // apart. For example, p and s playing at samples 5 and 6 warn once, and a g that is not
    // playing is ignored.
    if (apart && !m_modulations_apart) {
        LOG4CPLUS_WARN(m_logger, "Modulations p, s, g play out of step (samples " << numbers[0] << ", " << numbers[1]
                                                                                  << ", " << numbers[2] << ").");
    }
    m_modulations_apart = apart;
}

// Each offset buffer is copied into m_offset and added to its block, over at most es values, or
// over the buffer's length if that is shorter.
void ActivityFdc::AddOffsets() {
    DataFdc& fdc = m_data.m_data_fdc;
    fyrcore::DoubleBuffer* buffers[3] = {&m_data.m_offset_p_fdc, &m_data.m_offset_s_fdc, &m_data.m_offset_g_fdc};
    const std::size_t es = static_cast<std::size_t>(fdc.m_num_es);
    for (int k = 0; k < 3; ++k) {
        buffers[k]->CopyTo(m_offset);
        const int n = static_cast<int>(std::min(es, m_offset.size()));
        cblas_saxpy(n, 1.0F, m_offset.data(), 1, fdc.m_psg.data() + k * es, 1);
    }
}

}  // namespace m1::fyrctr
