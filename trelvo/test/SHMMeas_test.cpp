/*
 * Tests the measurement reader against a second mapping of the same object, which plays the front
 * end. Each reader sizes the object to two records. The tests then write stamps and sample numbers
 * through that second mapping and check which half each read returns. The reader returns pointers
 * into its own mapping, so the sample numbers are what tell its halves apart.
 */
#include "norvel/SHMMeas.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace m1::norvel;
using namespace std::chrono_literals;

namespace {

class SHMMeasTest : public ::testing::Test {
protected:
    m1::norvel::testing::ScopedShmPrefix m_shm{"shmmeastest"};
    // The front end's view of the object.
    static EsMeasRecord* Halves(SharedObject& object) { return static_cast<EsMeasRecord*>(object.Data()); }
};

// Size in bytes of the named object as stat reports it under /dev/shm; 0 when stat fails, as for
// an object that does not exist.
std::size_t SizeOf(const std::string& name) {
    struct stat st {};
    return stat(("/dev/shm" + ShmObjectName(name)).c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

}  // namespace

TEST_F(SHMMeasTest, FreshObjectHasNoSample) {
    SHMMeas<FE_TYPES_COLLECT_ES_MEAS> reader(NORVEL_IPC_NAME_SHMMEAS_ES);
    // Two ES records of 63864 bytes each.
    EXPECT_EQ(SizeOf(NORVEL_IPC_NAME_SHMMEAS_ES), 127728u);
    double t0 = -1, t1 = -1;
    EXPECT_EQ(reader.GetPtrToRead(0.0, t0, t1), nullptr);
    EXPECT_EQ(t0, 0.0);
    EXPECT_EQ(t1, 0.0);
    SharedObject front(NORVEL_IPC_NAME_SHMMEAS_ES, 0);
    Halves(front)[1].sample_number = 1;
    // Both stamps are still 0.0 and so equal: the read for a newer half returns half 0, whose
    // sample number was never set.
    const EsMeasRecord* newer = reader.GetPtrToRead(-1.0, 0ms);  // any stamp is newer than -1
    ASSERT_NE(newer, nullptr);
    EXPECT_EQ(newer->sample_number, 0u);
    // Neither stamp is later than 0.0, so the wait ends with null once its 3 ms are up.
    EXPECT_EQ(reader.GetPtrToRead(0.0, 3ms), nullptr);

    SHMMeas<FE_TYPES_COLLECT_PACT_MEAS> pact(NORVEL_IPC_NAME_SHMMEAS_PACT);
    // Two PACT records of 22368 bytes each.
    EXPECT_EQ(SizeOf(NORVEL_IPC_NAME_SHMMEAS_PACT), 44736u);
}

TEST_F(SHMMeasTest, HalvesAreSelectedByStamp) {
    SHMMeas<FE_TYPES_COLLECT_ES_MEAS> reader(NORVEL_IPC_NAME_SHMMEAS_ES);
    SharedObject front(NORVEL_IPC_NAME_SHMMEAS_ES, 0);
    EsMeasRecord* h = Halves(front);
    h[0].sample_number = 0;  // tells the halves apart in the reader's own mapping
    h[1].sample_number = 1;
    auto half = [](const EsMeasRecord* r) { return r == nullptr ? -1 : static_cast<int>(r->sample_number); };
    struct Case {
        double s0, s1, t;
        int by_stamp;  // index of the half the read by stamp gives, -1 none
        int newer;     // index of the half the read for newer gives, -1 none
    };
    // For example {3.0, 2.0, 2.0}: stamp 2.0 is found in half 1, and only half 0 is later than
    // 2.0. The last case shows that one zero stamp alone does not count as nothing written.
    const Case cases[] = {
        {1.0, 2.0, 1.0, 0, 1},  {3.0, 2.0, 2.0, 1, 0},  {2.0, 2.0, 2.0, 0, -1},
        {2.0, 2.0, 1.0, -1, 0}, {1.0, 2.0, 5.0, -1, -1}, {0.0, 0.5, 0.25, -1, 1},
    };
    for (const Case& c : cases) {
        StoreStampRelease(h[0].timestamp, c.s0);
        StoreStampRelease(h[1].timestamp, c.s1);
        double t0 = 0, t1 = 0;
        const EsMeasRecord* by = reader.GetPtrToRead(c.t, t0, t1);
        EXPECT_EQ(half(by), c.by_stamp) << c.s0 << " " << c.s1 << " " << c.t;
        EXPECT_EQ(t0, c.s0);
        EXPECT_EQ(t1, c.s1);
        // In the cases with no later half, this read returns only after its 2 ms wait.
        EXPECT_EQ(half(reader.GetPtrToRead(c.t, 2ms)), c.newer) << c.s0 << " " << c.s1 << " " << c.t;
    }
}

// An object of another size is set to two records, smaller or larger; a
// writer that has the larger one mapped keeps writing its two records.
TEST_F(SHMMeasTest, ObjectOfAnotherSizeIsResizedToTwoRecords) {
    for (const std::size_t size : {std::size_t{1000}, std::size_t{200000}}) {
        SCOPED_TRACE(size);
        RemoveSharedObject(NORVEL_IPC_NAME_SHMMEAS_ES);
        RemoveSharedObject(NORVEL_IPC_NAME_SHMMEAS_PACT);
        SharedObject es(NORVEL_IPC_NAME_SHMMEAS_ES, size);
        SharedObject pact(NORVEL_IPC_NAME_SHMMEAS_PACT, size);
        SHMMeas<FE_TYPES_COLLECT_ES_MEAS> es_reader(NORVEL_IPC_NAME_SHMMEAS_ES);
        SHMMeas<FE_TYPES_COLLECT_PACT_MEAS> pact_reader(NORVEL_IPC_NAME_SHMMEAS_PACT);
        EXPECT_EQ(SizeOf(NORVEL_IPC_NAME_SHMMEAS_ES), 127728u);
        EXPECT_EQ(SizeOf(NORVEL_IPC_NAME_SHMMEAS_PACT), 44736u);
        // Only the larger mapping reaches half 1, which starts at byte 63864; the reader, now
        // sized to 127728 bytes, must see what that writer puts there.
        if (size > 127728u) {
            Halves(es)[1].sample_number = 3;
            StoreStampRelease(Halves(es)[1].timestamp, 9.0);
            double t0 = 0.0;
            double t1 = 0.0;
            const auto* half = es_reader.GetPtrToRead(9.0, t0, t1);
            ASSERT_NE(half, nullptr);
            EXPECT_EQ(half->sample_number, 3u);
        }
    }
}

TEST_F(SHMMeasTest, DestroyingOneReaderLeavesTheObjectAndTheOtherMapping) {
    auto first = std::make_unique<SHMMeas<FE_TYPES_COLLECT_ES_MEAS>>(NORVEL_IPC_NAME_SHMMEAS_ES);
    SHMMeas<FE_TYPES_COLLECT_ES_MEAS> second(NORVEL_IPC_NAME_SHMMEAS_ES);
    // The second reader's mapping must outlive the first reader, and the object must keep its
    // two-record size.
    first.reset();
    SharedObject front(NORVEL_IPC_NAME_SHMMEAS_ES, 0);
    Halves(front)[1].sample_number = 11;
    StoreStampRelease(Halves(front)[1].timestamp, 7.0);
    double t0 = 0, t1 = 0;
    const EsMeasRecord* got = second.GetPtrToRead(7.0, t0, t1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->sample_number, 11u);
    EXPECT_EQ(SizeOf(NORVEL_IPC_NAME_SHMMEAS_ES), 127728u);
}
