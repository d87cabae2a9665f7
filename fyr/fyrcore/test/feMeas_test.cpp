/*
 * Checks conversion between flat float sample rows and the ES and PACT record layouts, in both
 * directions, plus the initialisers that stamp and fill records. CopySampleToFeMeas fills a record
 * from the sample that starts at a given element offset, and AddFeMeasToSamples appends a record's
 * floats back. Records start out as Garbage, so any byte the functions leave alone keeps the fill
 * pattern and shows up in the memcmp checks. Rows gives every element a distinct value, so a
 * copied value shows where it came from.
 */
#include "m1/fyrcore/feMeas.hpp"

#include "koprt/exception.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>

using namespace m1::fyrcore;
using m1::norvel::EsMeasRecord;
using m1::norvel::PactMeasRecord;

namespace {

template <typename Record>
std::unique_ptr<Record> Garbage() {
    auto record = std::make_unique<Record>();
    // Fills every byte, padding included, so stamps and segment words the code does not write stay
    // recognisable.
    std::memset(record.get(), 0x5a, sizeof(Record));
    return record;
}

// Rows of distinct values: row r, element i holds r * length + i + 1.
std::vector<float> Rows(std::size_t rows, std::size_t length) {
    // iota numbers the rows consecutively from 1: element 0 of ES row 1 is 14365.
    std::vector<float> m(rows * length);
    std::iota(m.begin(), m.end(), 1.0f);
    return m;
}

}  // namespace

TEST(FeMeas, EsSampleRoundTripsWithGapBeforeShear) {
    const std::size_t n = FE_MEAS_ES_SAMPLE_SIZE;
    ASSERT_EQ(n, 14364u);
    const std::vector<float> matrix = Rows(2, n);
    auto record = Garbage<EsMeasRecord>();
    const EsMeasRecord before = *record;

    // The index is an element offset, so n selects row 1.
    CopySampleToFeMeas(static_cast<int>(n), matrix, *record);  // row 1
    const float row = static_cast<float>(n);
    // Each segment's 18 values are 6 pistons, then 6 gaps, then 6 shears: for row 1, piston[0] =
    // 14365, gap[0] = 14371, shear[0] = 14377 and piston[6] = 14383.
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(record->piston[k], row + 1 + k);
        EXPECT_EQ(record->gap[k], row + 7 + k);
        EXPECT_EQ(record->shear[k], row + 13 + k);
        EXPECT_EQ(record->piston[6 + k], row + 19 + k);  // segment 1 starts 18 later
    }
    // The last shear holds the last value of the row, so the sample is used in full.
    EXPECT_EQ(record->shear[4787], row + n);
    for (std::size_t s = 0; s < 798; ++s) {
        ASSERT_EQ(record->segment_data_1[s], 0);
        ASSERT_EQ(record->segment_data_2[s], 0);
    }
    EXPECT_EQ(std::memcmp(record.get(), &before, 24), 0);  // stamps untouched

    std::vector<float> samples{-1.0f, -2.0f};
    // Appends after the two values already present and leaves them as they were.
    AddFeMeasToSamples(*record, samples);
    ASSERT_EQ(samples.size(), 2 + n);
    EXPECT_TRUE(std::equal(samples.begin() + 2, samples.end(), matrix.begin() + n));
    EXPECT_EQ(samples[0], -1.0f);
}

TEST(FeMeas, PactSampleRoundTripsAndKeepsSegmentWords) {
    const std::size_t n = FE_MEAS_PACT_SAMPLE_SIZE;
    ASSERT_EQ(n, 4788u);
    const std::vector<float> matrix = Rows(3, n);
    auto record = Garbage<PactMeasRecord>();
    const PactMeasRecord before = *record;

    CopySampleToFeMeas(static_cast<int>(2 * n), matrix, *record);  // row 2
    const float row = static_cast<float>(2 * n);
    // PACT samples interleave 3 actuator values with 3 auxiliary values.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(record->actuator[k], row + 1 + k);
        EXPECT_EQ(record->actuator_aux[k], row + 4 + k);
        EXPECT_EQ(record->actuator[3 + k], row + 7 + k);
    }
    EXPECT_EQ(std::memcmp(record.get(), &before, 24), 0);
    // The segment words keep the fill pattern: copying the sample does not write them.
    EXPECT_EQ(std::memcmp(record->segment_data, before.segment_data, sizeof before.segment_data), 0);

    std::vector<float> samples;
    AddFeMeasToSamples(*record, samples);
    ASSERT_EQ(samples.size(), n);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), matrix.begin() + 2 * n));
}

TEST(FeMeas, SampleOutsideVectorIsRefused) {
    auto es = Garbage<EsMeasRecord>();
    auto pact = Garbage<PactMeasRecord>();
    const EsMeasRecord es_before = *es;
    const std::vector<float> one_es(FE_MEAS_ES_SAMPLE_SIZE, 1.0f);
    const std::vector<float> one_pact(FE_MEAS_PACT_SAMPLE_SIZE, 1.0f);
    // The offset must leave room for a whole sample: offset 1 with exactly one sample given, a
    // negative offset, and an empty vector are all refused.
    EXPECT_THROW(CopySampleToFeMeas(1, one_es, *es), kop::Exception);
    EXPECT_THROW(CopySampleToFeMeas(-1, one_es, *es), kop::Exception);
    EXPECT_THROW(CopySampleToFeMeas(0, {}, *es), kop::Exception);
    // A refused copy leaves the record byte for byte as it was.
    EXPECT_EQ(std::memcmp(es.get(), &es_before, sizeof es_before), 0);
    EXPECT_THROW(CopySampleToFeMeas(1, one_pact, *pact), kop::Exception);
    // Offset 0 with exactly one sample fits.
    EXPECT_NO_THROW(CopySampleToFeMeas(0, one_pact, *pact));
    try {
        CopySampleToFeMeas(3, one_pact, *pact);
        FAIL();
    } catch (const kop::Exception& e) {
        EXPECT_STREQ(e.what(), "Sample of 4788 elements at index 3 exceeds the 4788 elements given.");
    }
}

TEST(FeMeas, InitStampsAndFills) {
    auto es = Garbage<EsMeasRecord>();
    auto pact = Garbage<PactMeasRecord>();
    // -1 as the PACT sample number converts to the largest 64-bit value.
    InitFeMeas(*es, 7, 0.5, 1.0f);
    InitFeMeas(*pact, -1, 2.25, -3.0f);

    EXPECT_EQ(es->timestamp, 0.5);
    EXPECT_EQ(es->timestamp2, 0.5);
    EXPECT_EQ(es->sample_number, 7u);
    for (std::size_t i = 0; i < 4788; ++i) {
        ASSERT_EQ(es->piston[i], 1.0f);
        ASSERT_EQ(es->shear[i], 1.0f);
        ASSERT_EQ(es->gap[i], 1.0f);
    }
    for (std::size_t s = 0; s < 798; ++s) {
        ASSERT_EQ(es->segment_data_1[s], 0);
        ASSERT_EQ(es->segment_data_2[s], 0);
        ASSERT_EQ(pact->segment_data[s], 0);
    }

    EXPECT_EQ(pact->timestamp, 2.25);
    EXPECT_EQ(pact->timestamp2, 2.25);
    EXPECT_EQ(pact->sample_number, ~std::uint64_t{0});
    for (std::size_t i = 0; i < 2394; ++i) {
        ASSERT_EQ(pact->actuator[i], -3.0f);
        ASSERT_EQ(pact->actuator_aux[i], -3.0f);
    }
}

TEST(FeMeas, RandomFillFollowsRandSequence) {
    auto es = Garbage<EsMeasRecord>();
    auto again = Garbage<EsMeasRecord>();
    auto pact = Garbage<PactMeasRecord>();

    // The same seed gives byte-identical records.
    std::srand(1234);
    InitFeMeasRandom(*es, 3, 1.5);
    std::srand(1234);
    InitFeMeasRandom(*again, 3, 1.5);
    EXPECT_EQ(std::memcmp(es.get(), again.get(), sizeof(EsMeasRecord)), 0);

    std::srand(1234);
    // Values are drawn one rand() call each, in the order piston, gap, shear per element, while
    // the segment words are set to 0.
    EXPECT_EQ(es->piston[0], static_cast<float>(std::rand()));
    EXPECT_EQ(es->gap[0], static_cast<float>(std::rand()));
    EXPECT_EQ(es->shear[0], static_cast<float>(std::rand()));
    EXPECT_EQ(es->piston[1], static_cast<float>(std::rand()));
    EXPECT_EQ(es->sample_number, 3u);
    EXPECT_EQ(es->segment_data_2[797], 0);

    std::srand(99);
    InitFeMeasRandom(*pact, 4, 2.0);
    std::srand(99);
    EXPECT_EQ(pact->actuator[0], static_cast<float>(std::rand()));
    EXPECT_EQ(pact->actuator_aux[0], static_cast<float>(std::rand()));
    EXPECT_EQ(pact->actuator[1], static_cast<float>(std::rand()));
    EXPECT_EQ(pact->timestamp, 2.0);
    EXPECT_EQ(pact->segment_data[0], 0);
}
