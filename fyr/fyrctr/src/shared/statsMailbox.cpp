/*
 * Carries statistics, health and warnings from the loop threads to the database, so those threads
 * never write it themselves. The loops Post into one slot per kind. A thread started by the
 * constructor wakes every period, or at once on stop. Its Flush drains the slots into one DbValues
 * batch for the writer and sends the target-variable values to their own map, and then it writes
 * the warnings that are due. SetWaitedFor shares the health state with Flush under the flush
 * mutex. The warning list has its own mutex because loops add and remove entries while the thread
 * reads it.
 */
#include "m1/fyrctr/shared/statsMailbox.hpp"

#include "m1/fyrctr/config/constants.hpp"

#include "kop/configKeys.hpp"
#include "norvel/SHMMeas.hpp"

#include <log4cplus/loggingmacros.h>
#include <pthread.h>

#include <algorithm>
#include <sstream>
#include <type_traits>

namespace m1::fyrctr {

namespace {

// Reserved in each EDC slot, so copying a debug text up to this length needs no allocation.
constexpr std::size_t DEBUG_INFO_CAPACITY = 255;

// Example: 2,500,000 ns gives 0.0025 s.
double Seconds(std::chrono::nanoseconds duration) { return static_cast<double>(duration.count()) / 1000000000.0; }

// Fills the five fields the PDC and FDC statistics share, each under the key its caller passes, so
// one body serves both loops.
void AddPdcFields(const StatsPdc& stats, const std::string& cycle, const std::string& wait_meas,
                  const std::string& wait_sync, const std::string& sync_timeouts, const std::string& meas_timeouts,
                  StatsMailbox::DbValues& out) {
    out[cycle] = Seconds(stats.cycle_time);
    out[wait_meas] = Seconds(stats.wait_meas_time);
    out[wait_sync] = Seconds(stats.wait_sync_time);
    out[sync_timeouts] = stats.sync_timeouts;
    out[meas_timeouts] = stats.meas_timeouts;
}

}  // namespace

StatsMailbox::StatsMailbox(kop::SildAsyncWriter& writer, kop::DoubleMap<kop::DbValue>& target_var,
                           std::chrono::milliseconds period)
    : m_writer(writer), m_target_var(target_var), m_period(period) {
    // Capacity is reserved in the slot buffers up front, so later posts that copy into them can
    // reuse it.
    m_edc.PrepareBuffers([](StatsEdc& stats) { stats.debug_info.reserve(DEBUG_INFO_CAPACITY); });
    m_tv.PrepareBuffers([](TargetVar& tv) {
        tv.shape_applied.reserve(norvel::NORVEL_NUM_PACT);
        tv.shape_error.reserve(norvel::NORVEL_NUM_PACT);
    });
    // Started last, after every member the loop reads has been set up.
    m_thread = std::thread([this] { Loop(); });
}

StatsMailbox::~StatsMailbox() {
    {
        const std::lock_guard<std::mutex> lock(m_stop_mutex);
        // Set under the mutex the loop waits with, so the wake-up cannot slip in between the
        // loop's check of m_stop and its wait.
        m_stop = true;
    }
    m_wake.notify_all();
    // After the loop sees the stop it still runs one Flush and WriteWarnings, so values posted
    // before destruction are written.
    m_thread.join();
}

// A string copy-assignment reuses the reserved capacity of the debug text.
void StatsMailbox::Post(const StatsEdc& stats) {
    m_edc.Post([&](StatsEdc& slot) { slot = stats; });
}
void StatsMailbox::Post(const StatsPdc& stats) {
    m_pdc.Post([&](StatsPdc& slot) { slot = stats; });
}
void StatsMailbox::Post(const StatsFdc& stats) {
    m_fdc.Post([&](StatsFdc& slot) { slot = stats; });
}
void StatsMailbox::Post(const StatsLut& stats) {
    m_lut.Post([&](StatsLut& slot) { slot = stats; });
}

void StatsMailbox::PostTargetVar(bool clipped, double last_setpoint, const std::vector<float>& shape_applied,
                                 const std::vector<float>& shape_error) {
    // assign copies into the vectors whose capacity the constructor reserved, instead of replacing
    // them.
    m_tv.Post([&](TargetVar& slot) {
        slot.clipped = clipped;
        slot.last_setpoint = last_setpoint;
        slot.shape_applied.assign(shape_applied.begin(), shape_applied.end());
        slot.shape_error.assign(shape_error.begin(), shape_error.end());
    });
}

template <class T>
void StatsMailbox::Drain(LatestSlot<T>& slot, DbValues& out) {
    // Each key of the converted statistics overwrites any earlier entry in out. The EDC drain also
    // records the sample gap that AddHealth reports.
    slot.Take([&](const T& value) {
        for (auto& [key, entry] : ToDbValues(value)) out[key] = std::move(entry);
        if constexpr (std::is_same_v<T, StatsEdc>) m_gap = value.seconds_without_samples;
    });
}

// Example: a gap of 3 with waited-for text "sync" gives DEGRADED and "no edge-sensor samples for 3
// s; sync". A zero gap with empty text gives OK and an empty reason.
void StatsMailbox::AddHealth(DbValues& out) {
    // Written when it changes only: the state actions own these points
    // otherwise.
    if (m_gap == m_reported_gap && m_waited_for == m_reported_waited_for) return;
    m_reported_gap = m_gap;
    m_reported_waited_for = m_waited_for;
    std::string reason;
    if (m_gap > 0) reason = "no edge-sensor samples for " + std::to_string(m_gap) + " s";
    if (!m_waited_for.empty()) reason += (reason.empty() ? "" : "; ") + m_waited_for;
    out[kop::KEY_MON_TRS_HEALTH] = std::string(reason.empty() ? "OK" : "DEGRADED");
    out[kop::KEY_MON_TRS_REASON] = std::move(reason);
}

void StatsMailbox::Flush() {
    // Serialises with SetWaitedFor, which reads and writes the same health fields.
    const std::lock_guard<std::mutex> flush(m_flush_mutex);
    DbValues values;
    Drain(m_edc, values);
    Drain(m_pdc, values);
    Drain(m_fdc, values);
    Drain(m_lut, values);
    AddHealth(values);
    // When no statistics were posted and health is unchanged, the batch is empty and no write is
    // made.
    if (!values.empty()) m_writer.Set(values);

    TargetVar tv;
    // Copied, so that the slot keeps its vectors for the loop's next copy.
    if (!m_tv.Take([&](const TargetVar& posted) {
            tv.clipped = posted.clipped;
            tv.last_setpoint = posted.last_setpoint;
            tv.shape_applied = posted.shape_applied;
            tv.shape_error = posted.shape_error;
        })) {
        // Nothing taken from the slot, so the target-variable map is not written.
        return;
    }
    m_target_var.Set(DbValues{{KEY_MON_TARGET_VAR_CLIPPED, tv.clipped},
                              {KEY_MON_TARGET_VAR_LAST_SETPOINT, tv.last_setpoint},
                              {KEY_MON_TARGET_VAR_SHAPE_APPLIED, std::move(tv.shape_applied)},
                              {KEY_MON_TARGET_VAR_SHAPE_ERROR, std::move(tv.shape_error)}});
}

void StatsMailbox::AddWarning(kop::CountedWarning& warning, const log4cplus::Logger& logger, std::string text) {
    const std::lock_guard<std::mutex> lock(m_warnings_mutex);
    // Plain-text warnings always log at WARN, as the text followed by the count and the run total.
    m_warnings.push_back(Warning{&warning, logger, std::move(text), log4cplus::WARN_LOG_LEVEL, {}});
}

void StatsMailbox::AddWarning(kop::CountedWarning& warning, const log4cplus::Logger& logger,
                              log4cplus::LogLevel level, EventText text) {
    const std::lock_guard<std::mutex> lock(m_warnings_mutex);
    // The event form builds its own line from the warning's latest values and logs it at the given
    // level.
    m_warnings.push_back(Warning{&warning, logger, {}, level, std::move(text)});
}

void StatsMailbox::RemoveWarning(const kop::CountedWarning& warning) {
    const std::lock_guard<std::mutex> lock(m_warnings_mutex);
    // Must run before a registered warning is destroyed, because the list holds its address and
    // the thread dereferences it.
    std::erase_if(m_warnings, [&](const Warning& w) { return w.warning == &warning; });
}

void StatsMailbox::WriteWarnings(bool all) {
    const std::lock_guard<std::mutex> lock(m_warnings_mutex);
    const auto now = kop::CountedWarning::Clock::now();
    for (Warning& w : m_warnings) {
        // With all set, every pending count is taken; otherwise only the counts TakeDue reports as
        // due now.
        const std::uint64_t n = all ? w.warning->TakeAll() : w.warning->TakeDue(now);
        if (n == 0) continue;
        if (!w.event_text) {
            LOG4CPLUS_WARN(w.logger, w.text << n << " since the last report (" << w.warning->Total() << " in this run)");
            continue;
        }
        // Checked before formatting, so a disabled level costs no stream work.
        if (!w.logger.isEnabledFor(w.level)) continue;
        std::ostringstream line;
        w.event_text(line, w.warning->Latest());
        // Example: five events give the latest one's line followed by " (x5 since the last
        // report)".
        if (n > 1) line << " (x" << n << " since the last report)";
        w.logger.forcedLog(w.level, line.str(), __FILE__, __LINE__);
    }
}

void StatsMailbox::SetWaitedFor(std::string waited_for, bool watching) {
    const std::lock_guard<std::mutex> flush(m_flush_mutex);
    m_waited_for = std::move(waited_for);
    // No loop runs: the state actions own the health value, and the next run
    // starts from objects in order.
    if (!watching) m_reported_waited_for = m_waited_for;
    DbValues health;
    AddHealth(health);
    // Written straight away rather than at the next period.
    if (!health.empty()) m_writer.Set(health);
}

void StatsMailbox::Loop() {
    pthread_setname_np(pthread_self(), "StatsMailbox");
    std::unique_lock<std::mutex> lock(m_stop_mutex);
    while (!m_stop) {
        // Returns on the period or on stop. The stop mutex is released during Flush so the
        // destructor can take it meanwhile.
        m_wake.wait_for(lock, m_period, [this] { return m_stop; });
        lock.unlock();
        Flush();
        WriteWarnings(false);
        lock.lock();
    }
}

StatsMailbox::DbValues StatsMailbox::ToDbValues(const StatsEdc& stats) {
    // Durations go out in seconds; sample numbers are narrowed to 32-bit integers for the
    // database.
    return {{KEY_MON_EDC_CYCLE_TIME, Seconds(stats.cycle_time)},
            {KEY_MON_EDC_MAX_CYCLE_TIME, Seconds(stats.max_cycle_time)},
            {KEY_MON_EDC_MIN_CYCLE_TIME, Seconds(stats.min_cycle_time)},
            {KEY_MON_EDC_READ_MEAS_TIME, Seconds(stats.read_meas_time)},
            {KEY_MON_EDC_WORKERS_TIME, Seconds(stats.workers_time)},
            {KEY_MON_EDC_MAX_WORKERS_TIME, Seconds(stats.max_workers_time)},
            {KEY_MON_EDC_COMBINED_TIME, Seconds(stats.combine_time)},
            {KEY_MON_EDC_WRITE_TIME, Seconds(stats.write_time)},
            {KEY_MON_EDC_UPDATE_TIME, Seconds(stats.update_time)},
            {KEY_MON_EDC_WAIT_MEAS_TIME, Seconds(stats.wait_meas_time)},
            {KEY_MON_EDC_WAIT_SYNC_TIME, Seconds(stats.wait_sync_time)},
            {KEY_MON_EDC_SLOW_CYCLES, stats.slow_cycles},
            {KEY_MON_EDC_MISSED_SAMPLES, stats.missed_samples},
            {KEY_MON_EDC_MEAS_TIMEOUTS, stats.meas_timeouts},
            {KEY_MON_EDC_SYNC_TIMEOUTS, stats.sync_timeouts},
            {KEY_MON_EDC_SAMPLE_NR_MOD_PACT, static_cast<std::int32_t>(stats.sample_nr_mod_pact)},
            {KEY_MON_EDC_SAMPLE_NR_MOD_P, static_cast<std::int32_t>(stats.sample_nr_mod_p)},
            {KEY_MON_EDC_DEBUG_INFO, stats.debug_info}};
}

StatsMailbox::DbValues StatsMailbox::ToDbValues(const StatsPdc& stats) {
    DbValues out;
    AddPdcFields(stats, KEY_MON_PDC_CYCLE_TIME, KEY_MON_PDC_WAIT_MEAS_TIME, KEY_MON_PDC_WAIT_SYNC_TIME,
                 KEY_MON_PDC_SYNC_TIMEOUTS, KEY_MON_PDC_MEAS_TIMEOUTS, out);
    return out;
}

StatsMailbox::DbValues StatsMailbox::ToDbValues(const StatsFdc& stats) {
    DbValues out;
    AddPdcFields(stats, KEY_MON_FDC_CYCLE_TIME, KEY_MON_FDC_WAIT_MEAS_TIME, KEY_MON_FDC_WAIT_SYNC_TIME,
                 KEY_MON_FDC_SYNC_TIMEOUTS, KEY_MON_FDC_MEAS_TIMEOUTS, out);
    // FDC adds its modulation sample number to the shared fields.
    out[KEY_MON_FDC_SAMPLE_NR_MOD] = static_cast<std::int32_t>(stats.sample_nr_mod);
    return out;
}

StatsMailbox::DbValues StatsMailbox::ToDbValues(const StatsLut& stats) {
    return {{KEY_MON_LUT_CYCLE_TIME, Seconds(stats.cycle_time)}};
}

}  // namespace m1::fyrctr
