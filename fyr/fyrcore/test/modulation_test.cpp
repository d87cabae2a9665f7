/*
 * Single-threaded tests of Modulation playback. Table builds a table two values wide whose row r
 * starts with r, and Play calls GetNextSample repeatedly and maps each returned row back to its
 * index. The default value 0.5 marks the idle row. Console turns on the kop console output and
 * captures stdout around a call. The tests cover decimation and loopback, stopping and restarting,
 * empty tables, Set and Load being ignored while playing, a row pointer outliving two later
 * tables, and FITS round trips.
 */
#include "m1/fyrcore/modulation.hpp"
#include "m1/fyrcore/utils.hpp"

#include "holderTestSupport.hpp"

#include "koprt/exception.hpp"
#include "kop/logger.hpp"

#include <gtest/gtest.h>

using m1::fyrcore::Modulation;

namespace {

// A modulation of sample size 2 whose row r is {r, -r}, default value 0.5.
std::unique_ptr<Modulation> Table(int rows) {
    // 0.5 never equals a row's first value, which is always a whole number, so Play can tell the
    // idle row apart.
    auto modulation = std::make_unique<Modulation>("mod", 2, 0.5f);
    std::vector<float> values;
    for (int r = 0; r < rows; ++r) {
        values.push_back(static_cast<float>(r));
        values.push_back(-static_cast<float>(r));
    }
    modulation->Set(values);
    return modulation;
}

// Plays `calls` samples: the rows returned (-1 for the idle row) and their numbers.
std::pair<std::vector<int>, std::vector<int>> Play(Modulation& modulation, int calls) {
    std::vector<int> rows;
    std::vector<int> numbers;
    for (int i = 0; i < calls; ++i) {
        // -7 reveals whether GetNextSample wrote a number at all; the idle row leaves it
        // unchanged.
        int number = -7;
        const float* row = modulation.GetNextSample(number);
        // The idle row maps to -1; otherwise the first value is the row index.
        rows.push_back(row[0] == 0.5f ? -1 : static_cast<int>(row[0]));
        numbers.push_back(number);
    }
    return {rows, numbers};
}

// Console lines of kop::Logger written while `f` runs.
template <typename F>
std::string Console(F f) {
    // EnableConsole returns an assignable flag; the old value is saved and put back so other tests
    // see the console setting they had.
    const bool console = kop::Logger::EnableConsole();
    kop::Logger::EnableConsole() = true;
    ::testing::internal::CaptureStdout();
    f();
    std::string out = ::testing::internal::GetCapturedStdout();
    kop::Logger::EnableConsole() = console;
    return out;
}

}  // namespace

TEST(Modulation, PlaysRowsWithDecimationAndLoopback) {
    struct Case {
        bool loopback;
        int decimation;
        std::vector<int> rows;
        std::vector<int> numbers;
    };
    // With decimation 2 each row is handed out twice; decimation 1, 0 and -5 each hand out every
    // row once. The number is always row + 1. Without loopback, the last row repeats after the
    // table ends; with loopback, playback wraps to row 0.
    const Case cases[] = {
        {false, 2, {0, 0, 1, 1, 2, 2, 2, 2}, {1, 1, 2, 2, 3, 3, 3, 3}},
        {true, 0, {0, 1, 2, 0, 1, 2, 0, 1}, {1, 2, 3, 1, 2, 3, 1, 2}},
        {true, 2, {0, 0, 1, 1, 2, 2, 0, 0}, {1, 1, 2, 2, 3, 3, 1, 1}},
        {false, 1, {0, 1, 2, 2, 2, 2, 2, 2}, {1, 2, 3, 3, 3, 3, 3, 3}},
        {false, 0, {0, 1, 2, 2, 2, 2, 2, 2}, {1, 2, 3, 3, 3, 3, 3, 3}},
        {false, -5, {0, 1, 2, 2, 2, 2, 2, 2}, {1, 2, 3, 3, 3, 3, 3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("loopback " + std::to_string(c.loopback) + " decimation " + std::to_string(c.decimation));
        auto modulation = Table(3);
        modulation->Start(c.loopback, c.decimation);
        const auto [rows, numbers] = Play(*modulation, 8);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(numbers, c.numbers);
        // Reaching the end of the table does not stop playback.
        EXPECT_TRUE(modulation->IsPlaying()) << "a finished modulation stays playing";
    }
}

TEST(Modulation, IdleRowWhileStoppedAndRestartAtRowZero) {
    auto modulation = Table(8);
    // Before Start only the idle row comes back, and number is left at -7.
    EXPECT_EQ(Play(*modulation, 2), (std::pair<std::vector<int>, std::vector<int>>{{-1, -1}, {-7, -7}}));
    modulation->Start(false, 0);
    Play(*modulation, 5);
    // The log is attached after the five samples, so it captures what Stop writes.
    LibraryLog log;
    modulation->Stop();
    EXPECT_TRUE(log.Has("DEBUG Stopped playing modulation mod using file  at sample 5 (loopback 0, decimation 0)."));
    EXPECT_EQ(Play(*modulation, 1).first, std::vector<int>{-1});
    // After Stop, the next Start plays from row 0 again.
    modulation->Start(true, 0);
    EXPECT_EQ(Play(*modulation, 2).first, (std::vector<int>{0, 1}));
}

TEST(Modulation, EmptyTablesAreNotPlayed) {
    Modulation modulation("empty", 3, 0.0f);
    // Starting with no rows writes a console WARNING and leaves the modulation stopped.
    const std::string warning = Console([&] { modulation.Start(true, 0); });
    EXPECT_NE(warning.find("WARNING"), std::string::npos);
    EXPECT_NE(warning.find("No samples to play, start modulation empty ignored!"), std::string::npos) << warning;
    EXPECT_FALSE(modulation.IsPlaying());
    int number = 3;
    // The idle row is the default value 0 repeated over the sample size of 3, and number is left
    // at 3.
    const float* row = modulation.GetNextSample(number);
    EXPECT_EQ(std::vector<float>(row, row + 3), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(number, 3);

    EXPECT_NE(Console([&] { modulation.Save("never.fits"); }).find("Modulation empty is empty, nothing to save."),
              std::string::npos);

    // With sample size 3, seven values make 7 / 3 = 2 whole rows.
    modulation.Set({1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(modulation.GetNumSamples(), 2) << "the 7th value is never played";
    modulation.Set({});
    EXPECT_EQ(modulation.GetNumSamples(), 0);
    // A Start after emptying the table is refused as well.
    modulation.Start(false, 0);
    EXPECT_FALSE(modulation.IsPlaying());

    try {
        // A sample size of 0 throws from the constructor, and the message names the modulation.
        Modulation bad("bad", 0, 1.0f);
        ADD_FAILURE() << "no exception";
    } catch (const kop::Exception& e) {
        EXPECT_STREQ(e.what(), "Modulation bad initialized with sample size 0");
    }
}

TEST(Modulation, TableIsNotReplacedWhilePlaying) {
    auto modulation = Table(2);
    modulation->Start(false, 0);
    // While playing, both Set and Load("") are ignored, so the two-row table keeps playing.
    modulation->Set({9, 9});
    modulation->Load("");
    EXPECT_EQ(modulation->GetNumSamples(), 2);
    EXPECT_EQ(Play(*modulation, 2).first, (std::vector<int>{0, 1}));
}

// A loop may still add the row it took just before Stop when the command
// thread replaces the table: that row must stay readable and unchanged.
TEST(Modulation, RowTakenBeforeStopSurvivesTheNextTwoTables) {
    auto modulation = Table(3);
    modulation->Start(true, 0);
    int number = 0;
    Play(*modulation, 1);
    // held points at row 1, {1, -1}, with number 2. The test requires that the storage behind this
    // pointer is not reused by the next two Sets.
    const float* held = modulation->GetNextSample(number);
    modulation->Stop();
    modulation->Set({5, 5, 6, 6});
    modulation->Set({7, 7});
    EXPECT_EQ(held[0], 1.0f);
    EXPECT_EQ(held[1], -1.0f);
    EXPECT_EQ(number, 2);
    modulation->Start(false, 0);
    // The restart plays the latest table's first row, {7, 7}.
    EXPECT_EQ(modulation->GetNextSample(number)[0], 7.0f);
}

TEST(Modulation, LoadAndSaveRoundTripAndAFailedLoadKeepsTheTable) {
    TempDir dir;
    const std::string file = dir.File("mod-modulation-p.fits");
    // The temporary three-row modulation is saved and then destroyed; only the file is used after
    // this.
    Table(3)->Save(file);

    auto modulation = std::make_unique<Modulation>("mod", 2, 0.5f);
    LibraryLog log;
    modulation->Load(file);
    EXPECT_TRUE(log.Has("DEBUG Loaded mod from file " + file + " with 3 samples of 2 elements (loopback = 0)."));
    modulation->Start(false, 0);
    // Without loopback, rows 0, 1 and 2 play and then row 2 repeats.
    EXPECT_EQ(Play(*modulation, 4).first, (std::vector<int>{0, 1, 2, 2}));
    modulation->Stop();

    // Three columns for a sample size of 2, a missing file: the table stays playable.
    m1::fyrcore::SaveMatrix<float>(dir.File("three.fits"), "mod", 1, 3, {1, 2, 3}, true,
                                   m1::fyrcore::FileFormat::FITS_BINTABLE);
    // Three columns for a sample size of 2 throws, and so does a missing file. The three loaded
    // rows still play and wrap with loopback.
    EXPECT_THROW(modulation->Load(dir.File("three.fits")), kop::Exception);
    EXPECT_THROW(modulation->Load(dir.File("missing.fits")), kop::Exception);
    EXPECT_EQ(modulation->GetNumSamples(), 3);
    modulation->Start(true, 0);
    EXPECT_EQ(Play(*modulation, 4).first, (std::vector<int>{0, 1, 2, 0}));
    modulation->Stop();

    // An empty name loads nothing and leaves an empty modulation.
    log.Clear();
    modulation->Load("");
    // An empty name leaves a sample count of -1, and a later Start does not begin playing.
    EXPECT_EQ(modulation->GetNumSamples(), -1);
    EXPECT_TRUE(log.Has("DEBUG Loaded mod from file  with -1 samples of 2 elements (loopback = 1)."));
    modulation->Start(true, 0);
    EXPECT_FALSE(modulation->IsPlaying());
}
