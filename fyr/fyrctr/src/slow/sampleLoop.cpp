/*
 * Runs one periodic sampling loop on its own thread and is instantiated for two measurement types,
 * each with its own statistics type. Each cycle optionally waits for a synchronisation
 * notification, then takes a record from shared memory or from the replay, lets the derived loop
 * check it and compute on it, and publishes the statistics. Begin rereads the period, the
 * sync-driven flag and the replay flag, and restarts the source before the cycles run; End writes
 * out the warnings and logs the statistics. The timeout and zero-stamp counters are registered in
 * the shared mailbox at construction and removed in the destructor.
 */
#include "m1/fyrctr/slow/sampleLoop.hpp"

#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/config/logger.hpp"
#include "m1/fyrctr/shared/stats.hpp"

#include "tavbase/exceptionBuilder.hpp"
#include "kop/logger.hpp"
#include "quor/app/application.hpp"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <sstream>

namespace m1::fyrctr {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// The frame's thread gets the thread name, a logger named LOGGER_NAME plus "." plus that name, and
// the CPU and priority read from the configuration keys in `keys`. The source is built over the
// shared-memory measurement and the replay, and the watched object is the one the shared memory
// exposes.
template <norvel::FeType T, class Stats>
SampleLoop<T, Stats>::SampleLoop(const std::string& name, quor::app::Application& app, DataContext& data,
                                 SampleLoopKeys keys, norvel::SHMMeas<T>& shm, const fyrcore::FeMeas<T>& replay)
    : Frame(keys.thread_name, log4cplus::Logger::getInstance(LOGGER_NAME + "." + keys.thread_name), name,
            data.GetConfig().GetParam<int>(keys.key_cpu), data.GetConfig().GetParam<int>(keys.key_priority)),
      m_app(app),
      m_data(data),
      m_keys(std::move(keys)),
      m_object(shm.Watched()),
      m_source(shm, replay) {
    M1_LOG_ENTRY(m_logger);
    // The per-event lines, written off the cycle at most once a second.
    const auto with_iteration = [](std::string text) {
        // Each warning line is the fixed text, then the first counted value, then ")."; Timeout
        // and Cycle pass the iteration count there. A count taken at iteration 42 thus writes
        // "Timeout waiting for SYNC notification (it = 42).".
        return [text = std::move(text)](std::ostream& os, const kop::CountedWarning::Values& v) {
            os << text << v[0] << ").";
        };
    };
    StatsMailbox& mailbox = m_data.Mailbox();
    mailbox.AddWarning(m_sync_timeout_warning, m_logger, log4cplus::WARN_LOG_LEVEL,
                       with_iteration("Timeout waiting for SYNC notification (it = "));
    mailbox.AddWarning(m_meas_timeout_warning, m_logger, log4cplus::WARN_LOG_LEVEL,
                       with_iteration(m_keys.meas_timeout_text));
    // The zero-stamp warning goes to the mailbox only when its level is above DEBUG. At DEBUG or
    // below, Cycle writes each occurrence straight to the logger instead.
    if (m_keys.zero_stamp_level > log4cplus::DEBUG_LOG_LEVEL) {
        mailbox.AddWarning(m_zero_stamp_warning, m_logger, m_keys.zero_stamp_level,
                           with_iteration(m_keys.zero_stamp_text));
    }
}

template <norvel::FeType T, class Stats>
SampleLoop<T, Stats>::~SampleLoop() {
    M1_LOG_ENTRY(m_logger);
    // The thread is stopped before the warnings it counts into are taken out of the mailbox.
    this->stop(nullptr);
    StatsMailbox& mailbox = m_data.Mailbox();
    mailbox.RemoveWarning(m_sync_timeout_warning);
    mailbox.RemoveWarning(m_meas_timeout_warning);
    mailbox.RemoveWarning(m_zero_stamp_warning);
}

// Does nothing but log its entry; the loop reads its configuration in Begin, at every start.
template <norvel::FeType T, class Stats>
void SampleLoop<T, Stats>::Initialize() {
    M1_LOG_ENTRY(m_logger);
}

// Ignores its arguments; the configuration is read in Begin.
template <norvel::FeType T, class Stats>
void SampleLoop<T, Stats>::Configure(const std::vector<std::string>& /*args*/) {
    M1_LOG_ENTRY(m_logger);
}

template <norvel::FeType T, class Stats>
void SampleLoop<T, Stats>::PrepareThread() {
    // Places the loop thread, passing the NUMA setting read from the configuration key in
    // `m_keys`.
    PrepareLoopThread(m_logger, this->getId(), m_data.GetConfig().template GetParam<int>(m_keys.key_numa), true);
}

template <norvel::FeType T, class Stats>
void SampleLoop<T, Stats>::OnRunFailed() {
    // Turns a failed run into an error event for the application.
    PostErrorEvent(m_app);
}

template <norvel::FeType T, class Stats>
void SampleLoop<T, Stats>::Begin() {
    const auto& config = m_data.GetConfig();
    // The statistics start empty at each Begin, so the line End logs covers only this run.
    m_stats = Stats{};
    m_sync_driven = config.template GetParam<bool>(m_keys.key_sync_driven);
    m_meas_from_file = config.template GetParam<bool>(m_keys.key_meas_from_file);
    // The period comes from the configuration in milliseconds; with BEFORE_CYCLE the frame pauses
    // one period before each cycle, and WaitForSync and TakeSample each wait at most one period.
    m_period = LoopPeriod(config.template GetParam<int>(m_keys.key_period));
    this->SetPace(kop::Pace::BEFORE_CYCLE, m_period);
    InitData();
    // Every counter starts again from zero, so the iteration numbers in the warnings are counted
    // within this run.
    m_iterations.store(0);
    m_sync_timeout_warning.Reset();
    m_meas_timeout_warning.Reset();
    m_zero_stamp_warning.Reset();
    m_source.Restart(m_meas_from_file, m_sync_driven);
    // Joined once the matrices are loaded: a notification from before is stale.
    m_sync_cursor = m_data.SyncNotifier().Join();
    // The shared-memory object is watched only when measurements come from shared memory, not from
    // the replay file. End removes it in both cases.
    if (!m_meas_from_file) m_data.Watch().Add(m_object, false, m_logger);
    // Marks the start of this run; Cycle uses it to tell whether the frame's pace start belongs to
    // this run.
    m_begun = Clock::now();
}

template <norvel::FeType T, class Stats>
void SampleLoop<T, Stats>::End() {
    // The warning counts still pending are written out before the statistics line follows.
    m_data.Mailbox().WriteWarnings(true);
    m_data.Watch().Remove(m_object);
    LOG4CPLUS_INFO(m_logger, LoopStatsText(m_keys.thread_name, m_stats));
    LOG4CPLUS_DEBUG(m_logger, this->getId() << " has terminated (it = " << m_iterations.load() << ").");
}

template <norvel::FeType T, class Stats>
CycleOutcome SampleLoop<T, Stats>::Timeout(CycleOutcome outcome, std::uint64_t& count,
                                           kop::CountedWarning& warning) {
    ++count;
    m_data.UpdateDbAsync(m_stats);
    warning.Count({static_cast<std::int64_t>(m_iterations.load()), 0, 0});
    return outcome;
}

// Returns false at once when a stop is already requested. Otherwise it waits up to one period in
// slices, asking the notifier on each slice with this loop's cursor and checking for a stop
// between slices. The result is WaitInSlices' result, false being what Cycle treats as a timeout.
template <norvel::FeType T, class Stats>
bool SampleLoop<T, Stats>::WaitForSync(double& sync_time) {
    // A notification that came since the last one this loop took (during the
    // pause, say) is taken at once, the newest of them.
    if (this->IsStopRequested()) return false;
    auto& notifier = m_data.SyncNotifier();
    std::uint64_t skipped = 0;
    return WaitInSlices(
        m_period,
        [&](std::chrono::milliseconds slice) {
            return notifier.WaitForSync(m_sync_cursor, sync_time, slice, skipped);
        },
        [this] { return this->IsStopRequested(); });
}

template <norvel::FeType T, class Stats>
typename SampleSource<T>::Result SampleLoop<T, Stats>::TakeSample(double sync_time, double& ts) {
    // TIMEOUT is the result when no slice ran or none took a record.
    auto taken = SampleSource<T>::Result::TIMEOUT;
    WaitInSlices(
        m_period,
        [&](std::chrono::milliseconds slice) {
            taken = m_source.Take(sync_time, slice, [this](const Record& r) { CopyIn(r); }, ts);
            return taken != SampleSource<T>::Result::TIMEOUT || !m_source.WaitsForNewer();
        },
        [this] { return this->IsStopRequested(); });
    return taken;
}

template <norvel::FeType T, class Stats>
CycleOutcome SampleLoop<T, Stats>::Cycle() {
    // One pass of the PDC or FDC loop, on its thread; the frame
    // (kop/periodicActivity.hpp) paused the period before it:
    //  1. WaitForSync (here, WaitInSlices in loopFrame.hpp) when
    //     synchronisation-driven.
    //  2. TakeSample (here, WaitInSlices): SampleSource::Take
    //     (sampleSource.hpp): the replay, or SampleReader's
    //     TakeStampedWithPreviousSync or TakeNewerThanLastUsed
    //     (sampleReader.hpp); the derived loop's CopyIn copies the record.
    //  3. SampleReader::SlowLoopsSkip and the derived loop's SampleUsable.
    //  4. The derived loop's Compute (activityPdc.cpp, activityFdc.cpp): its
    //     products and the modes handed to the EDC loop (LazyBuffer::Write).
    //  5. The statistics (DataContext::UpdateDbAsync, dataContext.cpp).
    LOG4CPLUS_TRACE(m_logger, m_keys.thread_name << " running ... ");
    // The frame's pause is the cycle's first step; a cycle called without the
    // frame (a test's) starts here.
    const auto t1 = Clock::now();
    // A pace start from before m_begun belongs to no pause of this run, so t1 is used instead.
    // cycle_time, measured from t0, therefore includes the frame's pause whenever there was one.
    const auto t0 = this->PaceStart() >= m_begun ? this->PaceStart() : t1;

    // Stays 0.0 when the loop is not sync-driven; Compute then receives the sample stamp in its
    // place.
    double sync_time = 0.0;
    if (m_sync_driven && !WaitForSync(sync_time)) {
        // A wait that ended because a stop was requested is SKIPPED, neither counted nor warned
        // about.
        if (this->IsStopRequested()) return CycleOutcome::SKIPPED;
        return Timeout(CycleOutcome::SYNC_TIMEOUT, m_stats.sync_timeouts, m_sync_timeout_warning);
    }
    const auto t2 = Clock::now();
    m_stats.wait_sync_time = t2 - t1;

    double ts = 0.0;
    const auto taken = TakeSample(sync_time, ts);
    // An empty replay is not a timeout: it throws with the configured text and ends the cycle with
    // an exception.
    if (taken == SampleSource<T>::Result::REPLAY_EMPTY) KOP_THROW(m_keys.replay_empty_text);
    if (taken == SampleSource<T>::Result::TIMEOUT) {
        if (this->IsStopRequested()) return CycleOutcome::SKIPPED;
        return Timeout(CycleOutcome::MEAS_TIMEOUT, m_stats.meas_timeouts, m_meas_timeout_warning);
    }
    // Stamps the reader marks as skipped by the slow loops end the cycle as SKIPPED. The
    // statistics, the measurement wait time and the iteration count are left unchanged. The
    // occurrence is either counted in the zero-stamp warning or logged at once.
    if (SampleReader<T>::SlowLoopsSkip(ts)) {
        if (m_keys.zero_stamp_level > log4cplus::DEBUG_LOG_LEVEL) {
            m_zero_stamp_warning.Count({static_cast<std::int64_t>(m_iterations.load()), 0, 0});
        } else if (m_logger.isEnabledFor(m_keys.zero_stamp_level)) {
            std::ostringstream text;
            text << m_keys.zero_stamp_text << m_iterations.load() << ").";
            m_logger.forcedLog(m_keys.zero_stamp_level, text.str(), __FILE__, __LINE__);
        }
        return CycleOutcome::SKIPPED;
    }
    // A sample the derived loop finds unusable is also SKIPPED, before the measurement wait time
    // is recorded.
    if (!SampleUsable()) return CycleOutcome::SKIPPED;
    m_stats.wait_meas_time = Clock::now() - t2;

    // The second argument is the synchronisation time when sync-driven and the sample stamp
    // otherwise.
    Compute(ts, m_sync_driven ? sync_time : ts);

    m_stats.cycle_time = Clock::now() - t0;
    m_data.UpdateDbAsync(m_stats);
    // Only DONE cycles advance the iteration count that the warnings and End report.
    m_iterations.fetch_add(1);
    return CycleOutcome::DONE;
}

// Explicit instantiations for the two measurement-type and statistics pairs, so that the template
// definitions can stay in this source file.
template class SampleLoop<norvel::FE_TYPES_COLLECT_PACT_MEAS, StatsPdc>;
template class SampleLoop<norvel::FE_TYPES_COLLECT_ES_MEAS, StatsFdc>;

}  // namespace m1::fyrctr
