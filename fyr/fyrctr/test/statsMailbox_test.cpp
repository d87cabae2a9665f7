/*
 * Checks how StatsMailbox turns the EDC, PDC, FDC and LUT records into keyed database values, how
 * it hands the latest target-variable call and the latest record of each kind on per Flush, how it
 * writes counted warnings, that posting allocates nothing once slots are sized, and that no post
 * is lost while another thread takes. Each test builds a SildAsyncWriter for the records and a
 * DoubleMap for the target variable as the mailbox's two outlets. An interval of one hour leaves
 * the handing-on to explicit Flush calls; one of a millisecond lets it run while the test posts.
 */
#include "m1/fyrctr/shared/statsMailbox.hpp"
#include "koprt/testing/testThread.hpp"

#include "m1/fyrcore/testing/allocationCounter.hpp"
#include "koprt/testing/captureAppender.hpp"
#include "m1/fyrctr/config/constants.hpp"
#include "koprt/testing/waitFor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace m1::fyrctr {
namespace {

using namespace std::chrono_literals;

// Looks the key up and checks its variant alternative, reporting a non-fatal failure and returning
// a default T when either check fails, so one bad key does not stop the remaining expectations.
template <class T>
T As(const StatsMailbox::DbValues& values, const std::string& key) {
    const auto it = values.find(key);
    if (it == values.end()) ADD_FAILURE() << key << " missing";
    if (it == values.end() || !std::holds_alternative<T>(it->second)) {
        ADD_FAILURE() << key << " has another type";
        return T{};
    }
    return std::get<T>(it->second);
}

// An all-default EDC record must give 18 keys, each under "mon/edc/": 11 doubles, 4 unsigned
// counters, 2 signed 32-bit values and 1 string, all zero or empty; 11 + 4 + 2 + 1 = 18, so each
// key is counted in exactly one group.
TEST(StatsMailbox, RecordsBecomeSecondsCountersAndSampleNumbers) {
    const auto zero = StatsMailbox::ToDbValues(StatsEdc{});
    ASSERT_EQ(zero.size(), 18u);
    int doubles = 0, counters = 0, ints = 0, texts = 0;
    for (const auto& [key, value] : zero) {
        EXPECT_EQ(key.rfind("mon/edc/", 0), 0u) << key;
        doubles += std::holds_alternative<double>(value) && std::get<double>(value) == 0.0;
        counters += std::holds_alternative<std::uint64_t>(value) && std::get<std::uint64_t>(value) == 0;
        ints += std::holds_alternative<std::int32_t>(value) && std::get<std::int32_t>(value) == 0;
        texts += std::holds_alternative<std::string>(value) && std::get<std::string>(value).empty();
    }
    EXPECT_EQ(doubles, 11);
    EXPECT_EQ(counters, 4);
    EXPECT_EQ(ints, 2);
    EXPECT_EQ(texts, 1);

    StatsEdc edc;
    // Durations become seconds as doubles with their sign kept: 1500 us gives 0.0015 and -2 ns
    // gives -2e-9.
    edc.cycle_time = 1500us;
    edc.min_cycle_time = -2ns;
    edc.missed_samples = 7;
    edc.sample_nr_mod_p = -4;
    edc.debug_info = "late";
    const auto values = StatsMailbox::ToDbValues(edc);
    EXPECT_DOUBLE_EQ(As<double>(values, KEY_MON_EDC_CYCLE_TIME), 0.0015);
    EXPECT_DOUBLE_EQ(As<double>(values, KEY_MON_EDC_MIN_CYCLE_TIME), -2e-9);
    EXPECT_EQ(As<std::uint64_t>(values, KEY_MON_EDC_MISSED_SAMPLES), 7u);
    EXPECT_EQ(As<std::int32_t>(values, KEY_MON_EDC_SAMPLE_NR_MOD_P), -4);
    EXPECT_EQ(As<std::string>(values, KEY_MON_EDC_DEBUG_INFO), "late");

    // The synchronisation count stands first in the PDC record; each keeps its key.
    StatsPdc pdc;
    // Only the first PDC field is set to 1, so a key that read from a shifted field would show 0
    // here and 1 elsewhere.
    pdc.sync_timeouts = 1;
    const auto pdc_values = StatsMailbox::ToDbValues(pdc);
    EXPECT_EQ(pdc_values.size(), 5u);
    EXPECT_EQ(As<std::uint64_t>(pdc_values, KEY_MON_PDC_SYNC_TIMEOUTS), 1u);
    EXPECT_EQ(As<std::uint64_t>(pdc_values, KEY_MON_PDC_MEAS_TIMEOUTS), 0u);

    StatsFdc fdc;
    fdc.meas_timeouts = 3;
    fdc.sample_nr_mod = 12;
    const auto fdc_values = StatsMailbox::ToDbValues(fdc);
    EXPECT_EQ(fdc_values.size(), 6u);
    EXPECT_EQ(As<std::uint64_t>(fdc_values, KEY_MON_FDC_MEAS_TIMEOUTS), 3u);
    // The FDC's sample number is looked up by its literal key, which lies under the "mon/edc/"
    // prefix.
    EXPECT_EQ(As<std::int32_t>(fdc_values, "mon/edc/sample_nr_mod"), 12);

    // A LUT record of 2 s gives the double 2.0 under its one key.
    EXPECT_DOUBLE_EQ(As<double>(StatsMailbox::ToDbValues(StatsLut{2s}), KEY_MON_LUT_CYCLE_TIME), 2.0);
}

// Two calls before one Flush: all four values come from the second call (setpoint 2.5, the
// two-element shapes), none from the first.
TEST(StatsMailbox, TargetVariableDeliversTheLatestCallOncePerPass) {
    kop::SildAsyncWriter writer(1s, 1000ms);
    kop::DoubleMap<kop::DbValue> target_var;
    StatsMailbox mailbox(writer, target_var, 1h);  // drained by hand here

    mailbox.PostTargetVar(false, 1.0, {1.0F}, {2.0F});
    mailbox.PostTargetVar(false, 2.5, {3.0F, 4.0F}, {5.0F, 6.0F});
    mailbox.Flush();
    auto taken = target_var.Take();
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_FALSE(std::get<bool>(taken[KEY_MON_TARGET_VAR_CLIPPED]));
    EXPECT_DOUBLE_EQ(std::get<double>(taken[KEY_MON_TARGET_VAR_LAST_SETPOINT]), 2.5);
    EXPECT_EQ(std::get<std::vector<float>>(taken[KEY_MON_TARGET_VAR_SHAPE_APPLIED]), (std::vector<float>{3.0F, 4.0F}));
    EXPECT_EQ(std::get<std::vector<float>>(taken[KEY_MON_TARGET_VAR_SHAPE_ERROR]), (std::vector<float>{5.0F, 6.0F}));

    // A second Flush with no call in between adds nothing, so each call is delivered at most once.
    mailbox.Flush();
    EXPECT_TRUE(target_var.Take().empty());  // no call in between: nothing

    // Records go to the writer, the latest of each kind.
    mailbox.Post(StatsLut{1s});
    mailbox.Post(StatsLut{2s});
    mailbox.Post(StatsPdc{});
    mailbox.Flush();
    EXPECT_EQ(writer.PendingCount(), 6u);  // one LUT key, five PDC keys
}

TEST(StatsMailbox, CountedWarningsAreWrittenWhenDueWithTheirCounts) {
    kop::SildAsyncWriter writer(1s, 1000ms);
    kop::DoubleMap<kop::DbValue> target_var;
    StatsMailbox mailbox(writer, target_var, 1h);  // written by hand here
    auto logger = log4cplus::Logger::getInstance("fyrctr.test.warnings");
    auto capture = kop::testing::CaptureAppender::Attach(logger);
    // The one-hour interval keeps a non-forced write from becoming due again within the test, so
    // only the first count and the forced writes give lines.
    kop::CountedWarning late(1h);
    mailbox.AddWarning(late, logger, "Late samples: ");
    // Each step adds `count` to the warning, writes with or without forcing (`all`), and expects
    // either no new line or the given text; the totals run 0, 3, 5, 5, 5.
    const struct {
        int count;
        bool all;
        const char* line;  // nullptr: nothing written
    } steps[] = {
        {0, false, nullptr},
        {3, false, "Late samples: 3 since the last report (3 in this run)"},
        {2, false, nullptr},  // not due within the interval
        {0, true, "Late samples: 2 since the last report (5 in this run)"},
        {0, true, nullptr},
    };
    std::size_t lines = 0;
    for (const auto& s : steps) {
        late.Count(static_cast<std::uint64_t>(s.count));
        mailbox.WriteWarnings(s.all);
        const auto& events = kop::testing::CaptureAppender::Events(capture);
        if (s.line == nullptr) {
            EXPECT_EQ(events.size(), lines);
            continue;
        }
        ASSERT_EQ(events.size(), ++lines);
        EXPECT_EQ(events.back().getLogLevel(), log4cplus::WARN_LOG_LEVEL);
        EXPECT_EQ(events.back().getMessage(), s.line);
    }
    // Once removed, the warning is not written even when forced and newly counted.
    mailbox.RemoveWarning(late);
    late.Count();
    mailbox.WriteWarnings(true);
    EXPECT_EQ(kop::testing::CaptureAppender::Events(capture).size(), lines) << "removed: no longer written";
    kop::testing::CaptureAppender::Detach(logger, capture);
}

TEST(StatsMailbox, LoopsHandOverWithoutAllocating) {
    kop::SildAsyncWriter writer(1s, 1000ms);
    kop::DoubleMap<kop::DbValue> target_var;
    StatsMailbox mailbox(writer, target_var, 1ms);  // its thread drains meanwhile
    StatsEdc edc;
    edc.debug_info = "workers late";
    // 2394 floats per shape, the size of the reference.
    const std::vector<float> shape(2394, 0.5F);
    // The first hand-over of each kind sizes its slot.
    mailbox.Post(edc);
    mailbox.PostTargetVar(false, 1.0, shape, shape);
    // The skip comes after the sizing posts, so a build without counting still exercises them.
    if (!m1::test::AllocationCountingAvailable()) GTEST_SKIP() << "no allocation counting in sanitizer builds";
    const std::size_t before = m1::test::AllocationsOnThisThread();
    // 200 cycles posting every kind, with a changing counter and full-size shapes, must leave this
    // thread's allocation count unchanged.
    for (int cycle = 0; cycle < 200; ++cycle) {
        edc.slow_cycles = static_cast<std::uint64_t>(cycle);
        mailbox.Post(edc);
        mailbox.Post(StatsPdc{});
        mailbox.Post(StatsFdc{});
        mailbox.Post(StatsLut{});
        mailbox.PostTargetVar(false, 1.0, shape, shape);
    }
    EXPECT_EQ(m1::test::AllocationsOnThisThread(), before);
}

// A post is never lost while the mailbox hands values on: each one shows,
// however often the handing-on runs into it.
TEST(StatsMailbox, ConcurrencyEveryPostIsHandedOnWhileTheMailboxTakes) {
    // A taker thread flushes without pause while this thread posts setpoints 1 to 1000 one at a
    // time and waits up to 10 s for each to appear.
    kop::SildAsyncWriter writer(1s, 1000ms);
    kop::DoubleMap<kop::DbValue> target_var;
    StatsMailbox mailbox(writer, target_var, 1h);
    std::atomic<bool> stop{false};
    kop::testing::TestThread taker([&] {
        while (!stop.load()) mailbox.Flush();
    });
    const std::vector<float> shape(16, 1.0F);
    // Kept across calls, since a Take can come back empty when the latest setpoint was already
    // taken.
    double seen = 0.0;
    for (int post = 1; post <= 1000; ++post) {
        mailbox.PostTargetVar(false, post, shape, shape);
        const bool shown = kop::testing::WaitFor([&] {
            auto taken = target_var.Take();
            const auto it = taken.find(KEY_MON_TARGET_VAR_LAST_SETPOINT);
            if (it != taken.end()) seen = std::get<double>(it->second);
            return seen == post;
        }, 10s);
        ASSERT_TRUE(shown) << "post " << post << " lost; last seen " << seen;
    }
    stop = true;
}

// Three threads run for about 100 ms: one posts EDC records, one posts target-variable calls, one
// drains the target map every millisecond; all are joined before the final Flush.
TEST(StatsMailbox, ConcurrencyLoopsPostWhileItsThreadHandsOn) {
    kop::SildAsyncWriter writer(1s, 1000ms);
    kop::DoubleMap<kop::DbValue> target_var;
    std::atomic<bool> stop{false};
    {
        StatsMailbox mailbox(writer, target_var, 1ms);
        std::vector<kop::testing::TestThread> loops;
        loops.emplace_back([&] {
            StatsEdc stats;
            stats.debug_info = "edc";
            for (std::uint64_t i = 0; !stop.load(); ++i) {
                stats.slow_cycles = i;
                mailbox.Post(stats);
            }
        });
        loops.emplace_back([&] {
            const std::vector<float> shape(64, 1.0F);
            while (!stop.load()) mailbox.PostTargetVar(false, 0.0, shape, shape);
        });
        loops.emplace_back([&] {
            while (!stop.load()) {
                target_var.Take();
                std::this_thread::sleep_for(1ms);
            }
        });
        std::this_thread::sleep_for(100ms);
        stop = true;
        for (auto& loop : loops) loop.join();
        mailbox.Flush();
    }
    // 18 is the key count of one EDC record; target-variable values go to the map, not to the
    // writer.
    EXPECT_EQ(writer.PendingCount(), 18u);
}

}  // namespace
}  // namespace m1::fyrctr
