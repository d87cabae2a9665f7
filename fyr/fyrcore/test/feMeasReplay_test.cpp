/*
 * Replays measurement records loaded from FITS files that the fixture writes, checking cursor
 * order, sample numbers and timestamps, loopback, failed and empty loads, allocation-free replay,
 * and loading while two threads replay. Each test gets its own temporary directory, removed in
 * TearDown. Every written row r holds r + 1 in all columns, so Replay recovers the row index from
 * actuator[0] minus 1.
 */
#include "m1/fyrcore/feMeas.hpp"
#include "m1/fyrcore/utils.hpp"
#include "koprt/testing/testThread.hpp"

#include "koprt/exception.hpp"

#include "m1/fyrcore/testing/allocationCounter.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace m1::fyrcore;
namespace fs = std::filesystem;

namespace {

class FeMeasReplay : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep concurrent runs and separate tests in distinct
        // directories.
        m_dir = fs::temp_directory_path() / ("femeas-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A replay file whose row r holds r + 1 in every column.
    std::string File(const std::string& name, int rows, int cols) {
        std::vector<float> values;
        // Row r contributes cols copies of r + 1; row 0 holds 1.0 throughout.
        for (int r = 0; r < rows; ++r) values.insert(values.end(), static_cast<std::size_t>(cols), r + 1.0f);
        const std::string file = (m_dir / name).string();
        SaveMatrix(file, "meas", rows, cols, values, true, FITS_BINTABLE);
        return file;
    }

    fs::path m_dir;
};

struct Seen {
    float row;
    std::uint64_t number;
    double stamp;
};

// Reads up to n records through the cursor and stops early at the first null result.
template <typename M>
std::vector<Seen> Replay(const M& meas, typename M::Cursor& cursor, int n) {
    std::vector<Seen> seen;
    for (int i = 0; i < n; ++i) {
        const auto* r = meas.GetNextMeas(cursor);
        if (r == nullptr) break;
        seen.push_back({r->actuator[0] - 1.0f, r->sample_number, r->timestamp});
    }
    return seen;
}

void ExpectSeen(const std::vector<Seen>& seen, const std::vector<Seen>& expected) {
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].row, expected[i].row) << i;
        EXPECT_EQ(seen[i].number, expected[i].number) << i;
        // Stamps go up in steps of 0.002, which are not exact in floating point, so they are
        // compared with a tolerance.
        EXPECT_NEAR(seen[i].stamp, expected[i].stamp, 1e-12) << i;
    }
}

}  // namespace

TEST_F(FeMeasReplay, LoopbackWrapsAndRestampsWithoutItTheLastSampleRepeats) {
    FeMeasPact meas;
    meas.Load(File("three.fits", 3, FeMeasPact::COLUMNS));
    ASSERT_EQ(meas.Size(), 3u);
    {
        FeMeasPact::Cursor cursor;
        // With loopback the sample numbers and stamps keep growing across the wrap: the seventh
        // record is row 0 again with number 7 and stamp 6 × 0.002 = 0.012.
        ExpectSeen(Replay(meas, cursor, 7), {{0, 1, 0.0},
                                             {1, 2, 0.002},
                                             {2, 3, 0.004},
                                             {0, 4, 0.006},
                                             {1, 5, 0.008},
                                             {2, 6, 0.010},
                                             {0, 7, 0.012}});
    }
    meas.m_loopback = false;
    FeMeasPact::Cursor cursor;
    // Without loopback numbering starts at 0, and once the rows are used up the last record
    // repeats unchanged.
    ExpectSeen(Replay(meas, cursor, 5), {{0, 0, 0.0}, {1, 1, 0.002}, {2, 2, 0.004}, {2, 2, 0.004}, {2, 2, 0.004}});

    meas.m_loopback = true;
    meas.Load(File("one.fits", 1, FeMeasPact::COLUMNS));  // the cursor starts again on the new samples
    ExpectSeen(Replay(meas, cursor, 3), {{0, 1, 0.0}, {0, 2, 0.002}, {0, 3, 0.004}});
}

TEST_F(FeMeasReplay, FailedLoadKeepsTheSamplesAndAnEmptyNameEmptiesTheReplay) {
    FeMeasEs es;
    // With nothing loaded, one default record is replayed: float fields take the default value and
    // the segment words are 0.
    es.SetDefaultSample(1.0f);
    FeMeasEs::Cursor cursor;
    const auto* first = es.GetNextMeas(cursor);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->piston[0], 1.0f);
    EXPECT_EQ(first->shear[4787], 1.0f);
    EXPECT_EQ(first->segment_data_2[797], 0);

    // A file one column too narrow, a missing file and a file in the other layout each throw, and
    // the samples already loaded stay in place.
    EXPECT_THROW(es.Load(File("narrow.fits", 2, FeMeasEs::COLUMNS - 1)), kop::Exception);
    EXPECT_THROW(es.Load((m_dir / "missing.fits").string()), kop::Exception);
    EXPECT_THROW(es.Load(File("pact.fits", 2, FeMeasPact::COLUMNS)), kop::Exception);
    EXPECT_EQ(es.Size(), 1u);
    const auto* again = es.GetNextMeas(cursor);
    ASSERT_NE(again, nullptr);
    // The second read of the kept record carries sample number 2, so the cursor was not reset.
    EXPECT_EQ(again->sample_number, 2u) << "the replay went on where it was";

    // An empty name empties the replay: Size is 0 and the next read yields null.
    es.Load("");
    EXPECT_EQ(es.Size(), 0u);
    EXPECT_EQ(es.GetNextMeas(cursor), nullptr);
}

TEST_F(FeMeasReplay, EachCursorSeesEverySampleAndReplayingAllocatesNothing) {
    FeMeasPact meas;
    meas.Load(File("three.fits", 3, FeMeasPact::COLUMNS));
    FeMeasPact::Cursor edc;
    FeMeasPact::Cursor fdc;
    // Two cursors are independent: each sees rows 1, 2, 3, 1, 2, 3 in turn.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(meas.GetNextMeas(edc)->actuator[0], static_cast<float>(i % 3 + 1));
        ASSERT_EQ(meas.GetNextMeas(fdc)->actuator[0], static_cast<float>(i % 3 + 1));
    }
    if (!m1::test::AllocationCountingAvailable()) GTEST_SKIP() << "no allocation counting in sanitizer builds";
    const std::size_t before = m1::test::AllocationsOnThisThread();
    // 100 reads pass through the wrap many times, with no heap allocation on this thread.
    for (int i = 0; i < 100; ++i) meas.GetNextMeas(edc);
    EXPECT_EQ(m1::test::AllocationsOnThisThread(), before);
}

TEST_F(FeMeasReplay, ConcurrencyLoadingWhileTwoLoopsReplay) {
    FeMeasPact meas;
    const std::string three = File("three.fits", 3, FeMeasPact::COLUMNS);
    const std::string one = File("one.fits", 1, FeMeasPact::COLUMNS);
    meas.Load(three);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    auto loop = [&] {
        FeMeasPact::Cursor cursor;
        std::uint64_t last = 0;
        while (!stop.load()) {
            const auto* r = meas.GetNextMeas(cursor);
            if (r == nullptr) continue;
            // A whole record of one file: its first and last values agree.
            if (r->actuator[0] != r->actuator_aux[2393] || r->actuator[0] < 1.0f || r->actuator[0] > 3.0f) ++bad;
            // Within one generation the numbers count up by one; a load starts again at 1.
            if (r->sample_number != last + 1 && r->sample_number != 1) ++bad;
            last = r->sample_number;
        }
    };
    kop::testing::TestThread a(loop);
    kop::testing::TestThread b(loop);
    // Loads alternate between the one-row and three-row files, with a Clear at i = 0, 5, 10 and
    // 15; readers that see null after a Clear simply retry.
    for (int i = 0; i < 20; ++i) {
        meas.Load(i % 2 == 0 ? one : three);
        if (i % 5 == 0) meas.Clear();
    }
    // Readers are stopped and joined before bad is read.
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
}
