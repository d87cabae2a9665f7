#pragma once

#include "tavbase/exceptionBuilder.hpp"
#include "m1/fyrcore/feMeas.hpp"
#include "norvel/SHMMeas.hpp"
#include "norvel/mappingFault.hpp"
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

    // Stamp of no real sample: the first free-running read accepts any written half.
    static constexpr double NO_SAMPLE_YET = 43.0;

    SampleSource(norvel::SHMMeas<T>& shm, const fyrcore::FeMeas<T>& replay) : m_shm(shm), m_replay(replay) {}

    // At each start of the loop. The replay position is kept: it begins
    // again when the replayed samples are loaded.
    void Restart(bool from_file, bool sync_driven) {
        m_from_file = from_file;
        m_sync_driven = sync_driven;
        m_last_used = NO_SAMPLE_YET;
        m_last_taken = Clock::now();
        m_last_reopen_check = m_last_taken;
        m_paused = false;
    }

    // The cycle's sample, handed to `copy(const Record&)`; `timestamp` := its
    // stamp. Synchronisation-driven, the sample is the newest half stamped at
    // or after `sync_time`; otherwise the half newer than the last one used.
    // Throws kop::Exception naming the object when the front end shrank it
    // while it was read; after a pause a shrunk object is not read, and about
    // every second of a pause the object is mapped anew when the front end
    // made it anew.
    template <class Copy>
    Result Take(double sync_time, std::chrono::milliseconds timeout, Copy&& copy, double& timestamp) {
        if (m_from_file) return TakeReplayed(copy, timestamp);
        Result result = Result::TIMEOUT;
        if (!m_paused || m_shm.Intact()) {
            const bool whole =
                norvel::GuardMappingFaults([&] { result = TakeShared(sync_time, timeout, copy, timestamp); });
            if (!whole) {
                KOP_THROW("Shared memory " + m_shm.ObjectName() + " shrank below its two records (" +
                          std::to_string(2 * sizeof(Record)) + " bytes) while it was read.");
            }
        }
        if (result == Result::TAKEN) {
            m_paused = false;
            m_last_taken = Clock::now();
        } else {
            NoteNoSample();
        }
        return result;
    }

    double LastUsed() const { return m_last_used; }

private:
    static constexpr int MAX_ATTEMPTS = 3;
    using Clock = std::chrono::steady_clock;

    template <class Copy>
    Result TakeReplayed(Copy& copy, double& timestamp) {
        const Record* record = m_replay.GetNextMeas(m_cursor);
        if (record == nullptr) return Result::REPLAY_EMPTY;
        timestamp = norvel::LoadStampAcquire(record->timestamp);
        copy(*record);
        m_last_used = timestamp;
        return Result::TAKEN;
    }

    template <class Copy>
    Result TakeShared(double sync_time, std::chrono::milliseconds timeout, Copy& copy, double& timestamp) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // A rewrite during the copy means the front end has moved on: the
        // next read finds the newer half, or that the wanted one is gone.
        for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
            const Record* record = m_sync_driven ? BySync(sync_time, deadline) : Newer(deadline);
            if (record == nullptr) return Result::TIMEOUT;
            timestamp = norvel::LoadStampAcquire(record->timestamp);
            copy(*record);
            if (norvel::StampUnchanged(record->timestamp, timestamp)) {
                m_last_used = timestamp;
                return Result::TAKEN;
            }
        }
        return Result::TIMEOUT;
    }

    // Mapping allocates and calls the system: only while no sample comes,
    // about once a second.
    void NoteNoSample() {
        m_paused = true;
        const auto now = Clock::now();
        if (now - m_last_taken < std::chrono::seconds(1) || now - m_last_reopen_check < std::chrono::seconds(1)) return;
        m_last_reopen_check = now;
        m_shm.ReopenIfReplaced();
    }

    // The front end stamps each half with the time of a synchronisation, so
    // the newest half stamped at or after the one just received is the newest
    // complete sample that matches one. It is waited for up to the deadline,
    // should the front end finish it after the packet. (Looking for the stamp
    // of an earlier synchronisation would fail: a loop that slept longer than
    // two packet periods finds it overwritten in the two-record buffer.)
    const Record* BySync(double sync_time, Clock::time_point deadline) const {
        for (;;) {
            double t0 = 0.0;
            double t1 = 0.0;
            m_shm.GetPtrToRead(sync_time, t0, t1);
            const double newest = std::max(t0, t1);
            if (newest >= sync_time) {
                if (const Record* record = m_shm.GetPtrToRead(newest, t0, t1)) return record;
                continue;  // rewritten meanwhile: look again
            }
            if (Clock::now() >= deadline) return nullptr;
            std::this_thread::sleep_for(std::chrono::microseconds(1));
        }
    }

    const Record* Newer(Clock::time_point deadline) const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return m_shm.GetPtrToRead(m_last_used, std::max(left, std::chrono::milliseconds(0)));
    }

    norvel::SHMMeas<T>& m_shm;
    const fyrcore::FeMeas<T>& m_replay;
    typename fyrcore::FeMeas<T>::Cursor m_cursor;
    bool m_from_file = false;
    bool m_sync_driven = false;
    double m_last_used = NO_SAMPLE_YET;
    Clock::time_point m_last_taken;
    Clock::time_point m_last_reopen_check;
    bool m_paused = false;  // the last take found no sample
};

}  // namespace m1::fyrctr
