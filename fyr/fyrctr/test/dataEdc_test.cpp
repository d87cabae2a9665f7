/*
 * Tests DataEdc: how Init divides the modes among workers and reads the mode lists, how Load
 * replaces or keeps matrices, and what each per-cycle step does to the loop buffers. These steps
 * are the rate limiter, the sensor conditioning, the copies of the other loops' modes, the figure
 * reference merge and the reference written to shared memory. Each test builds the data from the
 * fixture configuration and calls Create, then Init. It changes configuration keys between calls
 * to see how the next Init or Load reacts. The last two tests run a second process against the
 * same shared memory and count torn samples.
 */
#include "m1/fyrctr/shared/dataEdc.hpp"
#include "koprt/testing/testThread.hpp"

#include "loopDataFixture.hpp"

#include "m1/fyrcore/taskEdc.hpp"
#include "m1/fyrcore/testing/allocationCounter.hpp"
#include "koprt/exception.hpp"
#include "norvel/stamp.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace m1::fyrctr::test {
namespace {

using fyrctr::testing::FakeFrontEnd;
using fyrctr::testing::FakeFrontEndOptions;
using fyrctr::testing::ReferenceReading;

using DataEdcTest = LoopDataTest;

// Runs Init and returns the message of any exception, or an empty string when Init succeeds;
// callers look in the message for the key that was refused.
std::string ErrorOf(DataEdc& data) {
    try {
        data.Init();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST_F(DataEdcTest, SlicesAreDividedOrTakenAsConfiguredAndBadOnesAreRefused) {
    DataEdc data(m_config);
    data.Create();
    data.Init();
    // With eight workers, 2394 / 8 gives 299 each with 2 left over, and the last worker takes the
    // rest: 2394 - 7 * 299 = 301.
    EXPECT_EQ(data.Setup().worker_sizes, (std::vector<int>{299, 299, 299, 299, 299, 299, 299, 301}));
    // Each offset is the sum of the sizes before it, e.g. 7 * 299 = 2093 for the last worker.
    EXPECT_EQ(data.Setup().worker_offsets, (std::vector<int>{0, 299, 598, 897, 1196, 1495, 1794, 2093}));

    m_config.AddParam<int>(KEY_CFG_EDC_NUM_WORKERS, 3);
    // The listed sizes must add up to the modes: 100 + 200 + 2094 = 2394.
    m_config.AddParam<std::string>(KEY_CFG_EDC_WORKERS_SIZE, "100 200 2094");
    data.Init();
    EXPECT_EQ(data.Setup().worker_sizes, (std::vector<int>{100, 200, 2094}));
    EXPECT_EQ(data.Setup().worker_offsets, (std::vector<int>{0, 100, 300}));
    ASSERT_EQ(data.WorkerRecorders().modes_in.size(), 3u) << "the recorders follow the worker count of the run";
    EXPECT_EQ(data.WorkerRecorders().modes_out.size(), 3u);
    // Each worker's flag vector is as long as its slice.
    EXPECT_EQ(data.Setup().pdc_mode_flags[2].size(), 2094u);

    struct Case {
        int workers;
        const char* sizes;
        const char* key;
    };
    // The rules' cases: edcRules_test.
    const Case refused[] = {
        {0, "", "cfg/edc/num_workers"},
        {2395, "", "cfg/edc/num_workers"},
        {3, "100 200 300", "cfg/edc/workers/size"},
        {2, "1000 1500", "cfg/edc/workers/size"},
    };
    // 0 and 2395 lie outside 1..2394, and 100 + 200 + 300 = 600 and 1000 + 1500 = 2500 miss 2394;
    // each error names its key and the division accepted before stays in Setup.
    for (const Case& c : refused) {
        m_config.AddParam<int>(KEY_CFG_EDC_NUM_WORKERS, c.workers);
        m_config.AddParam<std::string>(KEY_CFG_EDC_WORKERS_SIZE, c.sizes);
        const std::string error = ErrorOf(data);
        EXPECT_NE(error.find(c.key), std::string::npos) << c.workers << " '" << c.sizes << "': " << error;
        EXPECT_EQ(data.Setup().worker_sizes, (std::vector<int>{100, 200, 2094}))
            << "a refused division changes nothing";
    }
}

TEST_F(DataEdcTest, SegmentCountOtherThanTheRecordsIsRefused) {
    DataEdc data(m_config);
    data.Create();
    // A segment count other than the one the data was created with makes Init fail with an error
    // naming cfg/segments_num.
    m_config.AddParam<int>(KEY_CFG_SEGMENTS_NUM, 100);
    EXPECT_NE(ErrorOf(data).find("cfg/segments_num"), std::string::npos);
}

TEST_F(DataEdcTest, ModeListsSetTheFlagsOfTheSliceHoldingEachMode) {
    DataEdc data(m_config);
    data.Create();
    m_config.AddParam<std::string>(KEY_CFG_EDC_MODES_PDC, "5 300");
    data.Init();
    // Mode 300 falls in the second slice, which starts at 299, so its flag sits at index 300 - 299
    // = 1.
    EXPECT_TRUE(data.Setup().pdc_mode_flags[0][5]);
    EXPECT_TRUE(data.Setup().pdc_mode_flags[1][1]);
    EXPECT_TRUE(data.Setup().pdc_modes_configured);
    EXPECT_FALSE(data.Setup().fdc_modes_configured);

    // An entry that is no mode ends the run's start, each kind with its error.
    for (const char* list : {"5  300", "5 300x"}) {
        m_config.AddParam<std::string>(KEY_CFG_EDC_MODES_PDC, list);
        EXPECT_THROW(data.Init(), std::invalid_argument) << list;
        EXPECT_EQ(ErrorOf(data), "stoi") << list;
    }
    // A number too big for an int throws std::out_of_range instead.
    m_config.AddParam<std::string>(KEY_CFG_EDC_MODES_PDC, "5 99999999999");
    EXPECT_THROW(data.Init(), std::out_of_range);
    // Modes run from 0 to 2393, so 2394 and -1 are refused with a message naming that range.
    m_config.AddParam<std::string>(KEY_CFG_EDC_MODES_PDC, "2394");
    EXPECT_EQ(ErrorOf(data), "Mode 2394 is out of range [0..2393]");
    m_config.AddParam<std::string>(KEY_CFG_EDC_MODES_PDC, "-1");
    EXPECT_EQ(ErrorOf(data), "Mode -1 is out of range [0..2393]");
}

// A value the configuration takes is one a run takes, and one it refuses the
// run refuses: both apply the same rules.
TEST_F(DataEdcTest, TheRunTakesWhatTheConfigurationTakes) {
    struct Case {
        const std::string* key;
        const char* value;
        const char* workers;
        bool taken;
    };
    // Each case names a key, its text, the worker count as text, and whether loading the text and
    // running Init with it should both accept it.
    const Case cases[] = {
        {&KEY_CFG_EDC_MODES_PDC, "5 300", "8", true},
        {&KEY_CFG_EDC_MODES_PDC, "+5 -0 007", "8", true},
        {&KEY_CFG_EDC_MODES_PDC, "5x", "8", false},
        {&KEY_CFG_EDC_MODES_PDC, "1,5", "8", false},
        {&KEY_CFG_EDC_MODES_PDC, "5.0", "8", false},
        {&KEY_CFG_EDC_MODES_PDC, "0x10", "8", false},
        {&KEY_CFG_EDC_MODES_PDC, "\t5", "8", true},
        {&KEY_CFG_EDC_MODES_FDC, "1 \t2", "8", true},
        {&KEY_CFG_EDC_MODES_PDC, " 5", "8", false},
        {&KEY_CFG_EDC_MODES_PDC, "1, 2", "8", false},
        {&KEY_CFG_EDC_MODES_FDC, "5\t", "8", false},
        {&KEY_CFG_EDC_MODES_FDC, "+-5", "8", false},
        {&KEY_CFG_EDC_MODES_FDC, "5  300", "8", false},
        {&KEY_CFG_EDC_WORKERS_SIZE, "+100 200 2094", "3", true},
        {&KEY_CFG_EDC_WORKERS_SIZE, "100 200 2094 5", "3", true},
        {&KEY_CFG_EDC_WORKERS_SIZE, "100 200 2094 x", "3", false},
        {&KEY_CFG_EDC_WORKERS_SIZE, "100 200 2094 0", "3", false},
        {&KEY_CFG_EDC_WORKERS_SIZE, "100 200 2094x", "3", false},
        {&KEY_CFG_EDC_WORKERS_SIZE, "100 200", "3", false},
    };
    DataEdc data(m_config);
    data.Create();
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.key + " = '" + c.value + "' with " + c.workers + " workers");
        // A fresh Config for each case, so one case's load cannot affect the next.
        Config loaded;
        bool load_taken = true;
        try {
            loaded.SetParamFromText(KEY_CFG_EDC_NUM_WORKERS, c.workers);
            loaded.SetParamFromText(*c.key, c.value);
        } catch (const std::exception& e) {
            load_taken = false;
            // A refusal on load names the value and what is allowed.
            EXPECT_NE(std::string(e.what()).find(" refused: allowed "), std::string::npos) << e.what();
        }
        m_config.AddParam<int>(KEY_CFG_EDC_NUM_WORKERS, std::stoi(c.workers));
        // The other list keys are emptied before the case's key is set, so only the case's value
        // can cause a refusal at run time.
        m_config.AddParam<std::string>(KEY_CFG_EDC_WORKERS_SIZE, "");
        m_config.AddParam<std::string>(KEY_CFG_EDC_MODES_PDC, "");
        m_config.AddParam<std::string>(KEY_CFG_EDC_MODES_FDC, "");
        m_config.AddParam<std::string>(*c.key, c.value);
        const std::string run_error = ErrorOf(data);
        EXPECT_EQ(load_taken, c.taken) << "load";
        EXPECT_EQ(run_error.empty(), c.taken) << "run: " << run_error;
    }
}

TEST_F(DataEdcTest, RateLimiterConditioningAndSubmatrices) {
    DataEdc data(m_config);
    data.Create();
    data.Init();
    DataEdc::LoopBuffers& buffers = data.BuffersForLoop();
    buffers.pact_ref.assign(2394, 1.0f);
    // On the first cycle of a run the reference passes unchanged and the correction stays zero.
    data.ApplyRateLimiter(true);  // the first cycle of a run passes unchanged
    EXPECT_FLOAT_EQ(buffers.pact_ref[0], 1.0f);
    EXPECT_FLOAT_EQ(buffers.rate_limiter_corr[0], 0.0f);
    buffers.pact_ref_last.assign(2394, 0.0f);
    buffers.pact_ref.assign(2394, 1.0f);
    buffers.pact_ref[1] = -1.0f;
    buffers.pact_ref[2] = 0.1f;
    // From a last value of 0, with the steps limited to 0.2 here, 1.0 becomes 0.2 with a
    // correction of 0.2 - 1.0 = -0.8, -1.0 becomes -0.2, 0.1 passes, and the limited value becomes
    // the new last.
    data.ApplyRateLimiter(false);
    EXPECT_FLOAT_EQ(buffers.pact_ref[0], 0.2f);
    EXPECT_FLOAT_EQ(buffers.rate_limiter_corr[0], -0.8f);
    EXPECT_FLOAT_EQ(buffers.pact_ref[1], -0.2f);
    EXPECT_FLOAT_EQ(buffers.pact_ref[2], 0.1f);
    EXPECT_FLOAT_EQ(buffers.pact_ref_last[1], -0.2f);

    buffers.es_piston.assign(4788, 1.0f);
    buffers.es_shear.assign(4788, 2.0f);
    buffers.es_gap.assign(4788, 3.0f);
    // The sensor arrays hold 4788 entries each.
    data.ApplyEsConditioning();  // zero T1: unchanged
    EXPECT_EQ(buffers.es_piston[4787], 1.0f);
    // T1 weighing sensor 7's shear by 0.5 and its gap by 10.
    std::vector<float> t1(4788 * 2, 0.0f);
    // T1 has one row of two weights per sensor: the first weighs shear, the second weighs gap.
    t1[2 * 7] = 0.5f;
    t1[2 * 7 + 1] = 10.0f;
    const std::string t1_file = (m_dir / "T1.fits").string();
    fyrcore::SaveMatrix(t1_file, "T1", 4788, 2, t1, true, fyrcore::FITS_BINTABLE);
    m_config.AddParam<std::string>(KEY_CFG_EDC_T1, t1_file);
    // T1 is only read by Load, so Load must run after the path is set.
    data.Load();
    data.ApplyEsConditioning();
    // The piston value gains the weighed shear and gap: 1 + 0.5 * 2 + 10 * 3 = 32.
    EXPECT_FLOAT_EQ(buffers.es_piston[7], 2.0f * 0.5f + 1.0f + 3.0f * 10.0f);

    // The default matrix is an identity, so row r of worker 1's slice has its 1 in column 299 + r:
    // index 299 for row 0 and 4788 + 300 for row 1.
    const std::vector<float> p2edc = data.GetP2EdcSubmatrix(1);  // modes 299 to 597
    ASSERT_EQ(p2edc.size(), 299u * 4788u);
    EXPECT_EQ(p2edc[299], 1.0f);
    EXPECT_EQ(p2edc[4788 + 300], 1.0f);
    // Worker 7's block is 2394 rows by 301 columns, with the 1 of row 2093 in its first column and
    // that of row 2393 in its last.
    const std::vector<float> m2p = data.GetModes2PactSubmatrix(7);  // columns 2093 to 2393
    ASSERT_EQ(m2p.size(), 2394u * 301u);
    EXPECT_EQ(m2p[2093 * 301], 1.0f);
    EXPECT_EQ(m2p[2393 * 301 + 300], 1.0f);
    EXPECT_EQ(data.GetPact2ModesSubmatrix(7).size(), 301u * 2394u);
    // A task takes the same columns in place, rows 2394 values apart.
    const float* columns = data.Modes2PactColumns(7);
    for (std::size_t row : {0u, 2093u, 2393u}) {
        for (std::size_t col : {0u, 300u}) EXPECT_EQ(columns[row * 2394 + col], m2p[row * 301 + col]) << row << " " << col;
    }
    fyrcore::Recorder in;
    fyrcore::Recorder out;
    fyrcore::TaskEdc task(7, 2394, 4788, 301, in, out, 1);
    task.Initialize();
    task.SetModes2PactColumns(columns, 2394);
    // A row step of 300 is less than the slice width of 301.
    EXPECT_THROW(task.SetModes2PactColumns(columns, 300), kop::Exception);  // rows overlapping
    // Workers are numbered 0 to 7, so 8 and -1 are refused.
    EXPECT_THROW(data.Modes2PactColumns(8), std::out_of_range);
    EXPECT_THROW(data.GetP2EdcSubmatrix(8), std::out_of_range);
    EXPECT_THROW(data.GetModes2PactSubmatrix(-1), std::out_of_range);
}

TEST_F(DataEdcTest, ReferenceGoesOutWithSegmentFlagsAndTheStampLast) {
    FakeFrontEnd fe(FakeFrontEndOptions{});
    DataEdc data(m_config);
    data.Create();
    const struct {
        const char* value;
        bool enabled;
    } cases[] = {{"*", true}, {"", false}, {" *", false}, {"**", false}};
    for (const auto& c : cases) {
        DataEdc fresh(m_config);
        fresh.Create();
        m_config.AddParam<std::string>(KEY_CFG_SEGMENTS_ENABLED, c.value);
        fresh.Init();
        fresh.BuffersForLoop().pact_ref.assign(2394, 4.0f);
        // The sample number and time stamp go out with the reference, and the reader gets them
        // together.
        fresh.CopyPactRefToShm(12, 3.5);
        ReferenceReading reading;
        ASSERT_TRUE(fe.ReadReference(reading));
        EXPECT_EQ(reading.timestamp, 3.5);
        EXPECT_EQ(reading.sample_number, 12);
        EXPECT_EQ(reading.reference[2393], 4.0f);
        EXPECT_EQ(reading.segment_enabled[0], c.enabled) << "'" << c.value << "'";
        EXPECT_EQ(reading.segment_enabled[797], c.enabled) << "'" << c.value << "'";
    }
}

TEST_F(DataEdcTest, ModesFromTheOtherLoopsAndTheFigureReference) {
    DataEdc data(m_config);
    data.Create();
    data.Init();
    const DataEdc::LoopBuffers& buffers = data.BuffersForLoop();
    fyrcore::LazyBuffer pdc("modes-pdc", 2394);
    fyrcore::LazyBuffer fdc("modes-fdc", 2394);
    pdc.Write(std::vector<float>(2394, 1.5f), 1.0);
    // Only the PDC buffer was written, so only the PDC flag is set.
    data.CopyPdcFdcModes(pdc, fdc);
    EXPECT_EQ(buffers.pdc_modes[0], 1.5f);
    EXPECT_TRUE(buffers.pdc_modes_new);
    EXPECT_FALSE(buffers.fdc_modes_new);

    // The PDC loop holds its buffer: the EDC loop keeps its copy and does not wait.
    std::mutex m;
    std::condition_variable cv;
    bool locked = false;
    bool release = false;
    // The thread takes the PDC buffer's mutex, reports that it holds it, and keeps it until the
    // test releases it.
    kop::testing::TestThread holder([&] {
        std::lock_guard<std::mutex> busy(pdc.Mutex());
        std::unique_lock<std::mutex> lock(m);
        locked = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return locked; });
    }
    // With the mutex held elsewhere the copy returns at once, clears the new flag and keeps the
    // previous values.
    data.CopyPdcFdcModes(pdc, fdc);
    EXPECT_FALSE(buffers.pdc_modes_new);
    EXPECT_EQ(buffers.pdc_modes[0], 1.5f);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    holder.join();

    fyrcore::DoubleMap fig_ref("fig-ref");
    fig_ref.Set(std::map<int, float>{{3, 2.0f}});
    data.BuffersForLoop().shape_applied.assign(2394, 1.0f);
    // Entries of the figure reference replace the mode at their index; every other mode comes from
    // shape_applied.
    data.MergeModesRef(fig_ref);
    EXPECT_EQ(buffers.modes_ref[3], 2.0f);
    EXPECT_EQ(buffers.modes_ref[4], 1.0f);
    EXPECT_TRUE(buffers.fig_ref_updated);
}

TEST_F(DataEdcTest, PerCycleOperationsAllocateNothing) {
    FakeFrontEndOptions options;
    options.start_time = 1.0;
    FakeFrontEnd fe(options);
    DataEdc data(m_config);
    data.Create();
    data.Init();
    fyrcore::LazyBuffer pdc("modes-pdc", 2394);
    fyrcore::LazyBuffer fdc("modes-fdc", 2394);
    fyrcore::DoubleMap fig_ref("fig-ref");
    fig_ref.Set(std::map<int, float>{{3, 2.0f}});
    fe.Tick(0);
    // The setup above may allocate; only the loop below is counted.
    if (!m1::test::AllocationCountingAvailable()) GTEST_SKIP() << "no allocation counting in sanitizer builds";
    const std::size_t before = m1::test::AllocationsOnThisThread();
    for (int cycle = 0; cycle < 20; ++cycle) {
        double t0 = 0, t1 = 0;
        // Each cycle reads the sample the front end wrote at tick 0 and must get it.
        ASSERT_TRUE(data.CopyEsMeasFromShm(data.BuffersForLoop().es_meas_shm.GetPtrToRead(1.0, t0, t1)));
        data.ApplyEsConditioning();
        data.MergeModesRef(fig_ref);
        data.CopyPdcFdcModes(pdc, fdc);
        // Only the first cycle is treated as the start of a run.
        data.ApplyRateLimiter(cycle == 0);
        data.CopyPactRefToShm(cycle, 1.0 + cycle);
    }
    EXPECT_EQ(m1::test::AllocationsOnThisThread(), before);
}

TEST_F(DataEdcTest, LoadKeepsTheMatricesOnAFileOfTheWrongSize) {
    DataEdc data(m_config);
    data.Create();
    data.Init();
    m_config.AddParam<std::string>(KEY_CFG_EDC_T1, Matrix("T1", 4788, 2, 0.25f));
    data.Load();
    // 4788 rows of two give 9576 entries, the last at index 9575.
    EXPECT_EQ(data.Setup().t1[9575], 0.25f);
    m_config.AddParam<std::string>(KEY_CFG_EDC_T1, Matrix("T1", 4788, 3, 0.5f));
    // A 4788 by 3 file is refused and the previous T1 stays, both in size and in values.
    EXPECT_THROW(data.Load(), kop::Exception);
    ASSERT_EQ(data.Setup().t1.size(), 9576u);
    EXPECT_EQ(data.Setup().t1[9575], 0.25f);
}

TEST_F(DataEdcTest, ConcurrencySampleRewrittenDuringTheCopyIsNotUsed) {
    DataEdc data(m_config);
    data.Create();
    data.Init();
    DataEdc::LoopBuffers& buffers = data.BuffersForLoop();
    // The child process writes samples numbered 1 to 20000, each one filled with its own number,
    // which is also its stamp.
    const pid_t child = InChild([] {
        FakeFrontEnd fe(FakeFrontEndOptions{});
        for (int k = 1; k <= 20000; ++k) fe.WriteHalf(0, static_cast<std::uint64_t>(k), k, k, k);
        return 0;
    });
    int torn = 0;
    for (int i = 0; i < 5000; ++i) {
        // A read that fails in time is skipped; every copy that succeeds must be whole.
        if (!data.CopyEsMeasFromShm(buffers.es_meas_shm.GetPtrToRead(0.0, 50ms))) continue;
        const float v = static_cast<float>(buffers.es_timestamp);
        // A copy mixing two samples would show a first or last value that differs from the stamp.
        if (buffers.es_piston[0] != v || buffers.es_piston[4787] != v || buffers.es_gap[4787] != v) ++torn;
    }
    EXPECT_EQ(Reap(child), 0);
    EXPECT_EQ(torn, 0);
}

TEST_F(DataEdcTest, ConcurrencyReaderThatSeesTheNewStampSeesTheNewReferences) {
    DataEdc data(m_config);
    data.Create();
    data.Init();
    FakeFrontEnd probe(FakeFrontEndOptions{});  // creates the objects before the child maps them
    const pid_t child = InChild([] {
        FakeFrontEnd fe(FakeFrontEndOptions{});
        ReferenceReading reading;
        int torn = 0;
        int seen = 0;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (seen < 2000 && std::chrono::steady_clock::now() < end) {
            if (!fe.ReadReference(reading)) continue;
            ++seen;
            if (reading.reference[0] != reading.timestamp || reading.reference[2393] != reading.timestamp ||
                reading.sample_number != static_cast<std::int64_t>(reading.timestamp)) {
                ++torn;
            }
        }
        // The count is capped at 100 so that it fits the exit status.
        return torn > 100 ? 100 : torn;
    });
    // Each reference is filled with k and sent with stamp k and sample number k, so a reader that
    // sees a stamp must see the same number in the reference.
    for (int k = 1; k <= 200000; ++k) {
        std::vector<float>& pact_ref = data.BuffersForLoop().pact_ref;
        std::fill(pact_ref.begin(), pact_ref.end(), static_cast<float>(k));
        data.CopyPactRefToShm(k, k);
        if (k % 1000 == 0) {
            int status = 0;
            // Every 1000 writes the test checks whether the child has finished; if it has, the
            // status is checked and the test ends early.
            if (waitpid(child, &status, WNOHANG) == child) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                return;
            }
        }
    }
    // If the child is still reading after all writes, its status is collected here.
    EXPECT_EQ(Reap(child), 0);
}

}  // namespace
}  // namespace m1::fyrctr::test
