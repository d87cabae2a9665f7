/*
 * Moves measurements between flat float samples and the ES and PACT record types, and fills
 * records with a constant or random values. FeMeas also serves a sequence of records loaded from a
 * matrix file. Load turns each file row into a record stamped with its row number and a time
 * stepped by SAMPLE_PERIOD. Replace then swaps the whole set in under the mutex and bumps a
 * generation counter. GetNextMeas holds a shared reference to the current set, restarts a cursor
 * whose generation is stale, and copies the next record into the cursor's own record.
 */
#include "m1/fyrcore/feMeas.hpp"

#include "m1/fyrcore/common.hpp"
#include "m1/fyrcore/utils.hpp"

#include "tavbase/exceptionBuilder.hpp"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace m1::fyrcore {

namespace {

using EsRecord = norvel::EsMeasRecord;
using PactRecord = norvel::PactMeasRecord;

constexpr std::size_t SEGMENTS = norvel::NORVEL_NUM_SEGMENTS;
constexpr std::size_t ES = norvel::NORVEL_NUM_ES_PER_SEGMENT;
constexpr std::size_t PACT = norvel::NORVEL_NUM_PACT_PER_SEGMENT;

// First element of the sample at `start`; refuses a sample that would be read
// past the vector's end.
const float* SampleAt(int start, const std::vector<float>& sample, std::size_t length) {
    // The size is compared with length first so the subtraction cannot wrap. With 10 elements and
    // a length of 4, starts 0 to 6 pass.
    if (start < 0 || sample.size() < length || static_cast<std::size_t>(start) > sample.size() - length) {
        KOP_THROW("Sample of " + std::to_string(length) + " elements at index " + std::to_string(start) +
                  " exceeds the " + std::to_string(sample.size()) + " elements given.");
    }
    return sample.data() + start;
}

float* AppendSample(std::vector<float>& samples, std::size_t length) {
    const std::size_t old_size = samples.size();
    // resize may reallocate, so the pointer is taken after it.
    samples.resize(old_size + length);
    return samples.data() + old_size;
}

// The raw integer from std::rand, unscaled, so values run from 0 to RAND_MAX.
float NextRandom() { return static_cast<float>(std::rand()); }

// Readers select a record by its time stamp, so it is stored whole, first.
template <typename Record>
void StoreTimestamp(Record& record, double timestamp) {
    // Exchanging through atomic_ref makes the store indivisible for readers that also access the
    // field atomically.
    std::atomic_ref<double>(record.timestamp).exchange(timestamp);
}

void StampEs(EsRecord& record, int sample_number, double timestamp) {
    StoreTimestamp(record, timestamp);
    // Going through int64 sign-extends, so a sample number of -1 becomes the largest uint64 value.
    record.sample_number = static_cast<std::uint64_t>(static_cast<std::int64_t>(sample_number));
    record.timestamp2 = timestamp;
}

void StampPact(PactRecord& record, int sample_number, double timestamp) {
    StoreTimestamp(record, timestamp);
    record.timestamp2 = timestamp;
    record.sample_number = static_cast<std::uint64_t>(static_cast<std::int64_t>(sample_number));
}

}  // namespace

void CopySampleToFeMeas(int start, const std::vector<float>& sample, EsRecord& record) {
    const float* in = SampleAt(start, sample, FE_MEAS_ES_SAMPLE_SIZE);
    // Each segment takes 3*ES consecutive floats: piston, then gap, then shear. Segment s writes
    // record entries s*ES to s*ES+ES-1 of each array.
    for (std::size_t s = 0; s < SEGMENTS; ++s, in += 3 * ES) {
        // The flat sample carries nothing for these fields, so they are zeroed.
        record.segment_data_1[s] = 0;
        record.segment_data_2[s] = 0;
        std::copy_n(in, ES, record.piston + s * ES);
        std::copy_n(in + ES, ES, record.gap + s * ES);
        std::copy_n(in + 2 * ES, ES, record.shear + s * ES);
    }
}

void CopySampleToFeMeas(int start, const std::vector<float>& sample, PactRecord& record) {
    const float* in = SampleAt(start, sample, FE_MEAS_PACT_SAMPLE_SIZE);
    // Each segment takes 2*PACT consecutive floats: actuator, then actuator_aux.
    for (std::size_t s = 0; s < SEGMENTS; ++s, in += 2 * PACT) {
        std::copy_n(in, PACT, record.actuator + s * PACT);
        std::copy_n(in + PACT, PACT, record.actuator_aux + s * PACT);
    }
}

void AddFeMeasToSamples(const EsRecord& record, std::vector<float>& samples) {
    // Appends rather than overwrites, so repeated calls build one row per record in the layout
    // CopySampleToFeMeas reads.
    float* out = AppendSample(samples, FE_MEAS_ES_SAMPLE_SIZE);
    for (std::size_t s = 0; s < SEGMENTS; ++s) {
        out = std::copy_n(record.piston + s * ES, ES, out);
        out = std::copy_n(record.gap + s * ES, ES, out);
        out = std::copy_n(record.shear + s * ES, ES, out);
    }
}

void AddFeMeasToSamples(const PactRecord& record, std::vector<float>& samples) {
    float* out = AppendSample(samples, FE_MEAS_PACT_SAMPLE_SIZE);
    for (std::size_t s = 0; s < SEGMENTS; ++s) {
        out = std::copy_n(record.actuator + s * PACT, PACT, out);
        out = std::copy_n(record.actuator_aux + s * PACT, PACT, out);
    }
}

void InitFeMeas(EsRecord& record, int sample_number, double timestamp, float value) {
    StampEs(record, sample_number, timestamp);
    std::fill_n(record.segment_data_1, SEGMENTS, 0);
    std::fill_n(record.segment_data_2, SEGMENTS, 0);
    std::fill_n(record.piston, norvel::NORVEL_NUM_ES, value);
    std::fill_n(record.gap, norvel::NORVEL_NUM_ES, value);
    std::fill_n(record.shear, norvel::NORVEL_NUM_ES, value);
}

void InitFeMeas(PactRecord& record, int sample_number, double timestamp, float value) {
    StampPact(record, sample_number, timestamp);
    std::fill_n(record.segment_data, SEGMENTS, 0);
    std::fill_n(record.actuator, norvel::NORVEL_NUM_PACT, value);
    std::fill_n(record.actuator_aux, norvel::NORVEL_NUM_PACT, value);
}

void InitFeMeasRandom(EsRecord& record, int sample_number, double timestamp) {
    StampEs(record, sample_number, timestamp);
    for (std::size_t s = 0; s < SEGMENTS; ++s) {
        record.segment_data_1[s] = 0;
        record.segment_data_2[s] = 0;
        // Fills only this segment's slice of each array.
        for (std::size_t k = s * ES; k < (s + 1) * ES; ++k) {
            record.piston[k] = NextRandom();
            record.gap[k] = NextRandom();
            record.shear[k] = NextRandom();
        }
    }
}

void InitFeMeasRandom(PactRecord& record, int sample_number, double timestamp) {
    StampPact(record, sample_number, timestamp);
    for (std::size_t s = 0; s < SEGMENTS; ++s) {
        record.segment_data[s] = 0;
        for (std::size_t k = s * PACT; k < (s + 1) * PACT; ++k) {
            record.actuator[k] = NextRandom();
            record.actuator_aux[k] = NextRandom();
        }
    }
}

// The cursor owns the record that GetNextMeas copies into and returns a pointer to.
template <norvel::FeType T>
FeMeas<T>::Cursor::Cursor() : m_record(std::make_unique<Record>()) {}

template <norvel::FeType T>
void FeMeas<T>::Replace(std::shared_ptr<const Records> records) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.swap(records);
        // Each cursor sees the changed generation on its next GetNextMeas and restarts from the
        // first record.
        ++m_generation;
    }
    // The old generation goes here, outside the lock, unless a loop is
    // copying one of its records at this moment: that loop lets it go.
}

template <norvel::FeType T>
void FeMeas<T>::Load(const std::string& file) {
    if (file.empty()) {
        LOG4CPLUS_DEBUG(GetLogger(), "Empty filename, skipped loading of meas matrix.");
        Clear();
        return;
    }
    int rows = -1;
    int cols = COLUMNS;
    std::vector<float> values;
    LoadMatrix(file, "meas", rows, cols, values, FITS_BINTABLE);
    if (rows <= 0) KOP_THROW("File has no samples.");

    auto records = std::make_shared<Records>();
    records->reserve(static_cast<std::size_t>(rows));
    double x = 0.0;
    for (int i = 0; i < rows; ++i) {
        auto record = std::make_unique<Record>();
        // Row i starts at i*cols, and SampleAt throws when values is too short for that row.
        CopySampleToFeMeas(i * cols, values, *record);
        StoreTimestamp(*record, x);
        record->sample_number = static_cast<std::uint64_t>(i);
        record->timestamp2 = x;
        records->push_back(std::move(record));
        // Row i gets sample number i and time i*SAMPLE_PERIOD: 0, SAMPLE_PERIOD, 2*SAMPLE_PERIOD
        // and so on.
        x += SAMPLE_PERIOD;
    }
    Replace(std::move(records));
    LOG4CPLUS_DEBUG(GetLogger(), "Loaded " << rows << " samples of " << cols << " values from " << file);
}

template <norvel::FeType T>
void FeMeas<T>::Clear() {
    // With no set, Size returns 0 and GetNextMeas returns null.
    Replace(nullptr);
}

template <norvel::FeType T>
void FeMeas<T>::SetDefaultSample(float value) {
    auto records = std::make_shared<Records>();
    records->push_back(std::make_unique<Record>());
    // A single record with sample number 0, time 0 and every measurement set to value.
    InitFeMeas(*records->front(), 0, 0.0, value);
    Replace(std::move(records));
}

template <norvel::FeType T>
std::size_t FeMeas<T>::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records ? m_records->size() : 0;
}

template <norvel::FeType T>
const typename FeMeas<T>::Record* FeMeas<T>::GetNextMeas(Cursor& cursor) const {
    std::shared_ptr<const Records> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The held reference keeps this set alive after the lock is released, even if Replace
        // swaps in another meanwhile.
        held = m_records;
        if (cursor.m_generation != m_generation) {
            cursor.m_generation = m_generation;
            // Index -1 makes the next step land on record 0.
            cursor.m_index = -1;
            cursor.m_sample_count = 0;
            cursor.m_timestamp = 0.0;
        }
    }
    if (!held || held->empty()) return nullptr;
    const Records& records = *held;
    const bool loopback = m_loopback.load(std::memory_order_relaxed);
    int next = cursor.m_index + 1;
    // With 3 records and the cursor at index 2, next is 3. Without loopback the cursor stays at 2
    // and repeats the last record; with loopback it wraps to 0.
    if (next < static_cast<int>(records.size())) {
        cursor.m_index = next;
    } else if (!loopback) {
        next = cursor.m_index;
    } else {
        cursor.m_index = 0;
        next = 0;
    }
    Record& out = *cursor.m_record;
    // The returned pointer refers to the cursor's own copy, so it stays valid until this cursor's
    // next call.
    std::memcpy(static_cast<void*>(&out), records[static_cast<std::size_t>(next)].get(), sizeof(Record));
    // In loopback the stored sample number and time are overwritten from the cursor's counters, so
    // they keep rising across wraps. The first call gives sample 1 at time 0, the second gives
    // sample 2 at SAMPLE_PERIOD.
    if (loopback) {
        ++cursor.m_sample_count;
        out.sample_number = static_cast<std::uint64_t>(cursor.m_sample_count);
        out.timestamp = cursor.m_timestamp;
        cursor.m_timestamp += SAMPLE_PERIOD;
    }
    return &out;
}

// The member templates are defined in this file, so only these two record types are instantiated
// here.
template class FeMeas<FE_TYPES_COLLECT_ES_MEAS>;
template class FeMeas<FE_TYPES_COLLECT_PACT_MEAS>;

}  // namespace m1::fyrcore
