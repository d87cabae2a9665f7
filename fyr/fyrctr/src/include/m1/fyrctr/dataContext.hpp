#pragma once

#include "koprt/dbValue.hpp"
#include "koprt/doubleMap.hpp"
#include "quor/sildAsyncWriter.hpp"
#include "m1/fyrcore/doubleBuffer.hpp"
#include "m1/fyrcore/doubleMap.hpp"
#include "m1/fyrcore/feMeas.hpp"
#include "m1/fyrcore/lazyBuffer.hpp"
#include "m1/fyrcore/modulation.hpp"
#include "m1/fyrctr/config.hpp"
#include "m1/fyrctr/dataEdc.hpp"
#include "m1/fyrctr/dataFdc.hpp"
#include "m1/fyrctr/dataLut.hpp"
#include "m1/fyrctr/dataPdc.hpp"
#include "m1/fyrctr/sildInterface.hpp"
#include "m1/fyrctr/stats.hpp"
#include "m1/fyrctr/statsMailbox.hpp"
#include "quor/app/dataContext.hpp"
#include "ribbek/syncNotifier.hpp"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace m1::fyrctr {

// Owner of all controller state: the configuration and its mirror, the
// online-database writer, the loop data and every holder that the command
// actions and the loop threads share. Built before the configuration
// document is loaded, so its members see the defaults; sized for the segment
// count it was built with, which a document cannot change.
class DataContext : public quor::app::DataContext {
public:
    DataContext();
    ~DataContext() override;

    // Once at start-up, after the document is loaded: sizes and zeroes the
    // shared holders, then Load.
    void Init();
    // Reads the files the configuration names; stops at the first error.
    void Load();
    // The matrix files the loops read at their start are usable; throws
    // kop::Exception naming the first key and file that are not.
    void CheckLoopFiles() const;
    // Reloads the document (when one is named) and the files, then mirrors
    // the configuration.
    void ReloadConfig() override;
    Config& GetConfig() override { return m_config; }
    quor::app::SildInterface& GetSildInterface() override { return m_sild_interface; }
    // Mirrors the configuration and queues the initial monitoring values.
    void UpdateDb() override;

    // Loop statistics, from the loops' threads: no allocation, no waiting.
    void UpdateDbAsync(const StatsEdc& stats);
    void UpdateDbAsync(const StatsPdc& stats);
    void UpdateDbAsync(const StatsFdc& stats);
    void UpdateDbAsync(const StatsLut& stats);
    // Text forms, from the actions.
    template <class T>
    void UpdateDbAsync(const std::string& key, const std::vector<T>& values);
    void UpdateDbAsync(const std::string& key, const std::map<int, float>& values);
    // The target-variable inputs for the publisher; from the EDC loop's thread.
    void UpdateTargetVar(bool clipped, const std::vector<float>& shape_applied, const std::vector<float>& shape_error);

    // A dense num_pact vector from mode values.
    std::vector<float> ComputeExt2Modes(const std::map<int, float>& values) const;
    // EXT2MODES x values; values must hold num_pact elements.
    std::vector<float> ComputeExt2Modes(const std::vector<float>& values) const;

    // Write the positions into the offset vector and hand it to the buffers.
    // A position out of range changes nothing.
    void SetOffsetP(const std::map<int, float>& positions);
    void SetOffsetS(const std::map<int, float>& positions);
    void SetOffsetG(const std::map<int, float>& positions);
    void SetOffsetPact(const std::map<int, float>& positions);
    // Loads "offset-p", "offset-s", "offset-g" or "offset-pact" (1 x size)
    // into its value vector and every buffer of it, and queues its monitoring
    // key; a file that cannot be used changes nothing.
    void LoadOffsetFile(const std::string& id, const std::string& file);

    Config m_config;
    SildInterface m_sild_interface;
    kop::SildAsyncWriter m_sild_writer;
    DataEdc m_data_edc;
    DataPdc m_data_pdc;
    DataFdc m_data_fdc;
    DataLut m_data_lut;
    m1::ribbek::SyncNotifier m_sync_notifier;
    m1::fyrcore::DoubleMap m_fig_ref;
    std::atomic<double> m_last_setpoint{0.0};  // steady-clock seconds of the last SetFigRef
    std::vector<float> m_ext2modes;            // num_pact x num_pact, row-major
    m1::fyrcore::DoubleBuffer m_offset_pact_edc;
    m1::fyrcore::DoubleBuffer m_offset_pact_pdc;
    m1::fyrcore::DoubleBuffer m_offset_p_edc;
    m1::fyrcore::DoubleBuffer m_offset_p_fdc;
    m1::fyrcore::DoubleBuffer m_offset_s_fdc;
    m1::fyrcore::DoubleBuffer m_offset_g_fdc;
    // The offsets as the commands see them; each set together with its buffers.
    std::vector<float> m_offset_pact_values;
    std::vector<float> m_offset_p_values;
    std::vector<float> m_offset_s_values;
    std::vector<float> m_offset_g_values;
    m1::fyrcore::Modulation m_modulation_pact_edc;
    m1::fyrcore::Modulation m_modulation_p_edc;
    m1::fyrcore::Modulation m_modulation_p_fdc;
    m1::fyrcore::Modulation m_modulation_s_fdc;
    m1::fyrcore::Modulation m_modulation_g_fdc;
    m1::fyrcore::LazyBuffer m_modes_pdc;
    m1::fyrcore::LazyBuffer m_modes_fdc;
    m1::fyrcore::DoubleBuffer m_in_plane_compensation;
    m1::fyrcore::DoubleBuffer m_lut_corrections;
    // Taken by the publisher loop; filled from the mailbox below.
    kop::DoubleMap<kop::DbValue> m_target_var;
    m1::fyrcore::FeMeasEs m_sim_es_meas;
    m1::fyrcore::FeMeasPact m_sim_pact_meas;
    // Hands the loops' per-cycle values on to m_sild_writer and m_target_var.
    StatsMailbox m_stats_mailbox;

private:
    // One kind of offset: the value vector the commands see, the buffers the
    // loops read, its monitoring key.
    struct Offsets {
        std::vector<float>& values;
        std::vector<m1::fyrcore::DoubleBuffer*> buffers;
        const std::string& key;
    };
    Offsets GetOffsets(const std::string& id);
    void SetOffset(const std::map<int, float>& positions, Offsets offsets);
    // Loads the buffer from the file the key names, if any, and copies its
    // values into `values` when given.
    void LoadOffset(const std::string& key, m1::fyrcore::DoubleBuffer& buffer, std::vector<float>* values);
};

extern template void DataContext::UpdateDbAsync<float>(const std::string& key, const std::vector<float>& values);

}  // namespace m1::fyrctr
