#pragma once

#include "norvel/stamp.hpp"
#include "norvel/watchedObject.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace m1::norvel {

constexpr std::size_t SHMREF_NUM_SEGMENTS = 798;
constexpr std::size_t SHMREF_NUM_PACT = SHMREF_NUM_SEGMENTS * 3;

// The actuator-reference record the front ends read. A writer stores the
// payload, then the sample number, then the time stamp with release ordering;
// a reader loads the stamp with acquire ordering, copies, and loads it again
// to see that nothing was rewritten under the copy.
struct ShmRefRecord {
    double timestamp;
    std::int64_t sample_number;
    float reference[SHMREF_NUM_PACT];
    bool segment_enabled[SHMREF_NUM_SEGMENTS];
};

static_assert(std::is_standard_layout_v<ShmRefRecord> && std::is_trivially_copyable_v<ShmRefRecord>);
static_assert(offsetof(ShmRefRecord, timestamp) == 0);
static_assert(offsetof(ShmRefRecord, sample_number) == 8);
static_assert(offsetof(ShmRefRecord, reference) == 16);
static_assert(offsetof(ShmRefRecord, segment_enabled) == 9592);
static_assert(alignof(ShmRefRecord) >= 8);

// Writer of the actuator-reference object ("/" + $M1_SHM_PREFIX + name),
// opened or created when it is built.
class SHMRef {
public:
    explicit SHMRef(const std::string& name);
    ~SHMRef();
    SHMRef(const SHMRef&) = delete;
    SHMRef& operator=(const SHMRef&) = delete;

    // Never null while the object lives.
    ShmRefRecord* GetPtrToWrite();
    // Every reference 0.0 and the segment flags copied from `segment_enabled`
    // (798 of them); the stamps are kept.
    void Clear(const bool* segment_enabled);

    // The reader owns the object too: it may remove it and make it anew, or
    // shrink it. These are for the one thread that writes, between writes;
    // they invalidate what GetPtrToWrite returned.

    // Opens the object by name again (at every start of a run).
    void Reopen();
    // Switches to the mapping the object's watcher offered (see
    // WatchedObject); true when it did. Lock-free.
    bool TakeNewMapping();
    // The record is still backed by the object: writing it cannot fault.
    bool Intact() const;
    // "/" + prefix + name, for messages.
    const std::string& ObjectName() const;
    // For the thread that watches the name.
    WatchedObject& Watched() { return m_object; }

private:
    WatchedObject m_object;
    ShmRefRecord* m_record = nullptr;
};

}  // namespace m1::norvel
