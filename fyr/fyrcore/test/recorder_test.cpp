#include "m1/fyrcore/recorder.hpp"
#include "m1/fyrcore/utils.hpp"

#include "holderTestSupport.hpp"

#include "koprt/exception.hpp"
#include "koprt/frameworkLogger.hpp"
#include "koprt/testing/testThread.hpp"
#include "koprt/testing/waitFor.hpp"

#include <gtest/gtest.h>
#include <log4cplus/appender.h>

#include <atomic>
#include <cmath>

using m1::fyrcore::Recorder;
using m1::fyrcore::SaveCombinedRecorders;

namespace {

// Call n of a run adds timestamp n and the row {n, 10 n}.
void Feed(Recorder& recorder, int first_call, int last_call) {
    for (int n = first_call; n <= last_call; ++n) {
        const float row[2] = {static_cast<float>(n), 10.0f * static_cast<float>(n)};
        recorder.AddSample(n, row);
    }
}

// Timestamps of rows 0..GetIndex(), that is which calls were kept.
std::vector<int> KeptCalls(const Recorder& recorder) {
    std::vector<int> calls;
    for (int r = 0; r <= recorder.GetIndex(); ++r) {
        calls.push_back(static_cast<int>(recorder.GetTimestamps()[static_cast<std::size_t>(r)]));
        EXPECT_EQ(recorder.GetSamples()[static_cast<std::size_t>(2 * r + 1)], 10.0f * static_cast<float>(calls.back()));
    }
    return calls;
}

struct RecordingCase {
    int capacity;
    bool loopback;
    int decimation;
    int calls;
    std::vector<int> kept;        // calls in rows 0..index
    std::vector<double> stamps;   // the whole timestamp table
    std::vector<double> saved;    // the calls a save writes, in its order
};

const RecordingCase RECORDING_CASES[] = {
    // Full without loopback: the 4th call stops it and is dropped, the 5th is ignored.
    {3, false, 0, 5, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
    // Loopback overwrites from row 0; a save writes the whole ring, oldest first.
    {3, true, 0, 5, {4, 5}, {4, 5, 3}, {3, 4, 5}},
    // Decimation keeps calls 2, 4, 6; call 7 wraps to -1 and is dropped; call 8 is row 0.
    {3, true, 2, 8, {8}, {8, 4, 6}, {4, 6, 8}},
    {3, true, 2, 7, {}, {2, 4, 6}, {2, 4, 6}},
    {4, false, 1, 3, {1, 2, 3}, {1, 2, 3, 0}, {1, 2, 3}},
    {4, false, 0, 3, {1, 2, 3}, {1, 2, 3, 0}, {1, 2, 3}},
    {4, false, 3, 7, {3, 6}, {3, 6, 0, 0}, {3, 6}},
    {4, false, -1, 9, {}, {0, 0, 0, 0}, {}},
    {1, true, 0, 4, {4}, {4}, {4}},
    {1, true, 2, 5, {}, {4}, {4}},
    {5, true, 0, 12, {11, 12}, {11, 12, 8, 9, 10}, {8, 9, 10, 11, 12}},
};

Recorder Recorded(const RecordingCase& c) {
    Recorder recorder("r");
    recorder.Init(c.capacity, 2);
    recorder.Start(c.loopback, c.decimation);
    Feed(recorder, 1, c.calls);
    return recorder;
}

std::string Describe(const RecordingCase& c) {
    return "capacity " + std::to_string(c.capacity) + " loopback " + std::to_string(c.loopback) + " decimation " +
           std::to_string(c.decimation) + " calls " + std::to_string(c.calls);
}

}  // namespace

TEST(Recorder, RecordsWrapsAndDecimates) {
    for (const auto& c : RECORDING_CASES) {
        SCOPED_TRACE(Describe(c));
        Recorder recorder = Recorded(c);
        EXPECT_EQ(KeptCalls(recorder), c.kept);
        EXPECT_EQ(recorder.GetTimestamps(), c.stamps);
        Feed(recorder, 0, -1);
        recorder.Stop();
        EXPECT_EQ(recorder.GetIndex(), static_cast<int>(c.kept.size()) - 1) << "Stop keeps the index";
    }
}

TEST(Recorder, StopsItselfWhenFullAndRestartsAtRowZero) {
    LibraryLog log;
    Recorder recorder("full");
    recorder.Init(3, 2);
    recorder.Start(false, 0);
    Feed(recorder, 1, 4);
    EXPECT_EQ(recorder.GetIndex(), 2);
    log.Clear();
    recorder.Stop();  // already stopped by the 4th call: no line
    EXPECT_TRUE(log.Lines().empty());
    recorder.Start(true, 0);
    EXPECT_EQ(recorder.GetIndex(), -1);
    Feed(recorder, 7, 7);
    EXPECT_EQ(KeptCalls(recorder), std::vector<int>{7});
    recorder.Stop();
    EXPECT_TRUE(log.Has("DEBUG Started recorder full (loopback 1, decimation 0)."));
    EXPECT_TRUE(log.Has("DEBUG Stopped recorder full at sample 0 timestamp 7s (loopback 1).")) << log.Lines().back();
}

TEST(Recorder, StopBeforeTheFirstRowShowsNoTimestamp) {
    LibraryLog log;
    Recorder recorder("early");
    recorder.Init(2, 1);
    recorder.Start(false, 5);
    Feed(recorder, 1, 2);
    recorder.Stop();
    EXPECT_TRUE(log.Has("DEBUG Stopped recorder early at sample -1 timestamp none (loopback 0)."));
}

namespace {

// Holds every line of the framework logger until released (at the latest
// after the wait limit), so that the call that logs it stays in progress.
class HeldLines : public log4cplus::Appender {
public:
    ~HeldLines() override { destructorImpl(); }
    void close() override {}
    bool Holding() const { return m_holding.load(); }
    void Release() { m_released.store(true); }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& /*event*/) override {
        m_holding.store(true);
        kop::testing::WaitFor([&] { return m_released.load(); });
    }

private:
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_released{false};
};

// HeldLines on the framework logger while alive, released when it ends.
class FrameworkLinesHeld {
public:
    FrameworkLinesHeld() : m_level(kop::GetLogger().getLogLevel()) {
        kop::GetLogger().setLogLevel(log4cplus::ERROR_LOG_LEVEL);
        kop::GetLogger().addAppender(m_appender);
    }
    ~FrameworkLinesHeld() {
        Lines().Release();
        kop::GetLogger().removeAppender(m_appender);
        kop::GetLogger().setLogLevel(m_level);
    }
    FrameworkLinesHeld(const FrameworkLinesHeld&) = delete;
    FrameworkLinesHeld& operator=(const FrameworkLinesHeld&) = delete;
    HeldLines& Lines() { return dynamic_cast<HeldLines&>(*m_appender); }

private:
    log4cplus::SharedAppenderPtr m_appender{new HeldLines};
    log4cplus::LogLevel m_level;
};

}  // namespace

// A combined save pins recorder a, then waits for recorder b's call in
// progress: one that failed its check on a null sample and whose ERROR line
// is held. Meanwhile a restarts and keeps a row, which the save holds aside
// (the table keeps the old row 0): Stop shows that row and its timestamp.
TEST(Recorder, StopWhileASaveHoldsTheRecorderShowsTheNewestRow) {
    TempDir dir;
    LibraryLog log;
    std::vector<Recorder> recorders{Recorder("a"), Recorder("b")};
    for (Recorder& r : recorders) {
        r.Init(4, 2);
        r.Start(false, 0);
        Feed(r, 1, 2);
    }
    kop::testing::TestThread adder;
    kop::testing::TestThread saver;
    FrameworkLinesHeld held;  // released before the threads are joined
    adder = kop::testing::TestThread([&] { recorders[1].AddSample(3.0, nullptr); });
    ASSERT_TRUE(kop::testing::WaitFor([&] { return held.Lines().Holding(); }));
    saver = kop::testing::TestThread([&] { SaveCombinedRecorders(dir.File("ab.fits"), "ab", recorders); });
    ASSERT_TRUE(kop::testing::WaitFor(
        [&] { return log.Has("DEBUG Recorder a, index = 1, sample_size = 2, num_samples = 4"); }));
    recorders[0].Start(false, 0);
    Feed(recorders[0], 42, 42);
    recorders[0].Stop();
    EXPECT_EQ(recorders[0].GetTimestamps()[0], 1.0) << "the save no longer holds row 0 aside";
    EXPECT_TRUE(log.Has("DEBUG Stopped recorder a at sample 0 timestamp 42s (loopback 0).")) << log.Lines().back();
}

TEST(Recorder, NothingIsKeptBeforeInitOrAfterAFailedInit) {
    LibraryLog log;
    Recorder never("never");
    never.Start(false, 0);
    Feed(never, 1, 3);
    EXPECT_EQ(never.GetIndex(), -1);
    never.Save("unused.fits");
    EXPECT_TRUE(log.Has("DEBUG Recorder never has no samples to save."));

    // After a failed Init the old capacity must not let AddSample write into the emptied tables.
    Recorder recorder("bad");
    recorder.Init(4, 2);
    recorder.Start(false, 0);
    for (const auto& [capacity, size] : std::vector<std::pair<int, int>>{{0, 2}, {4, 0}, {-1, -1}}) {
        try {
            recorder.Init(capacity, size);
            ADD_FAILURE() << "no exception";
        } catch (const kop::Exception& e) {
            EXPECT_EQ(std::string(e.what()), "Recorder bad initialized with invalid capacity " +
                                                 std::to_string(capacity) + " and/or sample size" +
                                                 std::to_string(size));
        }
        Feed(recorder, 1, 3);
        EXPECT_EQ(recorder.GetIndex(), -1);
        EXPECT_TRUE(recorder.GetSamples().empty());
        EXPECT_TRUE(recorder.GetTimestamps().empty());
    }
    recorder.Init(2, 2);
    Feed(recorder, 1, 1);
    EXPECT_EQ(KeptCalls(recorder), std::vector<int>{1}) << "Init keeps the recording flag";
    EXPECT_EQ(recorder.GetNumSamples(), 2);
    EXPECT_EQ(recorder.GetSampleSize(), 2);
}

TEST(Recorder, BrokenInvariantsStoreNothing) {
    Recorder recorder("null");
    recorder.Init(2, 2);
    recorder.Start(false, 0);
    recorder.AddSample(1.0, nullptr);
    EXPECT_EQ(recorder.GetIndex(), -1);
}

TEST(Recorder, CopiesCarryTheRecordingState) {
    Recorder source("src");
    source.Init(3, 2);
    source.Start(true, 0);
    Feed(source, 1, 2);
    Recorder copy(source);
    Feed(copy, 3, 3);
    EXPECT_EQ(KeptCalls(copy), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(KeptCalls(source), (std::vector<int>{1, 2}));
    Recorder assigned("other");
    assigned = copy;
    assigned = assigned;
    EXPECT_EQ(KeptCalls(assigned), (std::vector<int>{1, 2, 3}));
    Feed(assigned, 4, 4);
    EXPECT_EQ(KeptCalls(assigned), (std::vector<int>{4})) << "loopback was copied";
    std::vector<Recorder> many(2, Recorder("w"));
    EXPECT_EQ(many[1].GetIndex(), -1);
}

namespace {

struct Table {
    int rows = -1;
    int cols = -1;
    std::vector<float> values;
    std::vector<double> stamps;
};

Table ReadBack(const std::string& file) {
    Table t;
    m1::fyrcore::LoadMatrixWithTimestamps<float>(file, "", t.rows, t.cols, t.values, t.stamps,
                                                 m1::fyrcore::FileFormat::FITS_BINTABLE);
    return t;
}

// A recorder of `size` columns whose rows 0..index hold timestamp 10 + r and
// values 100 k + r (k = `tag`).
Recorder Filled(const std::string& name, int tag, int size, int index) {
    Recorder recorder(name);
    recorder.Init(8, size);
    recorder.Start(false, 0);
    for (int r = 0; r <= index; ++r) {
        const std::vector<float> row(static_cast<std::size_t>(size), static_cast<float>(100 * tag + r));
        recorder.AddSample(10.0 + r, row.data());
    }
    return recorder;
}

}  // namespace

TEST(Recorder, SaveWritesTheRecordedRowsOldestFirstWithTimestamps) {
    TempDir dir;
    LibraryLog log;
    Recorder recorder("es-p-meas");
    recorder.Init(3, 2);
    recorder.Start(true, 0);
    Feed(recorder, 1, 5);
    const std::string file = dir.File("rec-es-p-meas.fits");
    recorder.Save(file);
    EXPECT_TRUE(log.Has("DEBUG Saving es-p-meas recorded samples from 2 to 4"));
    const Table t = ReadBack(file);
    EXPECT_EQ(t.rows, 3);
    EXPECT_EQ(t.cols, 2);
    EXPECT_EQ(t.values, (std::vector<float>{3, 30, 4, 40, 5, 50}));
    EXPECT_EQ(t.stamps, (std::vector<double>{3, 4, 5}));
    // Saving again replaces the file; saving after a restart without rows keeps it.
    Feed(recorder, 6, 6);
    recorder.Save(file);
    EXPECT_EQ(ReadBack(file).stamps, (std::vector<double>{4, 5, 6}));
    recorder.Start(false, 0);
    recorder.Save(file);
    EXPECT_EQ(ReadBack(file).rows, 3);
}

// A ring that wrapped is saved whole, oldest row first; the calls that its
// decimation kept tell which.
TEST(Recorder, SaveOfAWrappedRingWritesItWholeInTimeOrder) {
    TempDir dir;
    for (const auto& c : RECORDING_CASES) {
        SCOPED_TRACE(Describe(c));
        const Recorder recorder = Recorded(c);
        const std::string file = dir.File("ring.fits");
        std::filesystem::remove(file);
        recorder.Save(file);
        if (c.saved.empty()) {
            EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        const Table t = ReadBack(file);
        EXPECT_EQ(t.stamps, c.saved);
        ASSERT_EQ(t.values.size(), 2 * c.saved.size());
        for (std::size_t r = 0; r < c.saved.size(); ++r) {
            EXPECT_EQ(t.values[2 * r + 1], 10.0f * static_cast<float>(c.saved[r])) << "row " << r;
        }
    }
}

// Recorders filled in the same cycles, one of which got a row more while a
// save pinned the others: the combined file and the files of a joint save
// hold the same samples, first and last alike.
TEST(Recorder, SavesOfSeveralWrappedRecordersCoverTheSameSamples) {
    TempDir dir;
    Recorder a("a");
    Recorder b("b");
    for (Recorder* r : {&a, &b}) {
        r->Init(4, 2);
        r->Start(true, 0);
    }
    Feed(a, 1, 6);
    Feed(b, 1, 7);
    const std::string combined = dir.File("combined.fits");
    SaveCombinedRecorders(combined, "ab", {a, b});
    EXPECT_EQ(ReadBack(combined).stamps, (std::vector<double>{4, 5, 6}));

    const int written = m1::fyrcore::SaveRecorderFiles(
        {{dir.File("a.fits"), "a", {&a}}, {dir.File("b.fits"), "b", {&b}}, {dir.File("never.fits"), "n", {}}});
    EXPECT_EQ(written, 2);
    for (const char* name : {"a.fits", "b.fits"}) {
        const Table t = ReadBack(dir.File(name));
        EXPECT_EQ(t.stamps, (std::vector<double>{4, 5, 6})) << name;
        EXPECT_EQ(t.values, (std::vector<float>{4, 40, 5, 50, 6, 60})) << name;
    }
}

TEST(Recorder, CombinedSavePutsRecordersSideBySide) {
    TempDir dir;
    const std::string file = dir.File("rec-modes-in.fits");
    SaveCombinedRecorders(file, "modes-in", {Filled("a", 0, 2, 4), Filled("b", 1, 3, 2), Filled("c", 2, 1, 3)});
    const Table t = ReadBack(file);
    EXPECT_EQ(t.rows, 3);
    EXPECT_EQ(t.cols, 6);
    EXPECT_EQ(t.stamps, (std::vector<double>{10, 11, 12}));
    EXPECT_EQ(t.values, (std::vector<float>{0, 0, 100, 100, 100, 200,  //
                                            1, 1, 101, 101, 101, 201,  //
                                            2, 2, 102, 102, 102, 202}));
}

TEST(Recorder, CombinedSaveRefusesMissingRowsAndDisagreeingTimestamps) {
    TempDir dir;
    const std::string file = dir.File("rec-modes-out.fits");
    {
        LibraryLog log;
        SaveCombinedRecorders(file, "modes-out", {Filled("a", 0, 2, 4), Recorder("b"), Filled("c", 2, 1, 3)});
        EXPECT_TRUE(log.Has("WARN Recorder 1 was not started."));
        SaveCombinedRecorders(file, "modes-out", {});
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    std::vector<Recorder> recorders{Filled("a", 0, 1, 2), Filled("b", 1, 1, 2), Filled("c", 2, 1, 2)};
    recorders[2].Start(false, 0);
    for (const double stamp : {10.0, 11.5, 12.0}) {
        const float value = 0.0f;
        recorders[2].AddSample(stamp, &value);
    }
    LibraryLog log;
    try {
        SaveCombinedRecorders(file, "modes-out", recorders);
        ADD_FAILURE() << "no exception";
    } catch (const kop::Exception& e) {
        const std::string text = "Recorders 0 and 2 have different SYNC timestamp for sample 1: 11.000000 != 11.500000";
        EXPECT_EQ(e.what(), text);
        EXPECT_TRUE(log.Has("ERROR " + text));
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

// One recorder saved as a combination logs as every combination does: its
// state, and a recorder without rows named by its position.
TEST(Recorder, CombinedSaveOfOneRecorderLogsLikeAnyCombination) {
    TempDir dir;
    const std::string file = dir.File("rec-modes-in.fits");
    {
        LibraryLog log;
        SaveCombinedRecorders(file, "modes-in", {Recorder("never")});
        EXPECT_TRUE(log.Has("DEBUG Recorder never, index = -1, sample_size = 0, num_samples = 0"));
        EXPECT_TRUE(log.Has("WARN Recorder 0 was not started."));
        EXPECT_FALSE(log.Has("DEBUG Recorder never has no samples to save."));
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    LibraryLog log;
    SaveCombinedRecorders(file, "modes-in", {Filled("a", 0, 2, 3)});
    EXPECT_TRUE(log.Has("DEBUG Recorder a, index = 3, sample_size = 2, num_samples = 8"));
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("DEBUG Saving "), std::string::npos) << line;
    const Table t = ReadBack(file);
    EXPECT_EQ(t.rows, 4);
    EXPECT_EQ(t.cols, 2);
}

// Saves of recordings of several sizes one after the other, each read back
// exactly: a save must never carry anything over from an earlier one.
TEST(Recorder, SuccessiveSavesReadBackExactly) {
    TempDir dir;
    for (const int rows : {8, 9, 28, 29, 35, 42}) {
        for (const int size : {300, 600}) {
            SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(size));
            Recorder recorder("r");
            recorder.Init(rows, size);
            recorder.Start(false, 0);
            std::vector<float> sample(static_cast<std::size_t>(size));
            for (int r = 0; r < rows; ++r) {
                std::fill(sample.begin(), sample.end(), static_cast<float>(1000 + r));
                recorder.AddSample(1000 + r, sample.data());
            }
            recorder.Save(dir.File("rec.fits"));
            const Table t = ReadBack(dir.File("rec.fits"));
            EXPECT_EQ(t.rows, rows);
            EXPECT_EQ(t.cols, size);
            EXPECT_EQ(t.values, recorder.GetSamples());
            EXPECT_EQ(t.stamps, recorder.GetTimestamps());
        }
    }
}
