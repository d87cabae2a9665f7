#pragma once

#include "norvel/SHMMeas.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace m1::fyrcore {

using norvel::FE_TYPES_COLLECT_ES_MEAS;
using norvel::FE_TYPES_COLLECT_PACT_MEAS;

// Conversions between a measurement record and its flat sample, the row form of
// the measurement files. Per segment the flat edge-sensor sample holds 6
// piston, 6 gap and 6 shear values (gap before shear, unlike the record); the
// flat actuator sample holds 3 values of each actuator block.

// Number of floats in the flat sample of one record.
constexpr std::size_t FE_MEAS_ES_SAMPLE_SIZE = norvel::NORVEL_NUM_SEGMENTS * 18;
constexpr std::size_t FE_MEAS_PACT_SAMPLE_SIZE = norvel::NORVEL_NUM_SEGMENTS * 6;

// The sample from index `start` into the float blocks; zeroes both per-segment
// words. Throws kop::Exception when `sample` ends before the sample does.
void CopySampleToFeMeas(int start, const std::vector<float>& sample,
                        norvel::SingleFEMeasType<FE_TYPES_COLLECT_ES_MEAS>& record);
// As above; the per-segment words stay as they are.
void CopySampleToFeMeas(int start, const std::vector<float>& sample,
                        norvel::SingleFEMeasType<FE_TYPES_COLLECT_PACT_MEAS>& record);

// Appends the record's flat sample to `samples`.
void AddFeMeasToSamples(const norvel::SingleFEMeasType<FE_TYPES_COLLECT_ES_MEAS>& record, std::vector<float>& samples);
void AddFeMeasToSamples(const norvel::SingleFEMeasType<FE_TYPES_COLLECT_PACT_MEAS>& record,
                        std::vector<float>& samples);

// Stamps the record (time stamp first, atomically) and sets every payload float
// to `value` and every per-segment word to 0.
void InitFeMeas(norvel::SingleFEMeasType<FE_TYPES_COLLECT_ES_MEAS>& record, int sample_number, double timestamp,
                float value);
void InitFeMeas(norvel::SingleFEMeasType<FE_TYPES_COLLECT_PACT_MEAS>& record, int sample_number, double timestamp,
                float value);

// Stamps the record and fills the payload from rand(), in a fixed order, so the
// same seed gives the same record.
void InitFeMeasRandom(norvel::SingleFEMeasType<FE_TYPES_COLLECT_ES_MEAS>& record, int sample_number,
                      double timestamp);
void InitFeMeasRandom(norvel::SingleFEMeasType<FE_TYPES_COLLECT_PACT_MEAS>& record, int sample_number,
                      double timestamp);

// Samples replayed from a matrix file ("meas": one row per sample, 14364 or
// 4788 columns) in place of the front ends' shared memory, one per cycle.
//
// Several loops may replay one instance while the main thread reloads it, so
// the replay position lives in a Cursor that each loop owns, and the records
// are held by generations: a load only swaps in a new one under a lock held
// for a pointer copy, and a loop holds the generation while it copies a
// record. Every cursor therefore sees every sample, and a load never frees a
// record a loop is copying.
template <norvel::FeType T>
class FeMeas {
public:
    using Record = norvel::SingleFEMeasType<T>;
    static constexpr int COLUMNS =
        static_cast<int>(T == FE_TYPES_COLLECT_ES_MEAS ? FE_MEAS_ES_SAMPLE_SIZE : FE_MEAS_PACT_SAMPLE_SIZE);
    static constexpr double SAMPLE_PERIOD = 0.002;

    // One loop's position in the replay, kept from one run of the loop to
    // the next (it holds the record it hands out, so nothing is allocated per
    // cycle); it starts again from the first sample only when the instance is
    // loaded, cleared or given its default sample.
    class Cursor {
    public:
        Cursor();
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;

    private:
        friend class FeMeas;
        std::uint64_t m_generation = 0;  // of the records the position is in
        std::unique_ptr<Record> m_record;
        int m_index = -1;                 // record handed out last, -1 none yet
        std::int64_t m_sample_count = 0;  // sample number of the loopback replay
        double m_timestamp = 0.0;         // time stamp of the loopback replay
    };

    FeMeas() = default;
    virtual ~FeMeas() = default;
    FeMeas(const FeMeas&) = delete;
    FeMeas& operator=(const FeMeas&) = delete;

    // Replaces every sample with the file's rows, stamped 0.0, 0.002, ... and
    // numbered 0, 1, ... On an error (no such file, another column count, no
    // rows: "File has no samples.") the samples stay as they were. An empty
    // file name leaves the replay empty.
    void Load(const std::string& file);
    void Clear();
    // One sample: every float `value`, sample number 0, time stamp 0.0.
    void SetDefaultSample(float value);
    std::size_t Size() const;

    // The cursor's next sample, null when there is none. With loopback the
    // replay wraps round and restamps the samples (numbers 1, 2, ..., times
    // 0.0, 0.002, ...); without it the file's own stamps, the last sample
    // repeated once the replay has reached it. The record belongs to the
    // cursor and stays valid until its next call. Allocates nothing.
    const Record* GetNextMeas(Cursor& cursor) const;

    // Written by the main thread while loops replay.
    std::atomic<bool> m_loopback{true};

private:
    using Records = std::vector<std::unique_ptr<Record>>;

    void Replace(std::shared_ptr<const Records> records);

    mutable std::mutex m_mutex;  // guards the m_records pointer and m_generation, not the records
    std::shared_ptr<const Records> m_records;
    std::uint64_t m_generation = 0;  // counts the replacements
};

using FeMeasEs = FeMeas<FE_TYPES_COLLECT_ES_MEAS>;
using FeMeasPact = FeMeas<FE_TYPES_COLLECT_PACT_MEAS>;

}  // namespace m1::fyrcore
