#pragma once

#include "tavbase/exceptionBuilder.hpp"
#include "norvel/SHMMeas.hpp"
#include "norvel/mappingFault.hpp"
#include "norvel/stamp.hpp"

#include <string>

namespace m1::fyrctr {

// How every loop takes its samples from a double-buffered measurement object:
// the loop's own selection rule picks the half, the loop's copy function
// copies what it needs at once, and a half the front end rewrote during the
// copy is not used. On the cycle: no lock, no allocation; a system call only
// after a read that found no sample, to see that the object still holds its
// two records.
template <norvel::FeType T>
class SampleReader {
public:
    using Record = norvel::SingleFEMeasType<T>;

    enum class Result { TAKEN, NONE, REWRITTEN };

    // Stamp of no real sample: the first free-running read accepts any
    // written half, the first synchronised lookup finds none.
    static constexpr double NO_SAMPLE_YET = 43.0;

    explicit SampleReader(norvel::SHMMeas<T>& shm) : m_shm(shm) {}

    // At each start of a run.
    void Restart() {
        m_last_used = NO_SAMPLE_YET;
        m_paused = false;
    }

    // `select(shm, last_used)` returns the half the loop's rule picks, or
    // null; `copy(record)` copies it and returns false when it saw the half
    // being rewritten. `timestamp` := the stamp of the half taken. First the
    // mapping the object's watcher offered, if any, is taken. Throws
    // kop::Exception naming the object when the front end shrank it while
    // it was read; after a read without a sample a shrunk object is not read.
    template <class Select, class Copy>
    Result Take(Select&& select, Copy&& copy, double& timestamp) {
        m_shm.TakeNewMapping();
        if (m_paused && !m_shm.Intact()) return Result::NONE;
        Result result = Result::NONE;
        const bool whole = norvel::GuardMappingFaults([&] {
            const norvel::SHMMeas<T>& shm = m_shm;
            const Record* record = select(shm, m_last_used);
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

    // A cycle that took no usable sample for another reason: the next read
    // looks at the object's size first.
    void Pause() { m_paused = true; }

private:
    norvel::SHMMeas<T>& m_shm;
    double m_last_used = NO_SAMPLE_YET;
    bool m_paused = false;  // the last read found no sample
};

}  // namespace m1::fyrctr
