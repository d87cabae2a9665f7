#pragma once

#include "m1/fyrcore/feMeas.hpp"
#include "m1/fyrctr/sampleReader.hpp"
#include "norvel/SHMMeas.hpp"
#include "norvel/stamp.hpp"

#include <algorithm>
#include <chrono>

namespace m1::fyrctr {

// Where a slow loop takes its sample each cycle: the replayed samples, or a
// double-buffered shared-memory object read either by synchronisation or as
// the newest half. The loop's copy function copies what it needs from the
// record at once; a half the front end rewrote during the copy is not used.
template <norvel::FeType T>
class SampleSource {
public:
    using Record = norvel::SingleFEMeasType<T>;

    enum class Result { TAKEN, TIMEOUT, REPLAY_EMPTY };

    SampleSource(norvel::SHMMeas<T>& shm, const fyrcore::FeMeas<T>& replay) : m_reader(shm), m_replay(replay) {}

    // At each start of the loop. The replay position is kept: it begins
    // again when the replayed samples are loaded.
    void Restart(bool from_file, bool sync_driven) {
        m_from_file = from_file;
        m_sync_driven = sync_driven;
        m_expected_sync = SampleReader<T>::NO_SAMPLE_YET;
        m_reader.Restart();
    }

    // Take() waits up to its time-out for a newer half: free-running from
    // shared memory. A time-out of the other ways is final.
    bool WaitsForNewer() const { return !m_from_file && !m_sync_driven; }

    // The cycle's sample, handed to `copy(const Record&)`; `timestamp` := its
    // stamp. Synchronisation-driven, the sample is the half stamped exactly
    // with the synchronisation time of the call before (the first call of a
    // run finds none), looked up once; otherwise the half newer than the last
    // one used. Throws kop::Exception naming the object when the front end
    // shrank it while it was read (SampleReader).
    template <class Copy>
    Result Take(double sync_time, std::chrono::milliseconds timeout, Copy&& copy, double& timestamp) {
        if (m_from_file) return TakeReplayed(copy, timestamp);
        if (m_sync_driven) {
            double t0 = 0.0;
            double t1 = 0.0;
            const Result result = Read(
                [&](const norvel::SHMMeas<T>& shm, double) { return shm.GetPtrToRead(m_expected_sync, t0, t1); },
                copy, timestamp);
            m_expected_sync = sync_time;  // found or not
            return result;
        }
        const auto deadline = Clock::now() + timeout;
        return Read([&](const norvel::SHMMeas<T>& shm, double last_used) { return Newer(shm, last_used, deadline); },
                    copy, timestamp);
    }

private:
    static constexpr int MAX_ATTEMPTS = 3;
    using Clock = std::chrono::steady_clock;

    template <class Copy>
    Result TakeReplayed(Copy& copy, double& timestamp) {
        const Record* record = m_replay.GetNextMeas(m_cursor);
        if (record == nullptr) return Result::REPLAY_EMPTY;
        timestamp = norvel::LoadStampAcquire(record->timestamp);
        copy(*record);
        return Result::TAKEN;
    }

    // A rewrite during the copy means the front end has moved on: the next
    // read finds the newer half, or that the wanted one is gone.
    template <class Select, class Copy>
    Result Read(Select&& select, Copy& copy, double& timestamp) {
        const auto copy_whole = [&](const Record& record) {
            copy(record);
            return true;
        };
        for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
            const auto read = m_reader.Take(select, copy_whole, timestamp);
            if (read == SampleReader<T>::Result::TAKEN) return Result::TAKEN;
            if (read == SampleReader<T>::Result::NONE) return Result::TIMEOUT;
        }
        return Result::TIMEOUT;
    }

    static const Record* Newer(const norvel::SHMMeas<T>& shm, double last_used, Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return shm.GetPtrToRead(last_used, std::max(left, std::chrono::milliseconds(0)));
    }

    SampleReader<T> m_reader;
    const fyrcore::FeMeas<T>& m_replay;
    typename fyrcore::FeMeas<T>::Cursor m_cursor;
    bool m_from_file = false;
    bool m_sync_driven = false;
    double m_expected_sync = SampleReader<T>::NO_SAMPLE_YET;
};

}  // namespace m1::fyrctr
