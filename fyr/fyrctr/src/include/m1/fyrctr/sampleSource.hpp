#pragma once

#include "m1/fyrcore/feMeas.hpp"
#include "m1/fyrctr/sampleReader.hpp"
#include "norvel/SHMMeas.hpp"
#include "norvel/stamp.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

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
        m_reader.Restart();
    }

    // The cycle's sample, handed to `copy(const Record&)`; `timestamp` := its
    // stamp. Synchronisation-driven, the sample is the newest half stamped at
    // or after `sync_time`; otherwise the half newer than the last one used.
    // Throws kop::Exception naming the object when the front end shrank it
    // while it was read (SampleReader).
    template <class Copy>
    Result Take(double sync_time, std::chrono::milliseconds timeout, Copy&& copy, double& timestamp) {
        if (m_from_file) return TakeReplayed(copy, timestamp);
        const auto deadline = Clock::now() + timeout;
        const auto copy_whole = [&](const Record& record) {
            copy(record);
            return true;
        };
        // A rewrite during the copy means the front end has moved on: the
        // next read finds the newer half, or that the wanted one is gone.
        for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
            const auto read = m_sync_driven
                                  ? m_reader.Take([&](const norvel::SHMMeas<T>& shm,
                                                      double) { return BySync(shm, sync_time, deadline); },
                                                  copy_whole, timestamp)
                                  : m_reader.Take([&](const norvel::SHMMeas<T>& shm,
                                                      double last_used) { return Newer(shm, last_used, deadline); },
                                                  copy_whole, timestamp);
            if (read == SampleReader<T>::Result::TAKEN) return Result::TAKEN;
            if (read == SampleReader<T>::Result::NONE) return Result::TIMEOUT;
        }
        return Result::TIMEOUT;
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

    // The front end stamps each half with the time of a synchronisation, so
    // the newest half stamped at or after the one just received is the newest
    // complete sample that matches one. It is waited for up to the deadline,
    // should the front end finish it after the packet. (Looking for the stamp
    // of an earlier synchronisation would fail: a loop that slept longer than
    // two packet periods finds it overwritten in the two-record buffer.)
    static const Record* BySync(const norvel::SHMMeas<T>& shm, double sync_time, Clock::time_point deadline) {
        for (;;) {
            double t0 = 0.0;
            double t1 = 0.0;
            shm.GetPtrToRead(sync_time, t0, t1);
            const double newest = std::max(t0, t1);
            if (newest >= sync_time) {
                if (const Record* record = shm.GetPtrToRead(newest, t0, t1)) return record;
                continue;  // rewritten meanwhile: look again
            }
            if (Clock::now() >= deadline) return nullptr;
            std::this_thread::sleep_for(std::chrono::microseconds(1));
        }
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
};

}  // namespace m1::fyrctr
