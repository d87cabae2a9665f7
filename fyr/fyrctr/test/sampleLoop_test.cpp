#include "m1/fyrctr/activityFdc.hpp"
#include "m1/fyrctr/activityPdc.hpp"

#include "slowLoopsTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace m1::fyrctr::slowloops {
namespace {

// What tells the PDC and the FDC loop apart here: their keys and the modes
// they hand to the EDC loops.
template <class Activity>
struct SampleLoopOf {
    static constexpr bool PDC = std::is_same_v<Activity, ActivityPdc>;
    static constexpr const char* NAME = PDC ? "ActivityPdc" : "ActivityFdc";
    static const std::string& SyncDrivenKey() { return PDC ? KEY_CFG_PDC_SYNC_DRIVEN : KEY_CFG_FDC_SYNC_DRIVEN; }
    static const std::string& PeriodKey() { return PDC ? KEY_CFG_PDC_PERIOD_MSEC : KEY_CFG_FDC_PERIOD_MSEC; }
    static fyrcore::LazyBuffer& Modes(DataContext& data) { return PDC ? data.ModesPdc() : data.ModesFdc(); }
};

template <class Activity>
class SampleLoopTest : public LoopTest {
protected:
    using Of = SampleLoopOf<Activity>;
    std::unique_ptr<Activity> MakeLoop() { return std::make_unique<Activity>(Of::NAME, m_app, *m_data); }
    fyrcore::LazyBuffer& Modes() { return Of::Modes(*m_data); }
};

struct SampleLoopNames {
    template <class Activity>
    static std::string GetName(int) {
        return SampleLoopOf<Activity>::NAME;
    }
};

using SampleLoops = ::testing::Types<ActivityPdc, ActivityFdc>;
TYPED_TEST_SUITE(SampleLoopTest, SampleLoops, SampleLoopNames);

TYPED_TEST(SampleLoopTest, SynchronisationDrivenTakesASampleEveryCycleFromTheFakeFrontEnd) {
    using Of = SampleLoopOf<TypeParam>;
    for (const double rate : {100.0, 500.0}) {
        SCOPED_TRACE(rate);
        this->Cfg().template AddParam<bool>(Of::SyncDrivenKey(), true);
        this->Cfg().template AddParam<int>(Of::PeriodKey(), 150);
        auto loop = this->MakeLoop();
        loop->Begin();
        SyncedFrontEnd fe(this->m_data->SyncNotifier(), rate, 1.0F);
        double previous = 0.0;
        for (int cycle = 0; cycle < 4; ++cycle) {
            EXPECT_EQ(loop->Cycle(), CycleOutcome::DONE) << cycle;
            EXPECT_GT(this->Modes().Timestamp(), previous);
            previous = this->Modes().Timestamp();
        }
        EXPECT_EQ(loop->GetIterations(), 4U);
        EXPECT_EQ(loop->GetStats().meas_timeouts, 0U);
        EXPECT_EQ(loop->GetStats().sync_timeouts, 0U);
    }
}

}  // namespace
}  // namespace m1::fyrctr::slowloops
