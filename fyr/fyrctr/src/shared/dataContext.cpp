/*
 * Builds and loads the controller's shared data, grouped as Owned (configuration, loop data,
 * simulated measurements, database mirror), Monitoring (the SILD writer), Command (offsets,
 * modulations, EXT2MODES) and Loop (hand-over buffers and the stats mailbox). Init sizes the
 * command and loop buffers, fills them with zeros and then calls Load, which replaces whatever the
 * configuration names a file for; ReloadConfig rereads the document and repeats Load. Offset
 * changes from commands go through GetOffsets, are checked against the peaks PeaksBeside gathers,
 * and are written to every double buffer that shares that offset.
 */
#include "m1/fyrctr/shared/dataContext.hpp"

#include "kop/configKeys.hpp"
#include "tavbase/exceptionBuilder.hpp"
#include "kop/logger.hpp"
#include "m1/fyrcore/largeBuffer.hpp"
#include "m1/fyrcore/utils.hpp"
#include "m1/fyrctr/shared/dbText.hpp"
#include "m1/fyrctr/shared/loopData.hpp"
#include "m1/fyrctr/shared/referenceReach.hpp"

#include <cblas.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <span>
#include <mutex>

namespace m1::fyrctr {

namespace {

// How often the loops' per-cycle values are handed on; well below the
// writer's and the publisher's periods.
constexpr std::chrono::milliseconds MAILBOX_PERIOD{50};

// Read while the configuration holds its defaults: the document never
// changes the writer.
std::chrono::seconds SildTimeout(const Config& config) {
    return std::chrono::seconds(config.GetParam<int>(kop::KEY_CONFIG_SILD_CONN_TIMEOUT));
}

// The writer's asynchronous period in milliseconds, read once like the timeout.
std::chrono::milliseconds SildPeriod(const Config& config) {
    return std::chrono::milliseconds(config.GetParam<int>(kop::KEY_CONFIG_SILD_ASYNC_PERIOD));
}

}  // namespace

// Each loop data object keeps m_config, which must be constructed before them.
DataContext::Owned::Owned()
    : m_sild_interface(""),
      m_data_edc(m_config),
      m_data_pdc(m_config),
      m_data_fdc(m_config),
      m_data_lut(m_config) {}

DataContext::Monitoring::Monitoring(const Config& config)
    : m_sild_writer(SildTimeout(config), SildPeriod(config)) {}

// PACT buffers are sized by m_num_pact and P, S and G ones by m_num_es. One offset has a separate
// buffer per loop (EDC and PDC or FDC), which SetOffset and LoadOffsetFile fill together.
DataContext::Command::Command(const Config& config)
    : m_fig_ref(ID_FIG_REF),
      m_offset_pact_edc(ID_OFFSET_PACT, config.m_num_pact),
      m_offset_pact_pdc(ID_OFFSET_PACT, config.m_num_pact),
      m_offset_p_edc(ID_OFFSET_P, config.m_num_es),
      m_offset_p_fdc(ID_OFFSET_P, config.m_num_es),
      m_offset_s_fdc(ID_OFFSET_S, config.m_num_es),
      m_offset_g_fdc(ID_OFFSET_G, config.m_num_es),
      m_modulation_pact_edc(ID_MODULATION_PACT, config.m_num_pact, 0.0F),
      m_modulation_p_edc(ID_MODULATION_P, config.m_num_es, 0.0F),
      m_modulation_p_fdc(ID_MODULATION_P, config.m_num_es, 0.0F),
      m_modulation_s_fdc(ID_MODULATION_S, config.m_num_es, 0.0F),
      m_modulation_g_fdc(ID_MODULATION_G, config.m_num_es, 0.0F) {}

// The mailbox hands the loops' posts to the SILD writer and to m_target_var, on the MAILBOX_PERIOD
// pace; m_object_watch is tied to that mailbox.
DataContext::Loop::Loop(const Config& config, Monitoring& monitoring)
    : m_modes_pdc(ID_MODES_PDC, config.m_num_pact),
      m_modes_fdc(ID_MODES_FDC, config.m_num_pact),
      m_in_plane_compensation(ID_IN_PLANE_COMPENSATION, config.m_num_es),
      m_lut_corrections(ID_LUT_CORRECTIONS, config.m_num_pact),
      m_stats_mailbox(monitoring.m_sild_writer, monitoring.m_target_var, MAILBOX_PERIOD),
      m_object_watch(m_stats_mailbox) {}

// Monitoring, Command and Loop are all given m_owned's configuration, and Loop also gets
// m_monitoring, so both must already be constructed here.
DataContext::DataContext()
    : m_monitoring(m_owned.m_config),
      m_command(m_owned.m_config),
      m_loop(m_owned.m_config, m_monitoring) {
    M1_LOG_ENTRY(GetLogger());
    // The configuration mirror is written again after an outage as well.
    m_owned.m_sild_interface.SetKeeper(&m_monitoring.m_sild_writer);
}

DataContext::~DataContext() { M1_LOG_ENTRY(GetLogger()); }

// The order matters: the loop data is created, then every command and loop buffer is set to zeros
// of the current counts, and Load comes last, so a key with no file leaves its zeros in place.
void DataContext::Init() {
    M1_LOG_ENTRY(GetLogger());
    const Config& config = m_owned.m_config;
    const int num_pact = config.m_num_pact;
    const int num_es = config.m_num_es;

    m_owned.m_data_edc.Create();
    m_owned.m_data_pdc.Create();
    m_owned.m_data_fdc.Create();

    // Zero figure reference, one value per PACT.
    m_command.m_fig_ref.Set(std::vector<float>(static_cast<std::size_t>(num_pact), 0.0F));
    m_command.m_last_setpoint.store(0.0);

    // Read by commands only: huge pages for it made the EDC loop's input step
    // 20-40 us slower (bench/edc_loop, real-time placement).
    m1::fyrcore::AssignIdentity(m_command.m_ext2modes, num_pact, num_pact, false);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized EXT2MODES to identity");

    // The _values vectors are the command side's copies of each offset, which SetOffset edits and
    // UpdateDb publishes; the buffers receive the same zeros.
    m_command.m_offset_pact_values.assign(static_cast<std::size_t>(num_pact), 0.0F);
    m_command.m_offset_pact_edc.Set(m_command.m_offset_pact_values);
    m_command.m_offset_pact_pdc.Set(m_command.m_offset_pact_values);
    m_command.m_offset_p_values.assign(static_cast<std::size_t>(num_es), 0.0F);
    m_command.m_offset_p_edc.Set(m_command.m_offset_p_values);
    m_command.m_offset_p_fdc.Set(m_command.m_offset_p_values);
    m_command.m_offset_s_values.assign(static_cast<std::size_t>(num_es), 0.0F);
    m_command.m_offset_s_fdc.Set(m_command.m_offset_s_values);
    m_command.m_offset_g_values.assign(static_cast<std::size_t>(num_es), 0.0F);
    m_command.m_offset_g_fdc.Set(m_command.m_offset_g_values);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized Offsets to 0.0");

    // Hand-over buffers between activities, sized like the offsets of the same kind.
    m_loop.m_modes_pdc.Init(num_pact);
    m_loop.m_modes_fdc.Init(num_pact);
    m_loop.m_in_plane_compensation.Init(num_es);
    m_loop.m_lut_corrections.Init(num_pact);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized data shared between activities");

    // Set before Load, which may replace them with samples read from a file.
    m_owned.m_sim_es_meas.SetDefaultSample(1.0F);
    m_owned.m_sim_pact_meas.SetDefaultSample(1.0F);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized simulated measurements");

    Load();
}

// Every step is skipped when its file key is empty, so Load run again keeps what an earlier run
// loaded for that key.
void DataContext::Load() {
    M1_LOG_ENTRY(GetLogger());
    Config& config = m_owned.m_config;

    m1::fyrcore::FeMeasEs& es = m_owned.m_sim_es_meas;
    const std::string es_file = config.GetParam<std::string>(KEY_CFG_ES_MEAS_FILENAME);
    // With an empty name, the samples and the loopback flag both stay as they were.
    if (!es_file.empty()) {
        es.Load(es_file);
        es.m_loopback.store(config.GetParam<int>(KEY_CFG_ES_MEAS_LOOPBACK) != 0);
        LOG4CPLUS_DEBUG(GetLogger(), "Loaded ES meas. with " << es.Size() << " samples from file " << es_file);
    }
    m1::fyrcore::FeMeasPact& pact = m_owned.m_sim_pact_meas;
    const std::string pact_file = config.GetParam<std::string>(KEY_CFG_PACT_MEAS_FILENAME);
    if (!pact_file.empty()) {
        pact.Load(pact_file);
        pact.m_loopback.store(config.GetParam<int>(KEY_CFG_PACT_MEAS_LOOPBACK) != 0);
        LOG4CPLUS_DEBUG(GetLogger(), "Loaded PACT meas. with " << pact.Size() << " samples from file " << pact_file);
    }

    // A document cannot give another count (its load refuses it); a value
    // set in code can.
    const int segments = config.GetParam<int>(KEY_CFG_SEGMENTS_NUM);
    Config::RequireBuiltSegmentCount(segments);
    // The counts derive from the segment count: 2 segments give 12 ES, 36 ES values and 6 PACT.
    config.m_num_es = 6 * segments;
    config.m_num_es_values = 18 * segments;
    config.m_num_pact = 3 * segments;
    config.SetParam<int>(KEY_CFG_SEGMENTS_NUM, config.m_num_segments);

    // Into a temporary: a file of the wrong size leaves the matrix in use.
    std::vector<float> ext2modes;
    // The expected shape is num_pact x num_pact.
    int rows = config.m_num_pact;
    int cols = config.m_num_pact;
    m1::fyrcore::LoadMatrix<float>(config.GetParam<std::string>(KEY_CFG_EXT2MODES), ID_MAT_EXT2MODES, rows, cols,
                                   ext2modes, m1::fyrcore::FileFormat::FITS_BINTABLE);
    if (!ext2modes.empty()) {
        // The swap comes after the check, so the matrix in use is replaced only by one that has
        // passed it.
        m1::fyrcore::RequireFinite(ext2modes, ID_MAT_EXT2MODES, cols);
        m_command.m_ext2modes.swap(ext2modes);
    }

    // The PDC and FDC copies of PACT and P pass nullptr, so the mirrors follow the EDC file. If
    // the two files differ, UpdateDb shows the EDC values. S and G are FDC-only and fill their
    // mirrors.
    LoadOffset(KEY_CFG_EDC_OFFSET_PACT, m_command.m_offset_pact_edc, &m_command.m_offset_pact_values);
    LoadOffset(KEY_CFG_PDC_OFFSET_PACT, m_command.m_offset_pact_pdc, nullptr);
    LoadOffset(KEY_CFG_EDC_OFFSET_P, m_command.m_offset_p_edc, &m_command.m_offset_p_values);
    LoadOffset(KEY_CFG_FDC_OFFSET_P, m_command.m_offset_p_fdc, nullptr);
    LoadOffset(KEY_CFG_FDC_OFFSET_S, m_command.m_offset_s_fdc, &m_command.m_offset_s_values);
    LoadOffset(KEY_CFG_FDC_OFFSET_G, m_command.m_offset_g_fdc, &m_command.m_offset_g_values);
}

void DataContext::CheckLoopFiles() const {
    m_owned.m_data_edc.CheckFiles();
    m_owned.m_data_pdc.CheckFiles();
    m_owned.m_data_fdc.CheckFiles();
}

// The buffer is loaded first, and the mirror, when one is given, is copied back from it; an empty
// key changes neither.
void DataContext::LoadOffset(const std::string& key, m1::fyrcore::DoubleBuffer& buffer, std::vector<float>* values) {
    const std::string file = m_owned.m_config.GetParam<std::string>(key);
    if (file.empty()) return;
    buffer.Load(file);
    if (values != nullptr) buffer.CopyTo(*values);
}

// Steps before a failing one are not undone, for example measurement files read before a later
// part of Load throws. The failure text stays in m_reload_failure until a complete reload
// succeeds.
void DataContext::ReloadConfig() {
    M1_LOG_ENTRY(GetLogger());
    try {
        m_owned.m_config.LoadConfig(m_owned.m_config.GetParam<std::string>(kop::KEY_CONFIG_FILENAME));
        Load();
        m_owned.m_sild_interface.SetConfig(m_owned.m_config);
    } catch (const std::exception& e) {
        m_command.m_reload_failure = e.what();
        throw;
    }
    m_command.m_reload_failure.clear();
}

// Seeds the database: the configuration mirror, empty statistics for each loop, the four offset
// mirrors, zero reference modes and a zero, unclipped target variable. The closing Flush hands the
// mailbox's posts on at once instead of waiting for its period.
void DataContext::UpdateDb() {
    M1_LOG_ENTRY(GetLogger());
    m_owned.m_sild_interface.SetConfig(m_owned.m_config);

    UpdateDbAsync(StatsEdc{});
    UpdateDbAsync(StatsPdc{});
    UpdateDbAsync(StatsFdc{});
    UpdateDbAsync(StatsLut{});

    UpdateDbAsync<float>(KEY_MON_OFFSET_PACT, m_command.m_offset_pact_values);
    UpdateDbAsync<float>(KEY_MON_OFFSET_P, m_command.m_offset_p_values);
    UpdateDbAsync<float>(KEY_MON_OFFSET_S, m_command.m_offset_s_values);
    UpdateDbAsync<float>(KEY_MON_OFFSET_G, m_command.m_offset_g_values);

    // Sized by m_num_pact, so it fits both reference keys and both target-variable shapes.
    const std::vector<float> zeros(static_cast<std::size_t>(m_owned.m_config.m_num_pact), 0.0F);
    UpdateDbAsync<float>(KEY_MON_REF_MODES, zeros);
    UpdateDbAsync<float>(KEY_MON_REF_EXT_MODES, zeros);
    UpdateTargetVar(false, zeros, zeros);
    m_loop.m_stats_mailbox.Flush();
}

// Statistics go through the mailbox. The vector and map overloads below write straight to the SILD
// writer.
void DataContext::UpdateDbAsync(const StatsEdc& stats) { m_loop.m_stats_mailbox.Post(stats); }
void DataContext::UpdateDbAsync(const StatsPdc& stats) { m_loop.m_stats_mailbox.Post(stats); }
void DataContext::UpdateDbAsync(const StatsFdc& stats) { m_loop.m_stats_mailbox.Post(stats); }
void DataContext::UpdateDbAsync(const StatsLut& stats) { m_loop.m_stats_mailbox.Post(stats); }

template <class T>
void DataContext::UpdateDbAsync(const std::string& key, const std::vector<T>& values) {
    LOG4CPLUS_DEBUG(GetLogger(), "Writing to SILD key: " << key);
    m_monitoring.m_sild_writer.Set({{key, VectorToDbText(values)}});
}

// Only float is instantiated, so any other T fails to link.
template void DataContext::UpdateDbAsync<float>(const std::string& key, const std::vector<float>& values);

void DataContext::UpdateDbAsync(const std::string& key, const std::map<int, float>& values) {
    LOG4CPLUS_DEBUG(GetLogger(), "Writing to SILD key: " << key);
    m_monitoring.m_sild_writer.Set({{key, MapToDbText(values)}});
}

// The last setpoint is read from its atomic when the entry is posted, not when it is flushed.
void DataContext::UpdateTargetVar(bool clipped, const std::vector<float>& shape_applied,
                                  const std::vector<float>& shape_error) {
    m_loop.m_stats_mailbox.PostTargetVar(clipped, m_command.m_last_setpoint.load(), shape_applied, shape_error);
}

// Sparse form: modes missing from the map stay 0. Any index outside [0, num_pact) throws before a
// result is returned. With num_pact 6, {2: 0.5} gives {0, 0, 0.5, 0, 0, 0}.
std::vector<float> DataContext::ComputeExt2Modes(const std::map<int, float>& values) const {
    const int num_pact = m_owned.m_config.m_num_pact;
    std::vector<float> dense(static_cast<std::size_t>(num_pact), 0.0F);
    for (const auto& [mode, value] : values) {
        if (mode < 0 || mode >= num_pact) {
            KOP_THROW("Mode index: " + std::to_string(mode) + " out of range [0.." + std::to_string(num_pact - 1) +
                      "].");
        }
        dense[static_cast<std::size_t>(mode)] = value;
    }
    return dense;
}

// modes = EXT2MODES * values, with the matrix row-major, num_pact x num_pact. With the identity
// that Init assigns, the values come back unchanged.
std::vector<float> DataContext::ComputeExt2Modes(const std::vector<float>& values) const {
    const int num_pact = m_owned.m_config.m_num_pact;
    if (values.size() != static_cast<std::size_t>(num_pact)) {
        const std::string message = "External ref. has " + std::to_string(values.size()) +
                                    " elements while it should have " + std::to_string(num_pact);
        LOG4CPLUS_ERROR(GetLogger(), message);
        KOP_THROW(message);
    }
    const std::vector<float>& ext2modes = m_command.m_ext2modes;
    // Checked here so sgemv never reads outside the matrix, whatever Load last swapped in.
    if (ext2modes.size() != static_cast<std::size_t>(num_pact) * static_cast<std::size_t>(num_pact)) {
        KOP_THROW(ID_MAT_EXT2MODES + " holds " + std::to_string(ext2modes.size()) + " elements, expecting " +
                  std::to_string(num_pact) + " x " + std::to_string(num_pact));
    }
    std::vector<float> modes(static_cast<std::size_t>(num_pact), 0.0F);
    cblas_sgemv(CblasRowMajor, CblasNoTrans, num_pact, num_pact, 1.0F, ext2modes.data(), num_pact, values.data(), 1,
                0.0F, modes.data(), 1);
    return modes;
}

// P is shared by the EDC and FDC buffers, and PACT by the EDC and PDC ones; S and G have only FDC.
// Each result lists at least one buffer. An unknown id throws.
DataContext::Offsets DataContext::GetOffsets(const std::string& id) {
    Command& c = m_command;
    if (id == ID_OFFSET_P) return {c.m_offset_p_values, {&c.m_offset_p_edc, &c.m_offset_p_fdc}, KEY_MON_OFFSET_P};
    if (id == ID_OFFSET_S) return {c.m_offset_s_values, {&c.m_offset_s_fdc}, KEY_MON_OFFSET_S};
    if (id == ID_OFFSET_G) return {c.m_offset_g_values, {&c.m_offset_g_fdc}, KEY_MON_OFFSET_G};
    if (id == ID_OFFSET_PACT) {
        return {c.m_offset_pact_values, {&c.m_offset_pact_edc, &c.m_offset_pact_pdc}, KEY_MON_OFFSET_PACT};
    }
    KOP_THROW("Unknown offset type: " + id);
}

// For an offset id, it gathers the peaks of the samples held by the modulations of that kind. For
// a modulation id, it gathers the peaks of the offsets in force, read back from their buffers. Any
// other id gives an empty list.
std::vector<double> DataContext::PeaksBeside(const std::string& id) {
    Command& c = m_command;
    const auto played = [](std::initializer_list<const m1::fyrcore::Modulation*> modulations) {
        std::vector<double> peaks;
        for (const m1::fyrcore::Modulation* modulation : modulations) {
            const auto size = static_cast<std::size_t>(modulation->GetSampleSize());
            // A negative sample count counts as 0, so rows * size values are taken from the start
            // of the samples.
            const auto rows = static_cast<std::size_t>(std::max(0, modulation->GetNumSamples()));
            AddPeaks(std::span<const float>(modulation->GetSamples()).first(rows * size), size, peaks);
        }
        return peaks;
    };
    if (id == ID_OFFSET_P) return played({&c.m_modulation_p_edc, &c.m_modulation_p_fdc});
    if (id == ID_OFFSET_S) return played({&c.m_modulation_s_fdc});
    if (id == ID_OFFSET_G) return played({&c.m_modulation_g_fdc});
    if (id == ID_OFFSET_PACT) return played({&c.m_modulation_pact_edc});
    const auto in_force = [this](const std::string& offset_id) {
        std::vector<double> peaks;
        for (m1::fyrcore::DoubleBuffer* buffer : GetOffsets(offset_id).buffers) {
            std::vector<float> values;
            buffer->CopyTo(values);
            AddPeaks(values, static_cast<std::size_t>(buffer->Size()), peaks);
        }
        return peaks;
    };
    if (id == ID_MODULATION_P) return in_force(ID_OFFSET_P);
    if (id == ID_MODULATION_S) return in_force(ID_OFFSET_S);
    if (id == ID_MODULATION_G) return in_force(ID_OFFSET_G);
    if (id == ID_MODULATION_PACT) return in_force(ID_OFFSET_PACT);
    return {};
}

// Edits a copy of the mirror. The mirror and buffers change only after every position has passed
// the range check and RequireInReach has run. For PACT with 6 values, {5: 0.1} passes, while {6:
// 0.1} throws "Position 6 is out of range [0..5]".
void DataContext::SetOffset(const std::string& id, const std::map<int, float>& positions) {
    M1_LOG_ENTRY(GetLogger());
    Offsets offsets = GetOffsets(id);
    std::vector<float> values = offsets.values;
    const int n = static_cast<int>(values.size());
    // All positions are checked before any is written.
    for (const auto& [position, value] : positions) {
        if (position < 0 || position >= n) {
            const std::string message = "Position " + std::to_string(position) + " is out of range [0.." +
                                        std::to_string(n - 1) + "]";
            LOG4CPLUS_ERROR(GetLogger(), message);
            KOP_THROW(message);
        }
        values[static_cast<std::size_t>(position)] = value;
    }
    RequireInReach(values, values.size(), PeaksBeside(id),
                   [](std::size_t i) { return "Offset index " + std::to_string(i); });
    offsets.values.swap(values);
    for (m1::fyrcore::DoubleBuffer* buffer : offsets.buffers) buffer->Set(offsets.values);
}

void DataContext::SetOffsetP(const std::map<int, float>& positions) { SetOffset(ID_OFFSET_P, positions); }
void DataContext::SetOffsetS(const std::map<int, float>& positions) { SetOffset(ID_OFFSET_S, positions); }
void DataContext::SetOffsetG(const std::map<int, float>& positions) { SetOffset(ID_OFFSET_G, positions); }
void DataContext::SetOffsetPact(const std::map<int, float>& positions) { SetOffset(ID_OFFSET_PACT, positions); }

// The expected shape is one row as wide as the first buffer. The mirror in offsets.values is left
// as it was; only the buffers receive the file.
void DataContext::LoadOffsetFile(const std::string& id, const std::string& file) {
    M1_LOG_ENTRY(GetLogger());
    const Offsets offsets = GetOffsets(id);
    int rows = 1;
    int cols = offsets.buffers.front()->Size();
    std::vector<float> values;
    m1::fyrcore::LoadMatrix<float>(file, id, rows, cols, values, m1::fyrcore::FileFormat::FITS_BINTABLE);
    // An empty name loads nothing: the buffers keep what the loops read.
    if (values.empty()) return;
    m1::fyrcore::RequireFinite(values, id + " (" + file + ")");
    RequireInReach(values, values.size(), PeaksBeside(id),
                   [&](std::size_t i) { return id + " (" + file + "): index " + std::to_string(i); });
    // One read for every copy: the values checked are the values used.
    for (m1::fyrcore::DoubleBuffer* buffer : offsets.buffers) buffer->Set(values);
}

}  // namespace m1::fyrctr
