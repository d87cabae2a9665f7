#pragma once

#include "kop/logger.hpp"
#include "norvel/stamp.hpp"
#include "norvel/watchedObject.hpp"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace m1::norvel {

// Names of the shared-memory objects, without the leading "/".
const std::string NORVEL_IPC_NAME_SHMSYNC = "M1Sync";
const std::string NORVEL_IPC_NAME_SHMMEAS_ES = "M1EsMeas";
const std::string NORVEL_IPC_NAME_SHMMEAS_PACT = "M1PactMeas";
const std::string NORVEL_IPC_NAME_SHMMEAS = "M1EsPactMeas";
const std::string NORVEL_IPC_NAME_SHMREF = "M1PactRef";

// The records are sized for the whole mirror, whatever segment count a
// program is configured with.
constexpr std::size_t NORVEL_NUM_SEGMENTS = 798;
constexpr std::size_t NORVEL_NUM_ES_PER_SEGMENT = 6;
constexpr std::size_t NORVEL_NUM_PACT_PER_SEGMENT = 3;
constexpr std::size_t NORVEL_NUM_ES = NORVEL_NUM_SEGMENTS * NORVEL_NUM_ES_PER_SEGMENT;
constexpr std::size_t NORVEL_NUM_PACT = NORVEL_NUM_SEGMENTS * NORVEL_NUM_PACT_PER_SEGMENT;

// Kinds of front-end measurement record.
enum FeType { FE_TYPES_COLLECT_ES_MEAS, FE_TYPES_COLLECT_PACT_MEAS };

// One measurement sample as the front ends lay it out in shared memory
// (x86-64, natural alignment, no padding). A reader picks a record by
// `timestamp` alone; 0.0 means never written.
template <FeType T>
struct SingleFEMeasType;

template <>
struct SingleFEMeasType<FE_TYPES_COLLECT_ES_MEAS> {
    double timestamp;
    std::uint64_t sample_number;
    double timestamp2;
    float piston[NORVEL_NUM_ES];  // segment s at 6s .. 6s+5
    float shear[NORVEL_NUM_ES];
    float gap[NORVEL_NUM_ES];
    std::int32_t segment_data_1[NORVEL_NUM_SEGMENTS];
    std::int32_t segment_data_2[NORVEL_NUM_SEGMENTS];
};

template <>
struct SingleFEMeasType<FE_TYPES_COLLECT_PACT_MEAS> {
    double timestamp;
    std::uint64_t sample_number;
    double timestamp2;
    float actuator[NORVEL_NUM_PACT];  // segment s at 3s .. 3s+2
    float actuator_aux[NORVEL_NUM_PACT];
    std::int32_t segment_data[NORVEL_NUM_SEGMENTS];
};

using EsMeasRecord = SingleFEMeasType<FE_TYPES_COLLECT_ES_MEAS>;
using PactMeasRecord = SingleFEMeasType<FE_TYPES_COLLECT_PACT_MEAS>;

// The byte layout is shared with processes outside this system.
static_assert(std::is_standard_layout_v<EsMeasRecord> && std::is_trivially_copyable_v<EsMeasRecord>);
static_assert(sizeof(EsMeasRecord) == 63864);
static_assert(offsetof(EsMeasRecord, timestamp) == 0);
static_assert(offsetof(EsMeasRecord, sample_number) == 8);
static_assert(offsetof(EsMeasRecord, timestamp2) == 16);
static_assert(offsetof(EsMeasRecord, piston) == 24);
static_assert(offsetof(EsMeasRecord, shear) == 19176);
static_assert(offsetof(EsMeasRecord, gap) == 38328);
static_assert(offsetof(EsMeasRecord, segment_data_1) == 57480);
static_assert(offsetof(EsMeasRecord, segment_data_2) == 60672);

static_assert(std::is_standard_layout_v<PactMeasRecord> && std::is_trivially_copyable_v<PactMeasRecord>);
static_assert(sizeof(PactMeasRecord) == 22368);
static_assert(offsetof(PactMeasRecord, timestamp) == 0);
static_assert(offsetof(PactMeasRecord, sample_number) == 8);
static_assert(offsetof(PactMeasRecord, timestamp2) == 16);
static_assert(offsetof(PactMeasRecord, actuator) == 24);
static_assert(offsetof(PactMeasRecord, actuator_aux) == 9600);
static_assert(offsetof(PactMeasRecord, segment_data) == 19176);

// The time stamp is stored and loaded as one indivisible 64-bit access.
static_assert(alignof(EsMeasRecord) >= 8 && alignof(PactMeasRecord) >= 8);

// Reader of a measurement object: two records back to back, which the front
// end fills alternately and stamps last. The halves are told apart by their
// time stamps alone. A caller copies what it needs from the returned half at
// once and then checks with StampUnchanged(half->timestamp, stamp) that the
// front end did not rewrite the half during the copy.
template <FeType T>
class SHMMeas {
public:
    using Record = SingleFEMeasType<T>;

    // An object of another size is set to two records.
    explicit SHMMeas(const std::string& name) : m_shm(name, 2 * sizeof(Record), Sizing::EXACT) {
        KOP_LOG_TRACE_FUNCTION();
        m_meas = static_cast<Record*>(m_shm.Data());
    }
    virtual ~SHMMeas() { KOP_LOG_TRACE_FUNCTION(); }
    SHMMeas(const SHMMeas&) = delete;
    SHMMeas& operator=(const SHMMeas&) = delete;

    // The half stamped exactly `t` (half 0 first); t0 and t1 receive both stamps.
    // Null when no half carries `t` or nothing was ever written.
    const Record* GetPtrToRead(double t, double& t0, double& t1) const {
        if (m_meas == nullptr) return nullptr;
        t0 = Stamp(0);
        t1 = Stamp(1);
        if (t0 == 0.0 && t1 == 0.0) return nullptr;
        if (Stamp(0) == t) return &m_meas[0];
        if (Stamp(1) == t) return &m_meas[1];
        return nullptr;
    }

    // Waits up to `timeout` for a half stamped later than `t` and returns the
    // newer half (half 0 when both carry the same stamp). A half that is newer
    // already is returned even when the time-out has passed.
    const Record* GetPtrToRead(double t, std::chrono::milliseconds timeout) const {
        if (m_meas == nullptr) return nullptr;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (Stamp(0) > t || Stamp(1) > t) return Stamp(1) > Stamp(0) ? &m_meas[1] : &m_meas[0];
            if (std::chrono::steady_clock::now() >= deadline) return nullptr;
            timespec pause{0, 1000};
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
            }
        }
    }

    // The front end owns the object: it may remove it and make it anew, or
    // shrink it. These are for the one thread that reads, between reads.

    // Opens the object by name again (at every start of a run).
    void Reopen() {
        m_shm.Reopen();
        m_meas = static_cast<Record*>(m_shm.Data());
    }
    // Switches to the mapping the object's watcher offered (see
    // WatchedObject); true when it did. Lock-free.
    bool TakeNewMapping() {
        if (!m_shm.TakeOffered()) return false;
        m_meas = static_cast<Record*>(m_shm.Data());
        return true;
    }
    // Both records are still backed by the object: reading them cannot fault.
    bool Intact() const { return m_shm.Intact(); }
    // "/" + prefix + name, for messages.
    const std::string& ObjectName() const { return m_shm.Name(); }
    // For the thread that watches the name.
    WatchedObject& Watched() { return m_shm; }

private:
    double Stamp(int half) const { return LoadStampAcquire(m_meas[half].timestamp); }

    WatchedObject m_shm;  // the object handle and its mapping
    Record* m_meas = nullptr;
};

}  // namespace m1::norvel
