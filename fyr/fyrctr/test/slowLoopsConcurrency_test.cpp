#include "m1/fyrctr/slow/activityFdc.hpp"
#include "m1/fyrctr/periodic/activityLut.hpp"
#include "m1/fyrctr/slow/activityPdc.hpp"
#include "m1/fyrctr/config/config.hpp"

#include "slowLoopsTestSupport.hpp"

#include "m1/fyrcore/utils.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace m1::fyrctr::slowloops {
namespace {

class SlowLoopsConcurrencyTest : public LoopTest {};

// The four loops run on their threads, fed by the fake front end and by a
// replay that the command side reloads, while this thread reads their
// outputs as the EDC loop does and plays the commands: recorders,
// modulations and offsets started, stopped and replaced under them.
TEST_F(SlowLoopsConcurrencyTest, LoopsRunWhileTheEdcReadsAndCommandsChangeWhatTheyShare) {
    constexpr int NUM_ES = 4788;
    constexpr int NUM_PACT = 2394;
    for (const std::string loop : {"pdc", "fdc", "lut"}) Cfg().AddParam<int>("cfg/" + loop + "/period_msec", 1);
    // Recorders of a few rows: a full-size table takes most of a run's start
    // under a sanitizer, and the recorders' wrapping is what is exercised.
    Cfg().AddParam<int>(KEY_CFG_REC_NUM_SAMPLES, 4);
    Cfg().AddParam<bool>("cfg/fdc/meas_from_file", true);

    const std::string replay = (m_dir / "es-replay.fits").string();
    fyrcore::SaveMatrix<float>(replay, "meas", 2, 3 * NUM_ES, std::vector<float>(6 * NUM_ES, 1.0F), true,
                               fyrcore::FITS_BINTABLE);

    m1::fyrctr::testing::FakeFrontEndOptions options;
    options.rate_hz = 500.0;
    options.pact_value = 1.0F;
    options.value_step = 0.5F;
    m1::fyrctr::testing::FakeFrontEnd fe(options);
    fe.Start();

    ActivityPdc pdc("ActivityPdc", m_app, *m_data);
    ActivityFdc fdc("ActivityFdc", m_app, *m_data);
    ActivityLut lut("ActivityLut", m_app, *m_data);
    pdc.start(nullptr);
    fdc.start(nullptr);
    lut.start(nullptr);

    std::vector<float> modes;
    std::vector<float> in_plane;
    std::vector<float> corrections;
    const std::vector<float> rows(2 * NUM_ES, 0.5F);
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    for (int i = 0; std::chrono::steady_clock::now() < end || pdc.GetIterations() < 2 || fdc.GetIterations() < 2; ++i) {
        bool fresh = false;
        m_data->ModesPdc().TryRead(modes, fresh);
        m_data->ModesFdc().TryRead(modes, fresh);
        m_data->InPlaneCompensation().CopyTo(in_plane);
        m_data->LutCorrections().CopyTo(corrections);
        switch (i % 6) {
            case 0: m_data->Pdc().RecordersFromCommand()[0]->Start(true, 0); break;
            case 1: m_data->Fdc().RecorderFromCommand().Start(true, 0); break;
            case 2:
                m_data->ModulationPFdc().Set(rows);
                m_data->ModulationPFdc().Start(true, 0);
                break;
            case 3: m_data->OffsetPactPdc().Set(std::vector<float>(NUM_PACT, 0.25F * i)); break;
            case 4: m_data->ModulationPFdc().Stop(); m_data->Pdc().RecordersFromCommand()[0]->Stop(); break;
            case 5: m_data->SimEsMeas().Load(replay); break;
        }
        std::this_thread::sleep_for(2ms);
        if (std::chrono::steady_clock::now() > end + kop::testing::Scaled(kop::testing::WAIT_LIMIT)) break;
    }
    pdc.stop(nullptr);
    fdc.stop(nullptr);
    lut.stop(nullptr);
    fe.Stop();
    EXPECT_GE(pdc.GetIterations(), 2U);
    EXPECT_GE(fdc.GetIterations(), 2U);
    EXPECT_GT(lut.GetIterations(), 0U);
    EXPECT_EQ(pdc.GetStats().sync_timeouts, 0U);
}

// A stop ends a loop at once, whatever its period: the pause and the waits
// for synchronisation and samples look at the stop request.
TEST_F(SlowLoopsConcurrencyTest, StopEndsALoopWithAnHourLongPeriod) {
    for (const std::string loop : {"pdc", "fdc", "lut"}) Cfg().AddParam<int>("cfg/" + loop + "/period_msec", 3600000);
    Cfg().AddParam<bool>("cfg/pdc/sync_driven", true);
    ActivityPdc pdc("ActivityPdc", m_app, *m_data);
    ActivityFdc fdc("ActivityFdc", m_app, *m_data);
    ActivityLut lut("ActivityLut", m_app, *m_data);
    const std::pair<const char*, quor::app::Activity*> loops[] = {{"PDC", &pdc}, {"FDC", &fdc}, {"LUT", &lut}};
    for (const auto& [name, loop] : loops) loop->start(nullptr);
    std::this_thread::sleep_for(50ms);  // usually inside the pause by now; either way the stop must end it
    for (const auto& [name, loop] : loops) {
        const auto t0 = std::chrono::steady_clock::now();
        loop->stop(nullptr);
        // Far below the hour a pause that ran on would take, far above a run's
        // set-up under a sanitizer on a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 20min) << name;
    }
    EXPECT_EQ(pdc.GetIterations() + fdc.GetIterations() + lut.GetIterations(), 0U);
}

// A period of 0: the cycles follow each other without a pause (many more
// than one a millisecond where a cycle is short), and a stop still ends the
// loop at once. The PDC and FDC loops replay their samples here, so that
// every cycle has one.
TEST_F(SlowLoopsConcurrencyTest, APeriodOfZeroRunsTheCyclesWithoutAPauseAndAStopEndsThem) {
    constexpr int NUM_ES = 4788;
    constexpr int NUM_PACT = 2394;
    for (const std::string loop : {"pdc", "fdc", "lut"}) Cfg().AddParam<int>("cfg/" + loop + "/period_msec", 0);
    Cfg().AddParam<bool>("cfg/pdc/meas_from_file", true);
    Cfg().AddParam<bool>("cfg/fdc/meas_from_file", true);
    const std::string es = (m_dir / "es.fits").string();
    const std::string pact = (m_dir / "pact.fits").string();
    fyrcore::SaveMatrix<float>(es, "meas", 2, 3 * NUM_ES, std::vector<float>(6 * NUM_ES, 1.0F), true,
                               fyrcore::FITS_BINTABLE);
    fyrcore::SaveMatrix<float>(pact, "meas", 2, 2 * NUM_PACT, std::vector<float>(4 * NUM_PACT, 1.0F), true,
                               fyrcore::FITS_BINTABLE);
    m_data->SimEsMeas().Load(es);
    m_data->SimPactMeas().Load(pact);
    m_data->SimEsMeas().m_loopback = true;
    m_data->SimPactMeas().m_loopback = true;

    ActivityPdc pdc("ActivityPdc", m_app, *m_data);
    ActivityFdc fdc("ActivityFdc", m_app, *m_data);
    ActivityLut lut("ActivityLut", m_app, *m_data);
    const struct {
        const char* name;
        quor::app::Activity* loop;
        std::function<std::uint64_t()> iterations;
        bool short_cycle;  // far below a millisecond
    } cases[] = {
        {"PDC", &pdc, [&] { return pdc.GetIterations(); }, false},
        {"FDC", &fdc, [&] { return fdc.GetIterations(); }, false},
        {"LUT", &lut, [&] { return lut.GetIterations(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.loop->start(nullptr);
        ASSERT_TRUE(WaitFor([&] { return c.iterations() >= 1; }));
        if (c.short_cycle) {
            constexpr std::uint64_t CYCLES = 300;
            const std::uint64_t first = c.iterations();
            const auto t0 = std::chrono::steady_clock::now();
            ASSERT_TRUE(WaitFor([&] { return c.iterations() >= first + CYCLES; }));
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(CYCLES));
        } else {
            ASSERT_TRUE(WaitFor([&] { return c.iterations() >= 3; }));
        }
        const auto t0 = std::chrono::steady_clock::now();
        c.loop->stop(nullptr);
        // One cycle at most, far below the time-out of a broken test.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, kop::testing::Scaled(std::chrono::milliseconds(5000)));
        EXPECT_FALSE(c.loop->IsRunning());
    }
}

}  // namespace
}  // namespace m1::fyrctr::slowloops
