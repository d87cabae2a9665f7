#pragma once

#include "m1/fyrcore/feMeas.hpp"
#include "m1/fyrctr/shared/sampleReader.hpp"
#include "norvel/SHMMeas.hpp"
#include "norvel/stamp.hpp"

#include <chrono>

namespace m1::fyrctr {

// Where a slow loop takes its sample each cycle: the replayed samples, or a
// double-buffered shared-memory object read by the slow loops' rules of
// SampleReader. The loop's copy function copies what it needs from the record
// at once; a half the front end rewrote during the copy is not used.
template <norvel::FeType T>
class SampleSource {
public:
    using Record = norvel::SingleFEMeasType<T>;

    enum class Result { TAKEN, TIMEOUT, REPLAY_EMPTY };

    SampleSource(norvel::SHMMeas<T>& shm, const fyrcore::FeMeas<T>& replay) : m_reader(shm, READS), m_replay(replay) {}

    // At each start of the loop. The replay position is kept: it begins
    // again when the replayed samples are loaded.
    void Restart(bool from_file, bool sync_driven) {
        m_from_file = from_file;
        m_sync_driven = sync_driven;
        m_reader.Restart();
    }

    // Take() waits up to its time-out for a newer half: free-running from
    // shared memory. A time-out of the other ways is final.
    bool WaitsForNewer() const { return !m_from_file && !m_sync_driven; }

    // The cycle's sample, handed to `copy(const Record&)`; `timestamp` := its
    // stamp: the next replayed one, or by SampleReader's
    // TakeStampedWithPreviousSync (synchronisation-driven) or
    // TakeNewerThanLastUsed (free-running). Throws kop::Exception naming the
    // object when the front end shrank it while it was read.
    template <class Copy>
    Result Take(double sync_time, std::chrono::milliseconds timeout, Copy&& copy, double& timestamp) {
        if (m_from_file) return TakeReplayed(copy, timestamp);
        const auto copy_whole = [&](const Record& record) {
            copy(record);
            return true;
        };
        const auto read = m_sync_driven ? m_reader.TakeStampedWithPreviousSync(sync_time, copy_whole, timestamp)
                                        : m_reader.TakeNewerThanLastUsed(timeout, copy_whole, timestamp);
        return read == SampleReader<T>::Result::TAKEN ? Result::TAKEN : Result::TIMEOUT;
    }

private:
    // Reads of a half rewritten during the copy, per take.
    static constexpr int READS = 3;

    template <class Copy>
    Result TakeReplayed(Copy& copy, double& timestamp) {
        const Record* record = m_replay.GetNextMeas(m_cursor);
        if (record == nullptr) return Result::REPLAY_EMPTY;
        timestamp = norvel::LoadStampAcquire(record->timestamp);
        copy(*record);
        return Result::TAKEN;
    }

    SampleReader<T> m_reader;
    const fyrcore::FeMeas<T>& m_replay;
    typename fyrcore::FeMeas<T>::Cursor m_cursor;
    bool m_from_file = false;
    bool m_sync_driven = false;
};

}  // namespace m1::fyrctr
