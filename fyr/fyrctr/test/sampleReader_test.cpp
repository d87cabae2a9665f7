// The rules that pick the half-sample a loop uses, each on a bare
// measurement object: the test writes both halves' stamps itself and reads
// back which half the rule copied.
#include "m1/fyrctr/shared/sampleReader.hpp"

#include "norvel/SHMMeas.hpp"
#include "norvel/sharedObject.hpp"
#include "norvel/stamp.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace m1::fyrctr {
namespace {

using namespace std::chrono_literals;
using Reader = SampleReader<norvel::FE_TYPES_COLLECT_PACT_MEAS>;
using Record = Reader::Record;
using Result = Reader::Result;

const std::string OBJECT = norvel::NORVEL_IPC_NAME_SHMMEAS_PACT;
constexpr int NONE = -1;  // no half taken
// In a row: nothing used or looked for before, the run's first take.
constexpr double FIRST = 0.0;

// One case of a rule: what the reader used or looked for before, the
// halves' stamps and the synchronisation just received -> the half taken.
struct Row {
    const char* what;
    double before;  // the last stamp used or the previous synchronisation; FIRST: the run's first take
    double t0, t1;
    double sync;  // the synchronisation just received (synchronisation-driven rules)
    int half;     // NONE: none taken
};

const char* Name(Result result) {
    switch (result) {
        case Result::TAKEN: return "TAKEN";
        case Result::NONE: return "NONE";
        case Result::REWRITTEN: return "REWRITTEN";
    }
    return "?";
}

// One measurement object, the reader's view of it and the front end's: each
// half carries its index + 1 as its sample number, so a copy tells which half
// it got.
class SampleReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int half = 0; half < 2; ++half) Half(half).sample_number = static_cast<std::uint64_t>(half + 1);
    }

    Record& Half(int half) { return static_cast<Record*>(m_front_end.Data())[half]; }
    void Stamp(int half, double t) { norvel::StoreStampRelease(Half(half).timestamp, t); }
    void Stamps(double t0, double t1) {
        Stamp(0, t0);
        Stamp(1, t1);
    }

    // A copy that notes the half it got and, while `m_on_copy` says so,
    // rewrites it under the reader (the front end moving on).
    auto Copy() {
        return [this](const Record& record) {
            m_copied = static_cast<int>(record.sample_number) - 1;
            ++m_copies;
            if (m_on_copy) m_on_copy(m_copied, m_copies);
            return true;
        };
    }

    // Expects `result` of a take to have copied `half` (or none), with its stamp.
    void ExpectTaken(Result result, double timestamp, int half) {
        if (half == NONE) {
            EXPECT_EQ(Name(result), Name(Result::NONE));
            return;
        }
        EXPECT_EQ(Name(result), Name(Result::TAKEN));
        EXPECT_EQ(m_copied, half);
        EXPECT_EQ(timestamp, norvel::LoadStampAcquire(Half(half).timestamp));
    }

    // For each row: a fresh run of a reader, `prime(reader, row)` unless the
    // row starts a run, the row's stamps, and `take(reader, row, ts)`.
    template <class Prime, class Take>
    void CheckRows(const std::vector<Row>& rows, Prime prime, Take take) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            Reader reader(m_shm);
            reader.Restart();
            Stamps(0.0, 0.0);
            if (row.before != FIRST) prime(reader, row);
            if (HasFatalFailure()) return;
            Stamps(row.t0, row.t1);
            m_copied = NONE;
            double ts = 0.0;
            const Result result = take(reader, row, ts);
            ExpectTaken(result, ts, row.half);
        }
    }

    norvel::testing::ScopedShmPrefix m_prefix{"sampleReader"};
    norvel::SHMMeas<norvel::FE_TYPES_COLLECT_PACT_MEAS> m_shm{OBJECT};
    norvel::SharedObject m_front_end{OBJECT, 2 * sizeof(Record)};
    int m_copied = NONE;
    int m_copies = 0;
    std::function<void(int half, int copies)> m_on_copy;
};

// Free-running: the newer of the halves stamped later than the last one used.
TEST_F(SampleReaderTest, TakeNewerThanLastUsedTakesTheNewerHalfOfThoseNotYetUsed) {
    CheckRows(
        {
            {"nothing written yet", FIRST, 0.0, 0.0, 0.0, NONE},
            {"the run's first take takes any written half", FIRST, 100.0, 0.0, 0.0, 0},
            {"the newer of two written halves", FIRST, 100.0, 101.0, 0.0, 1},
            {"the half used is not used again", 100.0, 100.0, 0.0, 0.0, NONE},
            {"the half written since", 100.0, 100.0, 101.0, 0.0, 1},
            {"the newer of two written since", 100.0, 102.0, 101.0, 0.0, 0},
            {"half 0 of two with one stamp", 100.0, 101.0, 101.0, 0.0, 0},
            {"halves older than the one used", 100.0, 99.0, 98.0, 0.0, NONE},
        },
        [&](Reader& reader, const Row& row) {
            double ts = 0.0;
            Stamps(row.before, 0.0);
            ASSERT_EQ(Name(reader.TakeNewerThanLastUsed(0ms, Copy(), ts)), Name(Result::TAKEN));
        },
        [&](Reader& reader, const Row&, double& ts) { return reader.TakeNewerThanLastUsed(0ms, Copy(), ts); });
}

// Synchronisation-driven (EDC): the newest half not yet used that is stamped
// before the synchronisation just received; none at the run's first lookup.
// `before`: the last stamp used, taken at the synchronisation half a unit later.
TEST_F(SampleReaderTest, TakeNewestBeforeSyncTakesTheNewestUnusedHalfBeforeTheSync) {
    Reader::SyncLookup lookup;
    CheckRows(
        {
            {"the run's first lookup finds none", FIRST, 100.0, 101.0, 102.0, NONE},
            {"the previous synchronisation's half", 100.0, 100.0, 101.0, 102.0, 1},
            {"a packet lost: the newer of two not used", 100.0, 102.0, 101.0, 103.0, 0},
            {"a half stamped with this synchronisation waits for the next", 100.0, 100.0, 101.0, 101.0, NONE},
            {"a half stamped after it is left", 100.0, 103.0, 101.0, 102.0, 1},
            {"the half used is not used again", 100.0, 100.0, 0.0, 101.0, NONE},
            {"halves older than the one used", 100.0, 99.0, 98.0, 101.0, NONE},
            {"nothing written", 100.0, 0.0, 0.0, 101.0, NONE},
        },
        [&](Reader& reader, const Row& row) {
            double ts = 0.0;
            Stamps(row.before, 0.0);
            ASSERT_EQ(Name(reader.TakeNewestBeforeSync(row.before, Copy(), ts, lookup)), Name(Result::NONE));
            ASSERT_EQ(Name(reader.TakeNewestBeforeSync(row.before + 0.5, Copy(), ts, lookup)), Name(Result::TAKEN));
        },
        [&](Reader& reader, const Row& row, double& ts) {
            const Result result = reader.TakeNewestBeforeSync(row.sync, Copy(), ts, lookup);
            EXPECT_EQ(lookup.half0, row.t0);
            EXPECT_EQ(lookup.half1, row.t1);
            EXPECT_EQ(lookup.previous_sync, row.before == FIRST ? Reader::NO_SAMPLE_YET : row.before + 0.5);
            return result;
        });
}

// Synchronisation-driven (PDC, FDC): the half stamped exactly with the
// previous synchronisation time; the run's first lookup has none to look for.
// `before`: the previous synchronisation time.
TEST_F(SampleReaderTest, TakeStampedWithPreviousSyncTakesTheHalfOfThePreviousSync) {
    CheckRows(
        {
            {"the run's first lookup finds none", FIRST, 100.0, 101.0, 102.0, NONE},
            {"the newer half when it carries the time", 101.0, 100.0, 101.0, 102.0, 1},
            {"the older half when it carries the time", 100.0, 100.0, 101.0, 102.0, 0},
            {"no half carries the time (the packet came before its sample)", 101.5, 100.0, 101.0, 102.0, NONE},
            {"half 0 of two with one stamp", 101.0, 101.0, 101.0, 102.0, 0},
            {"nothing written", 101.0, 0.0, 0.0, 102.0, NONE},
        },
        [&](Reader& reader, const Row& row) {
            double ts = 0.0;
            ASSERT_EQ(Name(reader.TakeStampedWithPreviousSync(row.before, Copy(), ts)), Name(Result::NONE));
        },
        [&](Reader& reader, const Row& row, double& ts) {
            return reader.TakeStampedWithPreviousSync(row.sync, Copy(), ts);
        });
}

TEST(SampleReader, SlowLoopsSkipOnlySamplesStampedZero) {
    struct Row {
        double stamp;
        bool skipped;
    };
    const Row rows[] = {
        {0.0, true}, {-0.0, true}, {Reader::NO_SAMPLE_YET, false}, {100.0, false}, {-1.0, false},
    };
    for (const Row& row : rows) EXPECT_EQ(Reader::SlowLoopsSkip(row.stamp), row.skipped) << row.stamp;
}

// A half the front end rewrites during the copy is not used: the take reads
// again, up to its number of reads, and finds the newer half, or that the
// wanted one is gone.
TEST_F(SampleReaderTest, AHalfRewrittenDuringTheCopyIsReadAgainOrNotUsed) {
    enum class Rule { NEWER_THAN_LAST_USED, NEWEST_BEFORE_SYNC, STAMPED_WITH_PREVIOUS_SYNC };
    struct Row {
        const char* what;
        Rule rule;
        int reads;
        int rewrites;        // copies during which the half is rewritten
        double rewritten_to; // its new stamp (0.0: still being written)
        Result result;
        int half;
        int copies;
    };
    // Half 0 is stamped 100.0, half 1 99.0; the EDC and PDC lookups look for 100.0.
    const Row rows[] = {
        {"one read: not used", Rule::NEWER_THAN_LAST_USED, 1, 1, 101.0, Result::REWRITTEN, NONE, 1},
        {"read again: the rewritten half, newer", Rule::NEWER_THAN_LAST_USED, 3, 1, 101.0, Result::TAKEN, 0, 2},
        {"read again while still being written: the other half", Rule::NEWER_THAN_LAST_USED, 3, 1, 0.0,
         Result::TAKEN, 1, 2},
        {"rewritten at every read", Rule::NEWER_THAN_LAST_USED, 3, 3, 101.0, Result::REWRITTEN, NONE, 3},
        {"EDC: the half wanted is gone, the other one is before the sync", Rule::NEWEST_BEFORE_SYNC, 3, 1, 101.0, Result::TAKEN, 1, 2},
        {"EDC, one read: not used", Rule::NEWEST_BEFORE_SYNC, 1, 1, 101.0, Result::REWRITTEN, NONE, 1},
        {"PDC: the half wanted is gone", Rule::STAMPED_WITH_PREVIOUS_SYNC, 3, 1, 101.0, Result::NONE, NONE, 1},
        {"PDC, one read: not used", Rule::STAMPED_WITH_PREVIOUS_SYNC, 1, 1, 101.0, Result::REWRITTEN, NONE, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Reader reader(m_shm, row.reads);
        reader.Restart();
        double ts = 0.0;
        Reader::SyncLookup lookup;
        Stamps(0.0, 0.0);
        // The lookups' previous synchronisation and last used stamp: 98.0.
        if (row.rule == Rule::STAMPED_WITH_PREVIOUS_SYNC) {
            ASSERT_EQ(Name(reader.TakeStampedWithPreviousSync(100.0, Copy(), ts)), Name(Result::NONE));
        }
        if (row.rule == Rule::NEWEST_BEFORE_SYNC) {
            Stamps(98.0, 0.0);
            ASSERT_EQ(Name(reader.TakeNewestBeforeSync(98.0, Copy(), ts, lookup)), Name(Result::NONE));
            ASSERT_EQ(Name(reader.TakeNewestBeforeSync(98.5, Copy(), ts, lookup)), Name(Result::TAKEN));
        }
        Stamps(100.0, 99.0);
        m_copied = NONE;
        m_copies = 0;
        m_on_copy = [&](int half, int copies) {
            if (copies <= row.rewrites) Stamp(half, copies < row.rewrites ? 100.0 + copies : row.rewritten_to);
        };
        Result result = Result::NONE;
        switch (row.rule) {
            case Rule::NEWER_THAN_LAST_USED: result = reader.TakeNewerThanLastUsed(0ms, Copy(), ts); break;
            case Rule::NEWEST_BEFORE_SYNC: result = reader.TakeNewestBeforeSync(100.5, Copy(), ts, lookup); break;
            case Rule::STAMPED_WITH_PREVIOUS_SYNC: result = reader.TakeStampedWithPreviousSync(101.0, Copy(), ts); break;
        }
        m_on_copy = nullptr;
        EXPECT_EQ(Name(result), Name(row.result));
        EXPECT_EQ(m_copies, row.copies);
        if (row.half != NONE) {
            EXPECT_EQ(m_copied, row.half);
            EXPECT_EQ(ts, norvel::LoadStampAcquire(Half(row.half).timestamp));
        }
        if (row.result == Result::REWRITTEN && row.rule == Rule::NEWER_THAN_LAST_USED) {
            // Nothing was used: the next take finds the rewritten half.
            m_copied = NONE;
            const Result next = reader.TakeNewerThanLastUsed(0ms, Copy(), ts);
            ExpectTaken(next, ts, 0);
        }
    }
}

}  // namespace
}  // namespace m1::fyrctr
