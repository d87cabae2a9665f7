// The per-cycle operations of the holders allocate nothing once sized.
#include "m1/fyrcore/doubleBuffer.hpp"
#include "m1/fyrcore/doubleMap.hpp"
#include "m1/fyrcore/lazyBuffer.hpp"
#include "m1/fyrcore/modulation.hpp"
#include "m1/fyrcore/recorder.hpp"

#include "m1/fyrcore/testing/allocationCounter.hpp"

#include <gtest/gtest.h>

using namespace m1::fyrcore;

TEST(HoldersAllocation, PerCycleCallsAllocateNothing) {
    // Without allocation counting the final comparison would mean nothing, so the test is skipped.
    if (!m1::test::AllocationCountingAvailable()) GTEST_SKIP() << "no allocation counting in sanitizer builds";
    constexpr int kWidth = 14364;  // a full edge-sensor sample
    constexpr int kModes = 2394;
    std::vector<float> sample(kWidth, 1.0f);
    std::vector<float> copy(kWidth);
    std::vector<float> modes(kModes);
    Recorder loopback("loopback");
    loopback.Init(50, kWidth);
    loopback.Start(true, 0);
    Recorder decimated("decimated");
    decimated.Init(50, kWidth);
    decimated.Start(false, 3);
    Modulation modulation("modulation-p", kWidth, 0.0f);
    modulation.Set(std::vector<float>(static_cast<std::size_t>(kWidth) * 5, 2.0f));
    modulation.Start(true, 2);
    Modulation idle("idle", kWidth, 0.0f);
    DoubleBuffer offsets("offset-p", kWidth);
    DoubleMap fig_ref("fig-ref");
    fig_ref.Set(std::vector<float>(kModes, 0.0f));
    // Set twice, so each of the two copies already holds all kModes keys before counting starts. A
    // Set on a copy that lacked keys would have to insert them.
    fig_ref.Set(std::vector<float>(kModes, 0.0f));
    LazyBuffer lazy("modes-pdc", kModes);

    // All sizing happened above, so any later allocation is counted against this baseline.
    const std::size_t before = m1::test::AllocationsOnThisThread();
    int number = 0;
    bool fresh = false;
    for (int cycle = 0; cycle < 200; ++cycle) {  // several wraps of the recorder and of the modulation
        loopback.AddSample(cycle, sample.data());
        decimated.AddSample(cycle, sample.data());
        copy[0] += modulation.GetNextSample(number)[0] + idle.GetNextSample(number)[0];
        offsets.Set(sample);
        offsets.CopyTo(copy);
        offsets.AddTo(copy);
        fig_ref.Set(modes);
        fig_ref.MergeInto(modes);
        lazy.Write(modes, cycle);
        lazy.TryRead(modes, fresh);
    }
    EXPECT_EQ(m1::test::AllocationsOnThisThread(), before);
    // With capacity 50 and loopback, the last sample, cycle 199, lands at 199 % 50 = 49.
    EXPECT_EQ(loopback.GetIndex(), 199 % 50);
    // The table has 5 rows of kWidth values, and decimation 2 plays each row twice. One pass is 10
    // calls, so call 200 ends a pass on row 4, whose number is 5. The idle modulation was never
    // started, so it does not write number.
    EXPECT_EQ(number, 5) << "the idle modulation leaves the number of the played one";
}
