#pragma once

#include "tavbase/exceptionBuilder.hpp"
#include "norvel/SHMMeas.hpp"
#include "norvel/mappingFault.hpp"
#include "norvel/stamp.hpp"

#include <algorithm>
#include <chrono>
#include <string>

namespace m1::fyrctr {

// How every loop takes its samples from a double-buffered measurement object:
// the rule of the loop's way of reading picks the half (below, one function
// per rule), the loop's copy function copies what it needs at once, and a
// half the front end rewrote during the copy is not used. On the cycle: no
// lock, no allocation; a system call only after a read that found no sample,
// to see that the object still holds its two records.
template <norvel::FeType T>
class SampleReader {
public:
    using Record = norvel::SingleFEMeasType<T>;
    using Shm = norvel::SHMMeas<T>;

    enum class Result { TAKEN, NONE, REWRITTEN };

    // Stamp of no real sample: the first free-running read accepts any
    // written half, the first synchronised lookup finds none.
    static constexpr double NO_SAMPLE_YET = 43.0;

    // What the EDC loop's synchronised lookup saw, for its DEBUG lines.
    struct SyncLookup {
        double previous_sync = 0.0;  // NO_SAMPLE_YET at the run's first
        double half0 = 0.0;          // the halves' stamps (0.0: not read)
        double half1 = 0.0;
    };

    // `reads`: how often one take reads a half the front end rewrote during
    // the copy before it gives up (at least once).
    explicit SampleReader(Shm& shm, int reads = 1) : m_shm(shm), m_reads(reads) {}

    // At each start of a run.
    void Restart() {
        m_last_used = NO_SAMPLE_YET;
        m_previous_sync = NO_SAMPLE_YET;
        m_paused = false;
    }

    // The rules, one per way a loop takes its sample from shared memory.
    // `copy(record)` copies the half and returns false when it saw it being
    // rewritten; `timestamp` := the stamp of the half taken. Each throws
    // kop::Exception naming the object when the front end shrank it while it
    // was read.

    // Free-running, every loop: waits up to `wait` for a half stamped later
    // than the last one used, and takes the newer half.
    template <class Copy>
    Result TakeNewerThanLastUsed(std::chrono::milliseconds wait, Copy&& copy, double& timestamp) {
        // Only a take that may read again looks at the clock.
        const auto deadline = m_reads > 1 ? std::chrono::steady_clock::now() + wait
                                          : std::chrono::steady_clock::time_point{};
        bool first_read = true;
        return Read(
            [&](const Shm& shm) {
                const auto left = first_read ? wait : Left(deadline);
                first_read = false;
                return shm.GetPtrToRead(m_last_used, left);
            },
            copy, timestamp);
    }

    // Synchronisation-driven, EDC loop: the newest half not yet used that is
    // stamped before `sync_time`, the synchronisation just received. The
    // front end stamps a half with the time of a synchronisation, so this is
    // the previous synchronisation's half, also when that packet was lost or
    // a late cycle consumed two at once (a lookup of the previous time alone
    // would find it overwritten and cost a second cycle). The first lookup of
    // a run finds none.
    template <class Copy>
    Result TakeNewestBeforeSync(double sync_time, Copy&& copy, double& timestamp, SyncLookup& lookup) {
        lookup = SyncLookup{m_previous_sync, 0.0, 0.0};
        const bool first = m_previous_sync == NO_SAMPLE_YET;
        const Result result = Read(
            [&](const Shm& shm) -> const Record* {
                shm.GetPtrToRead(sync_time, lookup.half0, lookup.half1);
                double wanted = 0.0;
                for (const double t : {lookup.half0, lookup.half1}) {
                    if (!first && t > m_last_used && t < sync_time && t > wanted) wanted = t;
                }
                return wanted > 0.0 ? shm.GetPtrToRead(wanted, lookup.half0, lookup.half1) : nullptr;
            },
            copy, timestamp);
        m_previous_sync = sync_time;
        return result;
    }

    // Synchronisation-driven, PDC and FDC loops: the half stamped exactly
    // with the previous synchronisation time (the run's first lookup, for
    // NO_SAMPLE_YET, finds none); then, found or not, the previous
    // synchronisation time := `sync_time`, the one just received.
    template <class Copy>
    Result TakeStampedWithPreviousSync(double sync_time, Copy&& copy, double& timestamp) {
        double t0 = 0.0;
        double t1 = 0.0;
        const Result result =
            Read([&](const Shm& shm) { return shm.GetPtrToRead(m_previous_sync, t0, t1); }, copy, timestamp);
        m_previous_sync = sync_time;
        return result;
    }

    // The PDC and FDC loops skip a sample stamped 0.0, whether replayed (the
    // first record after loading) or read; the EDC loop takes a replayed
    // sample whatever its stamp, and its copy refuses a half stamped 0.0.
    static constexpr bool SlowLoopsSkip(double stamp) { return stamp == 0.0; }

    // A cycle that took no usable sample for another reason: the next read
    // looks at the object's size first.
    void Pause() { m_paused = true; }

private:
    static std::chrono::milliseconds Left(std::chrono::steady_clock::time_point deadline) {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                        std::chrono::milliseconds::zero());
    }

    // A rewrite during the copy means the front end has moved on: the next
    // read finds the newer half, or that the wanted one is gone.
    template <class Select, class Copy>
    Result Read(Select&& select, Copy& copy, double& timestamp) {
        Result result = Take(select, copy, timestamp);
        for (int read = 1; read < m_reads && result == Result::REWRITTEN; ++read) result = Take(select, copy, timestamp);
        return result;
    }

    // `select(shm)` returns the half the rule picks, or null. First the
    // mapping the object's watcher offered, if any, is taken; after a read
    // without a sample a shrunk object is not read.
    template <class Select, class Copy>
    Result Take(Select& select, Copy& copy, double& timestamp) {
        m_shm.TakeNewMapping();
        if (m_paused && !m_shm.Intact()) return Result::NONE;
        Result result = Result::NONE;
        const bool whole = norvel::GuardMappingFaults([&] {
            const Shm& shm = m_shm;
            const Record* record = select(shm);
            if (record == nullptr) return;
            timestamp = norvel::LoadStampAcquire(record->timestamp);
            const bool copied = copy(*record);
            result = copied && norvel::StampUnchanged(record->timestamp, timestamp) ? Result::TAKEN : Result::REWRITTEN;
        });
        if (!whole) {
            KOP_THROW("Shared memory " + m_shm.ObjectName() + " shrank below its two records (" +
                      std::to_string(2 * sizeof(Record)) + " bytes) while it was read.");
        }
        m_paused = result != Result::TAKEN;
        if (result == Result::TAKEN) m_last_used = timestamp;
        return result;
    }

    Shm& m_shm;
    const int m_reads;
    double m_last_used = NO_SAMPLE_YET;
    double m_previous_sync = NO_SAMPLE_YET;  // the synchronisation time of the last lookup
    bool m_paused = false;  // the last read found no sample
};

}  // namespace m1::fyrctr
