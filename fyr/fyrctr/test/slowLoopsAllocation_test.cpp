#include "m1/fyrctr/slow/activityFdc.hpp"
#include "m1/fyrctr/periodic/activityLut.hpp"
#include "m1/fyrctr/slow/activityPdc.hpp"

#include "slowLoopsTestSupport.hpp"

#include "m1/fyrcore/testing/allocationCounter.hpp"

#include <gtest/gtest.h>

namespace m1::fyrctr::slowloops {
namespace {

class SlowLoopsAllocationTest : public LoopTest {};

// After the first cycles (the mailbox's slots take their size then), a cycle
// of each loop allocates nothing: replayed samples, offsets, modes handed
// over, statistics posted.
TEST_F(SlowLoopsAllocationTest, CyclesAllocateNothing) {
    if (!m1::test::AllocationCountingAvailable()) GTEST_SKIP() << "no allocation counting in this build";
    for (const std::string loop : {"pdc", "fdc", "lut"}) Cfg().AddParam<int>("cfg/" + loop + "/period_msec", 1);
    Cfg().AddParam<bool>("cfg/pdc/meas_from_file", true);
    Cfg().AddParam<bool>("cfg/fdc/meas_from_file", true);
    ActivityPdc pdc("ActivityPdc", m_app, *m_data);
    ActivityFdc fdc("ActivityFdc", m_app, *m_data);
    ActivityLut lut("ActivityLut", m_app, *m_data);
    pdc.Begin();
    fdc.Begin();
    lut.Begin();
    for (int i = 0; i < 3; ++i) {
        pdc.Cycle();
        fdc.Cycle();
        lut.Cycle();
    }
    const std::size_t before = m1::test::AllocationsOnThisThread();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pdc.Cycle(), CycleOutcome::DONE);
        EXPECT_EQ(fdc.Cycle(), CycleOutcome::DONE);
        lut.Cycle();
    }
    EXPECT_EQ(m1::test::AllocationsOnThisThread() - before, 0U);
}

}  // namespace
}  // namespace m1::fyrctr::slowloops
