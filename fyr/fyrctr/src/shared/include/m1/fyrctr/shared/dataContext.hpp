#pragma once

#include "koprt/dbValue.hpp"
#include "koprt/doubleMap.hpp"
#include "quor/sildAsyncWriter.hpp"
#include "m1/fyrcore/doubleBuffer.hpp"
#include "m1/fyrcore/doubleMap.hpp"
#include "m1/fyrcore/feMeas.hpp"
#include "m1/fyrcore/lazyBuffer.hpp"
#include "m1/fyrcore/modulation.hpp"
#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/dataEdc.hpp"
#include "m1/fyrctr/shared/dataFdc.hpp"
#include "m1/fyrctr/shared/dataLut.hpp"
#include "m1/fyrctr/shared/dataPdc.hpp"
#include "m1/fyrctr/shared/objectWatch.hpp"
#include "m1/fyrctr/config/sildInterface.hpp"
#include "m1/fyrctr/shared/stats.hpp"
#include "m1/fyrctr/shared/statsMailbox.hpp"
#include "quor/app/dataContext.hpp"
#include "ribbek/syncNotifier.hpp"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace m1::fyrctr {

// Owner of all controller state: the configuration and its mirror, the
// online-database writer, the loop data and every holder that the command
// actions and the loop threads share, grouped by the thread that writes them.
// Built before the configuration document is loaded, so its members see the
// defaults; sized for the segment count it was built with, which a document
// cannot change. It has no lock of its own: each holder synchronises itself.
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
    // the configuration. A failure is kept (ReloadFailureForCommand) until a
    // reload succeeds: the configuration may then name files that were never
    // loaded.
    void ReloadConfig() override;
    Config& GetConfig() override { return m_owned.m_config; }
    quor::app::SildInterface& GetSildInterface() override { return m_owned.m_sild_interface; }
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
    // A position out of range, or an offset that would take the loops' sums
    // out of reach (see RequireInReach), changes nothing.
    void SetOffsetP(const std::map<int, float>& positions);
    void SetOffsetS(const std::map<int, float>& positions);
    void SetOffsetG(const std::map<int, float>& positions);
    void SetOffsetPact(const std::map<int, float>& positions);
    // Loads "offset-p", "offset-s", "offset-g" or "offset-pact" (1 x size)
    // into every buffer of it, from one read; the value vector and the
    // monitoring key stay. An empty name loads nothing; a file that cannot be
    // used changes nothing.
    void LoadOffsetFile(const std::string& id, const std::string& file);
    // The largest magnitude per position that the loops add beside the
    // offset or modulation `id`: the modulations played into an offset's
    // sums, or the offsets in force beside a modulation. Command side.
    std::vector<double> PeaksBeside(const std::string& id);

    // Accessors, one per holder and side. A holder that only the command side
    // uses is named for it (...ForCommand, or ...FromCommand where it only
    // writes). A holder that two sides use has one name, whoever calls it:
    // its group below says which side writes it, which reads it and how they
    // synchronise. All inline: a loop pays nothing per cycle for them.

    // Owned sub-objects, each with its own thread rules.
    const Config& GetConfig() const { return m_owned.m_config; }
    DataEdc& Edc() { return m_owned.m_data_edc; }
    const DataEdc& Edc() const { return m_owned.m_data_edc; }
    DataPdc& Pdc() { return m_owned.m_data_pdc; }
    const DataPdc& Pdc() const { return m_owned.m_data_pdc; }
    DataFdc& Fdc() { return m_owned.m_data_fdc; }
    const DataFdc& Fdc() const { return m_owned.m_data_fdc; }
    DataLut& Lut() { return m_owned.m_data_lut; }
    const DataLut& Lut() const { return m_owned.m_data_lut; }
    m1::ribbek::SyncNotifier& SyncNotifier() { return m_owned.m_sync_notifier; }
    m1::fyrcore::FeMeasEs& SimEsMeas() { return m_owned.m_sim_es_meas; }
    m1::fyrcore::FeMeasPact& SimPactMeas() { return m_owned.m_sim_pact_meas; }

    // Command state that never leaves the command thread.
    const std::vector<float>& Ext2ModesForCommand() const { return m_command.m_ext2modes; }
    const std::string& ReloadFailureForCommand() const { return m_command.m_reload_failure; }
    const std::vector<float>& OffsetPactValuesForCommand() const { return m_command.m_offset_pact_values; }
    const std::vector<float>& OffsetPValuesForCommand() const { return m_command.m_offset_p_values; }
    const std::vector<float>& OffsetSValuesForCommand() const { return m_command.m_offset_s_values; }
    const std::vector<float>& OffsetGValuesForCommand() const { return m_command.m_offset_g_values; }
    // The time of the last SetFigRef, an atomic: written by the command
    // thread; the barrier EDC loop reads it every cycle for the target
    // variable, and any thread may read it here.
    void SetLastSetpointFromCommand(double seconds) { m_command.m_last_setpoint.store(seconds); }
    double LastSetpoint() const { return m_command.m_last_setpoint.load(); }

    // Command state the loops read: the commands write each holder, the loop
    // its name ends with (the figure reference: the EDC loop) reads it every
    // cycle.
    m1::fyrcore::DoubleMap& FigRef() { return m_command.m_fig_ref; }
    m1::fyrcore::DoubleBuffer& OffsetPactEdc() { return m_command.m_offset_pact_edc; }
    m1::fyrcore::DoubleBuffer& OffsetPEdc() { return m_command.m_offset_p_edc; }
    m1::fyrcore::DoubleBuffer& OffsetPactPdc() { return m_command.m_offset_pact_pdc; }
    m1::fyrcore::DoubleBuffer& OffsetPFdc() { return m_command.m_offset_p_fdc; }
    m1::fyrcore::DoubleBuffer& OffsetSFdc() { return m_command.m_offset_s_fdc; }
    m1::fyrcore::DoubleBuffer& OffsetGFdc() { return m_command.m_offset_g_fdc; }
    m1::fyrcore::Modulation& ModulationPactEdc() { return m_command.m_modulation_pact_edc; }
    m1::fyrcore::Modulation& ModulationPEdc() { return m_command.m_modulation_p_edc; }
    m1::fyrcore::Modulation& ModulationPFdc() { return m_command.m_modulation_p_fdc; }
    m1::fyrcore::Modulation& ModulationSFdc() { return m_command.m_modulation_s_fdc; }
    m1::fyrcore::Modulation& ModulationGFdc() { return m_command.m_modulation_g_fdc; }

    // Loop state: the PDC loop writes its modes, the FDC loop its modes and
    // the in-plane compensation, the LUT loop its corrections; the EDC loop
    // reads them. Every loop posts to the mailbox; the publisher and the
    // monitoring actions hand on what waits in it. The EDC, PDC and FDC loops
    // register the shared-memory objects they use with the watch while a run
    // is on.
    m1::fyrcore::LazyBuffer& ModesPdc() { return m_loop.m_modes_pdc; }
    m1::fyrcore::LazyBuffer& ModesFdc() { return m_loop.m_modes_fdc; }
    m1::fyrcore::DoubleBuffer& InPlaneCompensation() { return m_loop.m_in_plane_compensation; }
    m1::fyrcore::DoubleBuffer& LutCorrections() { return m_loop.m_lut_corrections; }
    StatsMailbox& Mailbox() { return m_loop.m_stats_mailbox; }
    ObjectWatch& Watch() { return m_loop.m_object_watch; }

    // Monitoring: the target-variable entries are put by the mailbox's
    // thread and taken by the publisher.
    kop::SildAsyncWriter& SildWriter() { return m_monitoring.m_sild_writer; }
    kop::DoubleMap<kop::DbValue>& TargetVar() { return m_monitoring.m_target_var; }

private:
    // Sub-objects that keep their own thread rules (see their classes): the
    // configuration, written by the command thread while no loop runs and read
    // by a loop when its run starts; the configuration mirror; the loop data,
    // each written by its loop (and its workers) during a run and by the
    // command thread between runs; the notifier, triggered by the
    // synchronisation receiver and waited on by the loops; the replayed
    // measurements, loaded by commands and stepped through by the loops.
    struct Owned {
        Owned();
        Config m_config;
        SildInterface m_sild_interface;
        DataEdc m_data_edc;
        DataPdc m_data_pdc;
        DataFdc m_data_fdc;
        DataLut m_data_lut;
        m1::ribbek::SyncNotifier m_sync_notifier;
        m1::fyrcore::FeMeasEs m_sim_es_meas;
        m1::fyrcore::FeMeasPact m_sim_pact_meas;
    };

    // Written by whoever reports (the command thread, the monitoring actions,
    // the publisher, the mailbox thread); the writer's own thread writes the
    // online database. The target-variable entries are put by the mailbox
    // thread and taken by the publisher. No loop touches either directly.
    struct Monitoring {
        explicit Monitoring(const Config& config);
        kop::SildAsyncWriter m_sild_writer;
        // Taken by the publisher loop; filled from the mailbox.
        kop::DoubleMap<kop::DbValue> m_target_var;
    };

    // Written by the command thread: the actions, and Init, Load and
    // ReloadConfig while no loop runs. The loops read the figure reference,
    // the offset buffers and the modulations once per cycle through each
    // holder's own protocol (short lock or atomics, no allocation); a loop
    // writes only the figure reference's updated flag and a modulation's
    // playing row. The setpoint time is read by the EDC loop for the
    // publisher. EXT2MODES and the value vectors never leave the command
    // thread.
    struct Command {
        explicit Command(const Config& config);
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
        // Why the last ReloadConfig failed; empty once one succeeded.
        std::string m_reload_failure;
    };

    // Written by one loop thread each, once per cycle and in real time: the
    // PDC and FDC modes, read by the EDC loop with a try-lock that leaves
    // their new-data flags set (the barrier EDC loop clears them when a run
    // starts); the FDC loop's in-plane compensation and the LUT
    // loop's corrections, read by the barrier EDC variant; the statistics and
    // target-variable inputs every loop posts without waiting, which the
    // mailbox's thread (or a Flush by the publisher or the monitoring
    // actions) hands on to the monitoring group. The shared-memory watch
    // looks at the running loops' objects from its own thread and hands what
    // it waits for to the mailbox, which it must not outlive.
    struct Loop {
        Loop(const Config& config, Monitoring& monitoring);
        m1::fyrcore::LazyBuffer m_modes_pdc;
        m1::fyrcore::LazyBuffer m_modes_fdc;
        m1::fyrcore::DoubleBuffer m_in_plane_compensation;
        m1::fyrcore::DoubleBuffer m_lut_corrections;
        StatsMailbox m_stats_mailbox;
        ObjectWatch m_object_watch;
    };

    // One kind of offset: the value vector the commands see, the buffers the
    // loops read, its monitoring key.
    struct Offsets {
        std::vector<float>& values;
        std::vector<m1::fyrcore::DoubleBuffer*> buffers;
        const std::string& key;
    };
    Offsets GetOffsets(const std::string& id);
    void SetOffset(const std::string& id, const std::map<int, float>& positions);
    // Loads the buffer from the file the key names, if any, and copies its
    // values into `values` when given.
    void LoadOffset(const std::string& key, m1::fyrcore::DoubleBuffer& buffer, std::vector<float>* values);

    // Declared in this order: each group's holders are built before the next
    // group refers to them, and outlive it.
    Owned m_owned;
    Monitoring m_monitoring;
    Command m_command;
    Loop m_loop;
};

extern template void DataContext::UpdateDbAsync<float>(const std::string& key, const std::vector<float>& values);

}  // namespace m1::fyrctr
