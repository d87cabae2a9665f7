#pragma once

#include "m1/fyrctr/shared/sampleReader.hpp"
#include "m1/fyrctr/shared/stats.hpp"

#include "kop/countedWarning.hpp"
#include "koprt/threadBaseActivity.hpp"
#include "m1/fyrcore/feMeas.hpp"
#include "norvel/SHMMeas.hpp"
#include "ribbek/syncNotifier.hpp"

#include <log4cplus/logger.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace m1::fyrctr {

class DataContext;
struct EdcRunSettings;

// Where the two EDC variants' shared steps differ; each variant states its
// values once, beside its class.
struct EdcVariant {
    // The text of one event's line from the values it was counted with.
    using EventText = void (*)(std::ostream&, const kop::CountedWarning::Values&);

    // The loop's logger suffix, also the name of its end-of-run statistics.
    const char* name;
    // The WARN lines of a synchronisation time-out {iteration}, of a sample
    // that does not come {iteration} (none: no line) and of missed samples
    // {d, workers time in us, iteration}; written off the cycle, at most
    // once a second, with the count of events since the previous line.
    EventText sync_timeout_text;
    EventText meas_timeout_text;
    EventText missed_text;
    // The in-plane compensation is added to the pistons and the LUT
    // corrections to the references.
    bool in_plane_and_lut;
    // The references carry the cycle's time (the synchronisation's when
    // synchronisation-driven), else the sample's.
    bool stamp_with_cycle_time;
    // Cycles before this iteration count no slow cycle; a slow cycle logs a
    // DEBUG line with `log_slow_cycles`.
    std::uint64_t first_slow_cycle_counted;
    bool log_slow_cycles;
    // A synchronisation later than the previous one by more than 2.1 ms logs
    // at DEBUG how far the halves' stamps lie behind the previous one.
    bool log_sync_gaps;
};

// The steps of an EDC pass that both loop variants share: taking the sample
// (synchronisation, shared memory or replay), preparing the pistons, finishing
// and writing the actuator references, and the statistics. The variants keep
// their own worker machinery and call these steps in the order of a pass.
// Nothing here allocates, logs above DEBUG on the normal path or waits for a
// lock another loop may hold across its computation.
class EdcSteps {
public:
    enum class Sample { TAKEN, SYNC_TIMEOUT, MEAS_TIMEOUT, NO_FILE_SAMPLE, STOPPED };

    // `owner`: the loop's activity, whose stop request ends the waits.
    EdcSteps(DataContext& data, log4cplus::Logger& logger, const EdcVariant& variant, kop::ThreadBaseActivity& owner);
    ~EdcSteps();
    EdcSteps(const EdcSteps&) = delete;
    EdcSteps& operator=(const EdcSteps&) = delete;

    // Start of a run with its settings: clears the statistics and the sample history.
    void Begin(const EdcRunSettings& settings);
    // End of a run: writes the warnings not yet written.
    void End();

    // Waits for the synchronisation or the next sample, at most one period
    // (replay without synchronisation is paced by the period), and copies the
    // sample into the loop data. Counts and reports a time-out; a stop
    // request ends the wait (STOPPED, not counted). A sample
    // holding a value that is not a finite number is not used (counted as
    // such, reported as a time-out). Throws kop::Exception naming the object
    // when the front end shrank it while it was read. `iteration` only
    // appears in log lines.
    Sample Acquire(std::uint64_t iteration);
    // Records the sample taken and prepares the pistons
    // (conditioning, modulation, offset and, in the barrier variant, the
    // in-plane compensation), the modes reference and the PDC/FDC modes.
    void PrepareInput();
    // The references: the sum of the workers' slices (each a TaskEdc's
    // CombinePactRef; a worker without a task adds nothing).
    template <class Workers>
    void Combine(const Workers& workers) {
        std::vector<float>& pact_ref = BeginCombine();
        for (const auto& worker : workers) {
            if (worker->GetTask() != nullptr) worker->GetTask()->CombinePactRef(pact_ref);
        }
    }
    // Rate limiter (first: starts afresh), LUT corrections in the barrier
    // variant, modulation and offset; writes the references with the current
    // sample number and time stamp, and records them. References that are not
    // all finite numbers are not written: kop::Exception naming the first
    // actuator, which ends the run.
    void FinishOutput(bool first);
    // Missed samples since the last completed iteration, in signed arithmetic.
    void CountMissed(std::uint64_t iteration, std::chrono::nanoseconds workers_time);
    // Cycle time, its extremes and slow cycles.
    void CountCycle(std::chrono::nanoseconds cycle_time, std::uint64_t iteration);
    // Queues the statistics (and, with the vectors, the target-variable
    // inputs); the data context hands them on without the loop waiting.
    void Report();
    void Report(const std::vector<float>& shape_applied, const std::vector<float>& shape_error);

    // The end-of-run statistics text.
    std::string StatsText() const;

    StatsEdc& Stats() { return m_stats; }
    const StatsEdc& Stats() const { return m_stats; }
    // Synchronisation time when synchronisation-driven, else the sample's time.
    double CycleTimestamp() const { return m_cycle_timestamp; }
    std::chrono::steady_clock::time_point CycleStart() const { return m_cycle_start; }
    std::chrono::steady_clock::time_point Arrival() const { return m_arrival; }

private:
    using Record = m1::norvel::SingleFEMeasType<m1::norvel::FE_TYPES_COLLECT_ES_MEAS>;
    using Reader = SampleReader<m1::norvel::FE_TYPES_COLLECT_ES_MEAS>;

    // The combined references, zeroed.
    std::vector<float>& BeginCombine();

    // The synchronisation within the period; `skipped` as the notifier's.
    bool WaitForSync(std::uint64_t& skipped);
    // The shared-memory half for this cycle by the EDC loop's rule
    // (SampleReader), copied with the stamp check of
    // DataEdc::CopyEsMeasFromShm; false when there is none.
    bool ReadShmSample();
    // The copied sample holds finite numbers only; counts it otherwise.
    bool SampleUsable();
    // A cycle without a sample: the time without one for the health value.
    void NoteNoSample();
    void NoteSample();
    // Throws when a reference is not a finite number.
    void RequireFiniteReferences() const;

    DataContext& m_data;
    log4cplus::Logger& m_logger;
    const EdcVariant& m_variant;
    kop::ThreadBaseActivity& m_owner;

    bool m_sync_driven = false;
    bool m_meas_from_file = false;
    std::chrono::milliseconds m_period{0};
    StatsEdc m_stats;
    bool m_have_extremes = false;

    // Counted in the cycle, written by the statistics mailbox's thread.
    kop::CountedWarning m_sync_timeout_warning;
    kop::CountedWarning m_meas_timeout_warning;
    kop::CountedWarning m_missed_warning;

    // This loop's place in the replayed samples, kept from run to run.
    m1::fyrcore::FeMeasEs::Cursor m_replay;
    // The last notification this loop consumed: one that came while a cycle
    // ran late is taken at once by the next wait.
    m1::ribbek::SyncNotifier::Cursor m_sync_cursor;
    double m_sync_time = 0.0;
    double m_last_timestamp = 0.0;
    double m_cycle_timestamp = 0.0;
    std::uint64_t m_sample_number = 0;
    std::uint64_t m_last_sample_number = 0;
    bool m_counted_first = false;  // the run's first completed sample has no predecessor
    std::chrono::steady_clock::time_point m_cycle_start;
    std::chrono::steady_clock::time_point m_arrival;
    std::chrono::steady_clock::time_point m_combine_start;
    std::chrono::steady_clock::time_point m_next_replay;
    std::chrono::steady_clock::time_point m_last_sample_at;
    // "M1EsMeas" of the EDC loop data, read by this loop's rules.
    Reader m_reader;
    kop::CountedWarning m_non_finite_samples;
};

}  // namespace m1::fyrctr
