#pragma once

#include "norvel/SHMMeas.hpp"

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

}  // namespace m1::fyrcore
