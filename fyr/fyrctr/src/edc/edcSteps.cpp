/*
 * Holds the steps that both EDC loop variants share in each cycle. Begin resets the statistics and
 * adds the shared-memory watches before a run, and End removes them. Acquire then waits for the
 * synchronisation, the sample or the replay period and takes one edge-sensor sample. PrepareInput
 * records and conditions the pistons and adds modulation and offsets. BeginCombine clears the
 * references, and FinishOutput corrects, checks and writes them. CountMissed, CountCycle and
 * Report keep the statistics. EdcVariant chooses the texts and per-variant corrections, and the
 * warnings added in the constructor stay in the mailbox until destruction.
 */
#include "m1/fyrctr/edc/edcSteps.hpp"

#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/edc/edcThreads.hpp"
#include "m1/fyrctr/shared/loopFrame.hpp"

#include "tavbase/exceptionBuilder.hpp"
#include "m1/fyrcore/utils.hpp"
#include "norvel/mappingFault.hpp"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace m1::fyrctr {

namespace {

using Clock = std::chrono::steady_clock;

// A synchronisation this much later than the previous one means packets were lost.
constexpr double SYNC_GAP_SEC = 0.0021;

// A cycle longer than this is slow.
constexpr std::chrono::nanoseconds SLOW_CYCLE{2000000};

// out[i] += in[i] over the shorter of the two.
void AddInto(std::vector<float>& out, const float* in, std::size_t n) {
    // A null input leaves out unchanged.
    if (in == nullptr) return;
    const std::size_t count = std::min(out.size(), n);
    for (std::size_t i = 0; i < count; ++i) out[i] += in[i];
}

}  // namespace

EdcSteps::EdcSteps(DataContext& data, log4cplus::Logger& logger, const EdcVariant& variant,
                   kop::ThreadBaseActivity& owner)
    : m_data(data),
      m_logger(logger),
      m_variant(variant),
      m_owner(owner),
      m_reader(data.Edc().BuffersForLoop().es_meas_shm) {
    StatsMailbox& mailbox = m_data.Mailbox();
    mailbox.AddWarning(m_sync_timeout_warning, m_logger, log4cplus::WARN_LOG_LEVEL, m_variant.sync_timeout_text);
    if (m_variant.meas_timeout_text != nullptr) {
        mailbox.AddWarning(m_meas_timeout_warning, m_logger, log4cplus::WARN_LOG_LEVEL, m_variant.meas_timeout_text);
    }
    mailbox.AddWarning(m_missed_warning, m_logger, log4cplus::WARN_LOG_LEVEL, m_variant.missed_text);
    mailbox.AddWarning(m_non_finite_samples, m_logger, "ES samples not used, holding a value that is not a finite number: ");
}

EdcSteps::~EdcSteps() {
    StatsMailbox& mailbox = m_data.Mailbox();
    mailbox.RemoveWarning(m_sync_timeout_warning);
    mailbox.RemoveWarning(m_meas_timeout_warning);
    mailbox.RemoveWarning(m_missed_warning);
    mailbox.RemoveWarning(m_non_finite_samples);
}

// One duration per line in rounded microseconds under the variant's name, then the counters; the
// last line has no trailing newline.
std::string EdcSteps::StatsText() const {
    const StatsEdc& s = m_stats;
    std::ostringstream os;
    const auto line = [&](const char* name, std::chrono::nanoseconds ns) {
        os << " " << name << " = " << RoundedMicros(ns) << " us\n";
    };
    os << m_variant.name << ":\n";
    line("min_cycle_time", s.min_cycle_time);
    line("max_cycle_time", s.max_cycle_time);
    line("cycle_time", s.cycle_time);
    line("workers_time", s.workers_time);
    line("max_workers_time", s.max_workers_time);
    line("combine_time", s.combine_time);
    line("write_time", s.write_time);
    line("update_time", s.update_time);
    line("wait_meas_time", s.wait_meas_time);
    line("wait_sync_time", s.wait_sync_time);
    os << " slow_cycles = " << s.slow_cycles << "\n";
    os << " missed_samples = " << s.missed_samples << "\n";
    os << " meas_timeouts = " << s.meas_timeouts << "\n";
    os << " sync_timeouts = " << s.sync_timeouts;
    return os.str();
}

// Must run before a run's first Acquire. NO_SAMPLE_YET lets the first read take any sample,
// m_next_replay set to now makes the first replay sample immediate, and m_counted_first false
// keeps the first sample number from counting as missed.
void EdcSteps::Begin(const EdcRunSettings& settings) {
    m_stats = StatsEdc{};
    m_have_extremes = false;
    m_sync_timeout_warning.Reset();
    m_meas_timeout_warning.Reset();
    m_missed_warning.Reset();
    m_sync_driven = settings.sync_driven;
    m_meas_from_file = settings.meas_from_file;
    m_period = settings.period;
    m_sync_cursor = m_data.SyncNotifier().Join();
    m_sync_time = 0.0;
    m_reader.Restart();
    m_last_timestamp = Reader::NO_SAMPLE_YET;
    m_cycle_timestamp = 0.0;
    m_sample_number = 0;
    m_last_sample_number = 0;
    m_counted_first = false;
    m_cycle_start = Clock::now();
    m_next_replay = m_cycle_start;
    m_last_sample_at = m_cycle_start;
    m_non_finite_samples.Reset();
    DataEdc::LoopBuffers& buffers = m_data.Edc().BuffersForLoop();
    // The measurement memory is watched only when samples come from it rather than from a file;
    // the reference memory is watched always.
    if (!m_meas_from_file) m_data.Watch().Add(buffers.es_meas_shm.Watched(), false, m_logger);
    m_data.Watch().Add(buffers.pact_ref_shm.Watched(), true, m_logger);
}

void EdcSteps::End() {
    DataEdc::LoopBuffers& buffers = m_data.Edc().BuffersForLoop();
    m_data.Watch().Remove(buffers.es_meas_shm.Watched());
    m_data.Watch().Remove(buffers.pact_ref_shm.Watched());
    m_data.Mailbox().WriteWarnings(true);
}

EdcSteps::Sample EdcSteps::Acquire(std::uint64_t iteration) {
    DataEdc& edc = m_data.Edc();
    const DataEdc::LoopBuffers& buffers = edc.Buffers();
    if (!m_sync_driven && m_meas_from_file) {
        // Replay has no clock of its own: one sample per period, never a burst
        // to catch up after a stall. The pause is no wait for a synchronisation.
        if (!m_owner.PauseUnlessStopped(m_next_replay - Clock::now())) return Sample::STOPPED;
        // Example: period 1 ms, next replay due at 10 ms, a stall until 13 ms: next becomes
        // max(11, 13) = 13, so one sample follows at once and the schedule restarts from there
        // instead of sending three.
        m_next_replay = std::max(m_next_replay + m_period, Clock::now());
    }
    const auto t0 = Clock::now();
    if (m_sync_driven) {
        std::uint64_t skipped = 0;
        if (!WaitForSync(skipped)) {
            // A failed wait is a stop when one was requested; otherwise it is a timeout that is
            // counted and reported, so the statistics still see the cycle.
            if (m_owner.IsStopRequested()) return Sample::STOPPED;
            ++m_stats.sync_timeouts;
            m_sync_timeout_warning.Count({static_cast<std::int64_t>(iteration), 0, 0});
            NoteNoSample();
            Report();
            return Sample::SYNC_TIMEOUT;
        }
        if (skipped > 0) LOG4CPLUS_DEBUG(m_logger, "Late: " << skipped << " SYNC notification(s) passed over");
    }
    const auto c = Clock::now();
    // Near zero when not sync-driven, since t0 is taken after the replay pause.
    m_stats.wait_sync_time = c - t0;
    // The cycle's time runs from the synchronisation, so the sample wait below belongs to it.
    m_cycle_start = c;

    bool copied = false;
    if (m_meas_from_file) {
        // Whatever its stamp: the first row of a file is stamped 0.0.
        const Record* record = m_data.SimEsMeas().GetNextMeas(m_replay);
        // The end of the replay file returns with no timeout counted.
        if (record == nullptr) return Sample::NO_FILE_SAMPLE;
        edc.CopyEsMeasFromReplay(*record);
        copied = true;
    } else {
        copied = ReadShmSample();
        // A failed read while a stop is requested is a stop, not a timeout.
        if (!copied && m_owner.IsStopRequested()) return Sample::STOPPED;
    }
    // A non-finite sample counts in its own warning (SampleUsable), not in meas_timeouts, though
    // both return MEAS_TIMEOUT.
    if (copied && !SampleUsable()) {
        // Taken all the same: the next wait is for a newer one.
        m_last_timestamp = buffers.es_timestamp;
        NoteNoSample();
        Report();
        return Sample::MEAS_TIMEOUT;
    }
    // A half the front end rewrote while it was copied is no sample either.
    if (!copied) {
        ++m_stats.meas_timeouts;
        m_meas_timeout_warning.Count({static_cast<std::int64_t>(iteration), 0, 0});
        NoteNoSample();
        Report();
        return Sample::MEAS_TIMEOUT;
    }
    NoteSample();
    m_sample_number = buffers.es_sample_number;
    m_last_timestamp = buffers.es_timestamp;
    // Sync-driven cycles are stamped with the synchronisation time, others with the sample's own
    // stamp; FinishOutput picks between this and m_last_timestamp per variant.
    m_cycle_timestamp = m_sync_driven ? m_sync_time : m_last_timestamp;
    m_arrival = Clock::now();
    m_stats.wait_meas_time = m_arrival - c;
    return Sample::TAKEN;
}

// The raw pistons, shear and gap are recorded before conditioning; modulation, offset and, per
// variant, in-plane compensation are then added to the pistons in that order.
void EdcSteps::PrepareInput() {
    DataEdc& edc = m_data.Edc();
    DataEdc::LoopBuffers& buffers = edc.BuffersForLoop();
    const double ts = m_last_timestamp;
    buffers.rec_es_p.AddSample(ts, buffers.es_piston.data());
    buffers.rec_es_s.AddSample(ts, buffers.es_shear.data());
    buffers.rec_es_g.AddSample(ts, buffers.es_gap.data());
    edc.ApplyEsConditioning();

    auto& modulation = m_data.ModulationPEdc();
    // GetNextSample advances sample_nr_mod_p; a negative sample size is clamped to 0, so nothing
    // is added.
    AddInto(buffers.es_piston, modulation.GetNextSample(m_stats.sample_nr_mod_p),
            static_cast<std::size_t>(std::max(0, modulation.GetSampleSize())));
    m_data.OffsetPEdc().AddTo(buffers.es_piston);
    if (m_variant.in_plane_and_lut) m_data.InPlaneCompensation().AddTo(buffers.es_piston);

    edc.MergeModesRef(m_data.FigRef());
    edc.CopyPdcFdcModes(m_data.ModesPdc(), m_data.ModesFdc());
}

bool EdcSteps::WaitForSync(std::uint64_t& skipped) {
    return WaitInSlices(
        m_period,
        [&](std::chrono::milliseconds slice) {
            // WaitInSlices splits the period into slices and checks for a stop between them;
            // skipped counts the notifications passed over.
            return m_data.SyncNotifier().WaitForSync(m_sync_cursor, m_sync_time, slice, skipped);
        },
        [&] { return m_owner.IsStopRequested(); });
}

bool EdcSteps::ReadShmSample() {
    DataEdc& edc = m_data.Edc();
    const auto copy = [&](const Record& record) { return edc.CopyEsMeasFromShm(&record); };
    double stamp = 0.0;
    // Free-running: wait up to one period for a sample newer than the last one used. NONE keeps
    // waiting, any other result ends the wait, and only TAKEN counts as copied.
    if (!m_sync_driven) {
        auto result = Reader::Result::NONE;
        WaitInSlices(
            m_period,
            [&](std::chrono::milliseconds slice) {
                result = m_reader.TakeNewerThanLastUsed(slice, copy, stamp);
                return result != Reader::Result::NONE;
            },
            [&] { return m_owner.IsStopRequested(); });
        return result == Reader::Result::TAKEN;
    }
    Reader::SyncLookup lookup;
    // Sync-driven: there is no wait here, and the sample taken is the newest one found before the
    // synchronisation time.
    const bool taken = m_reader.TakeNewestBeforeSync(m_sync_time, copy, stamp, lookup) == Reader::Result::TAKEN;
    // Example: previous synchronisation at 1.000 s, this one at 1.003 s: the gap of 0.003 exceeds
    // 0.0021, so both half stamps are logged against the previous synchronisation.
    if (m_variant.log_sync_gaps && m_sync_time - lookup.previous_sync > SYNC_GAP_SEC) {
        LOG4CPLUS_DEBUG(m_logger, "m_last_sync_time - t0 = " << lookup.previous_sync - lookup.half0);
        LOG4CPLUS_DEBUG(m_logger, "m_last_sync_time - t1 = " << lookup.previous_sync - lookup.half1);
    }
    return taken;
}

bool EdcSteps::SampleUsable() {
    const DataEdc::LoopBuffers& buffers = m_data.Edc().Buffers();
    // A value that is not a finite number would enter every filter and
    // integrator state for good.
    if (fyrcore::AllFinite(buffers.es_piston) && fyrcore::AllFinite(buffers.es_shear) &&
        fyrcore::AllFinite(buffers.es_gap)) {
        return true;
    }
    // The sample is dropped and counted; the cycle goes on without it.
    m_non_finite_samples.Count();
    return false;
}

void EdcSteps::NoteSample() {
    m_last_sample_at = Clock::now();
    m_stats.seconds_without_samples = 0;
}

void EdcSteps::NoteNoSample() {
    m_reader.Pause();
    // Whole seconds, truncated: a last sample 3.7 s ago gives 3.
    m_stats.seconds_without_samples = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_last_sample_at).count());
}

void EdcSteps::RequireFiniteReferences() const {
    const std::vector<float>& pact_ref = m_data.Edc().Buffers().pact_ref;
    if (fyrcore::AllFinite(pact_ref)) return;
    // AllFinite has just failed, so find_if finds an element and *bad is valid.
    const auto bad = std::find_if(pact_ref.begin(), pact_ref.end(), [](float v) { return !std::isfinite(v); });
    KOP_THROW("The reference of actuator " + std::to_string(bad - pact_ref.begin()) + " is not a finite number (" +
              std::to_string(*bad) + "): no references written, the loop stops.");
}

std::vector<float>& EdcSteps::BeginCombine() {
    // combine_time runs from here through the corrections in FinishOutput until just before the
    // shared-memory write.
    m_combine_start = Clock::now();
    std::vector<float>& pact_ref = m_data.Edc().BuffersForLoop().pact_ref;
    // Cleared each cycle so that nothing of the previous cycle's references stays in what the
    // caller combines into it.
    std::fill(pact_ref.begin(), pact_ref.end(), 0.0F);
    return pact_ref;
}

void EdcSteps::FinishOutput(bool first) {
    DataEdc& edc = m_data.Edc();
    DataEdc::LoopBuffers& buffers = edc.BuffersForLoop();
    const double timestamp = m_variant.stamp_with_cycle_time ? m_cycle_timestamp : m_last_timestamp;
    std::vector<float>& pact_ref = buffers.pact_ref;
    if (!pact_ref.empty()) LOG4CPLUS_DEBUG(m_logger, "Combined pactRef[0] = " << pact_ref[0]);
    // The rate limiter comes before the LUT, modulation and offset, so those additions are not
    // rate-limited.
    if (edc.Setup().rate_limiter_enabled) edc.ApplyRateLimiter(first);
    if (m_variant.in_plane_and_lut) m_data.LutCorrections().AddTo(pact_ref);
    auto& modulation = m_data.ModulationPactEdc();
    AddInto(pact_ref, modulation.GetNextSample(m_stats.sample_nr_mod_pact),
            static_cast<std::size_t>(std::max(0, modulation.GetSampleSize())));
    m_data.OffsetPactEdc().AddTo(pact_ref);
    if (!pact_ref.empty()) LOG4CPLUS_DEBUG(m_logger, "Modulated/Offset pactRef[0] = " << pact_ref[0]);

    // Checked after every addition and before the write; a non-finite reference throws, so none of
    // this cycle's references reach shared memory.
    RequireFiniteReferences();

    const auto t = Clock::now();
    m_stats.combine_time = t - m_combine_start;
    buffers.pact_ref_shm.TakeNewMapping();
    // GuardMappingFaults gives false when the mapping faulted during the copy; that ends the loop
    // with an exception.
    if (!norvel::GuardMappingFaults(
            [&] { edc.CopyPactRefToShm(static_cast<long long>(m_sample_number), timestamp); })) {
        KOP_THROW("Shared memory " + buffers.pact_ref_shm.ObjectName() +
                  " shrank below its reference record while it was written.");
    }
    // The reference is recorded only after a successful write, with the same stamp as written.
    buffers.rec_pact_ref.AddSample(timestamp, pact_ref.data());
    m_stats.write_time = Clock::now() - t;
}

// Example: last number 100. Then 103 gives d = 3, so 3 are missed; 100 gives d = 0, so 0 are
// missed but the warning still counts; 98 gives d = -2, so 1 is missed. The warning carries d, the
// workers' time in microseconds and the iteration.
void EdcSteps::CountMissed(std::uint64_t iteration, std::chrono::nanoseconds workers_time) {
    // Signed: a sample number that goes back is a negative step, not a wrap.
    const auto d = static_cast<std::int64_t>(m_sample_number) - static_cast<std::int64_t>(m_last_sample_number);
    // The front end's running number is no loss: counting starts at the run's first sample.
    if (m_counted_first && d != 1) {
        // A jump forward misses its samples, a repeated one none; one that
        // goes back counts one, so that the count neither falls nor wraps.
        const std::uint64_t missed = d > 0 ? static_cast<std::uint64_t>(d) : (d == 0 ? 0U : 1U);
        m_stats.missed_samples += missed;
        m_missed_warning.Count({d, RoundedMicros(workers_time), static_cast<std::int64_t>(iteration)});
    }
    m_last_sample_number = m_sample_number;
    m_counted_first = true;
}

// Example: iterations 0 and 1 stay out of the extremes, and iteration 2 sets both min and max. A
// cycle of 2.5 ms exceeds 2 ms and is counted as slow from first_slow_cycle_counted on.
void EdcSteps::CountCycle(std::chrono::nanoseconds cycle_time, std::uint64_t iteration) {
    m_stats.cycle_time = cycle_time;
    // The first two cycles warm caches and threads up: the extremes start
    // from the third, at its real value.
    if (iteration > 1) {
        if (!m_have_extremes) {
            m_stats.min_cycle_time = cycle_time;
            m_stats.max_cycle_time = cycle_time;
            m_have_extremes = true;
        } else {
            m_stats.min_cycle_time = std::min(m_stats.min_cycle_time, cycle_time);
            m_stats.max_cycle_time = std::max(m_stats.max_cycle_time, cycle_time);
        }
    }
    if (cycle_time > SLOW_CYCLE && iteration >= m_variant.first_slow_cycle_counted) {
        ++m_stats.slow_cycles;
        if (m_variant.log_slow_cycles) {
            LOG4CPLUS_DEBUG(m_logger, "m_stats.cycle_time = " << RoundedMicros(cycle_time) << " us (it = " << iteration
                                                              << ")");
        }
    }
}

// Used for cycles without a sample; the overload below also passes the shapes to the target
// variable.
void EdcSteps::Report() { m_data.UpdateDbAsync(m_stats); }

void EdcSteps::Report(const std::vector<float>& shape_applied, const std::vector<float>& shape_error) {
    m_data.UpdateTargetVar(false, shape_applied, shape_error);
    m_data.UpdateDbAsync(m_stats);
}

}  // namespace m1::fyrctr
