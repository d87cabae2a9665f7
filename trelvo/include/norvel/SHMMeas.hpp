#pragma once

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

}  // namespace m1::norvel
