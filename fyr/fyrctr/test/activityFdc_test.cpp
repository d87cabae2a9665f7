#include "m1/fyrctr/slow/activityFdc.hpp"

#include "slowLoopsTestSupport.hpp"

#include "koprt/testing/captureAppender.hpp"
#include "m1/fyrcore/utils.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <memory>
#include <string>
#include <vector>

namespace m1::fyrctr::slowloops {
namespace {

using Record = ActivityFdc::Record;
constexpr int NUM_ES = 4788;
constexpr int NUM_PACT = 2394;

// P, S and G of sensor i: distinct, so a value taken from the wrong block shows.
float P(int i) { return 1.0F + 0.001F * static_cast<float>(i); }
float S(int i) { return -2.0F + 0.002F * static_cast<float>(i % 100); }
float G(int i) { return 3.0F - 0.003F * static_cast<float>(i % 50); }

std::unique_ptr<Record> EsRecord(double stamp) {
    auto record = std::make_unique<Record>();
    record->timestamp = stamp;
    for (int i = 0; i < NUM_ES; ++i) {
        record->piston[i] = P(i);
        record->shear[i] = S(i);
        record->gap[i] = G(i);
    }
    return record;
}

std::vector<float> Read(fyrcore::DoubleBuffer& buffer) {
    std::vector<float> out;
    buffer.CopyTo(out);
    return out;
}

class ActivityFdcTest : public LoopTest {
protected:
    std::unique_ptr<ActivityFdc> MakeLoop() { return std::make_unique<ActivityFdc>("ActivityFdc", m_app, *m_data); }
    // The sample as the loop left it: P, S and G blocks end to end.
    const std::vector<float>& Sample() { return m_data->Fdc().BuffersForLoop().psg; }
    // A T matrix file: every sensor's two weights `w`.
    std::string Weights(const std::string& name, const float (&w)[2]) {
        std::vector<float> values(2 * NUM_ES);
        for (int i = 0; i < NUM_ES; ++i) std::copy_n(w, 2, values.begin() + 2 * i);
        const std::string file = (m_dir / (name + ".fits")).string();
        fyrcore::SaveMatrix<float>(file, name, NUM_ES, 2, values, true, fyrcore::FITS_BINTABLE);
        return file;
    }
};

TEST_F(ActivityFdcTest, ConditioningUsesTheValuesAsReadAndTheModesTakeThePistonsThroughIdentity) {
    const float t1[2] = {0.5F, 0.25F};
    const float t2[2] = {2.0F, -1.0F};
    const float t3[2] = {-0.5F, 3.0F};
    Cfg().AddParam<std::string>(KEY_CFG_FDC_T1, Weights("T1", t1));
    Cfg().AddParam<std::string>(KEY_CFG_FDC_T2, Weights("T2", t2));
    Cfg().AddParam<std::string>(KEY_CFG_FDC_T3, Weights("T3", t3));
    auto loop = MakeLoop();
    loop->Begin();
    const auto record = EsRecord(812.5);
    loop->Process(*record, 812.5);

    const std::vector<float>& psg = Sample();
    for (int i = 0; i < NUM_ES; ++i) {
        const float p = (t1[0] * S(i) + P(i)) + t1[1] * G(i);
        const float s = (t2[0] * P(i) + S(i)) + t2[1] * G(i);
        const float g = (t3[0] * P(i) + G(i)) + t3[1] * S(i);
        ASSERT_FLOAT_EQ(psg[i], p) << i;
        ASSERT_FLOAT_EQ(psg[NUM_ES + i], s) << i;
        ASSERT_FLOAT_EQ(psg[2 * NUM_ES + i], g) << i;
    }
    // PSG2FDC is the identity on the first rows: the modes are the first conditioned pistons.
    auto& modes = m_data->ModesFdc();
    EXPECT_TRUE(modes.NewData());
    EXPECT_EQ(modes.Timestamp(), 812.5);
    for (int i = 0; i < NUM_PACT; ++i) ASSERT_FLOAT_EQ(modes.Values()[i], psg[i]) << i;
    // SG2P is zero without a file.
    for (const float v : Read(m_data->InPlaneCompensation())) ASSERT_EQ(v, 0.0F);
}

TEST_F(ActivityFdcTest, InPlaneCompensationIsSg2pTimesShearAndGap) {
    const std::size_t cols = 2 * NUM_ES;
    std::vector<float> sg2p(NUM_ES * cols, 0.0F);
    for (int i = 0; i < NUM_ES; ++i) {
        sg2p[i * cols + i] = 1.0F;                          // S[i]
        sg2p[i * cols + (i + 1) % NUM_ES] = 0.5F;           // S[i+1]
        sg2p[i * cols + NUM_ES + (NUM_ES - 1 - i)] = 2.0F;  // G mirrored
    }
    const std::string file = (m_dir / "sg2p.fits").string();
    fyrcore::SaveMatrix<float>(file, "SG2P", NUM_ES, static_cast<int>(cols), sg2p, true, fyrcore::FITS_BINTABLE);
    sg2p = {};
    Cfg().AddParam<std::string>(KEY_CFG_FDC_SG2P, file);
    auto loop = MakeLoop();
    loop->Begin();
    std::vector<float> offset_s(NUM_ES, 0.125F);
    m_data->OffsetSFdc().Set(offset_s);

    loop->Process(*EsRecord(5.0), 5.0);

    const std::vector<float> in_plane = Read(m_data->InPlaneCompensation());
    ASSERT_EQ(in_plane.size(), static_cast<std::size_t>(NUM_ES));
    for (int i = 0; i < NUM_ES; ++i) {
        const float s0 = S(i) + 0.125F;
        const float s1 = S((i + 1) % NUM_ES) + 0.125F;
        ASSERT_NEAR(in_plane[i], s0 + 0.5F * s1 + 2.0F * G(NUM_ES - 1 - i), 1e-5F) << i;
    }
}

// The three modulations must play in step: P's sample number equal to S's
// and to G's. A failed check is reported as the framework reports a failed
// assertion (ERROR on its logger) with the check's own place, off the cycle,
// with its count; the cycle goes on with what the tables gave.
TEST_F(ActivityFdcTest, ModulationsOutOfStepFailTheCheckAndTheCycleGoesOn) {
    // Every value of row r of each table is r + 1.
    std::vector<float> rows(3 * NUM_ES);
    for (int r = 0; r < 3; ++r) std::fill(rows.begin() + r * NUM_ES, rows.begin() + (r + 1) * NUM_ES, r + 1.0F);
    fyrcore::Modulation* tables[3] = {&m_data->ModulationPFdc(), &m_data->ModulationSFdc(), &m_data->ModulationGFdc()};
    for (auto* table : tables) table->Set(rows);
    const struct {
        const char* started;  // of "psg"
        int failures;         // in two cycles
        const char* check;    // the line of the failing check
        int sample_nr_mod;
    } cases[] = {
        {"", 0, "", 0},
        {"s", 2, "262", 0},  // S's 1, 2 against P's 0
        {"psg", 0, "", 2},
        {"ps", 2, "263", 2},  // G's 0
    };
    log4cplus::Logger framework = log4cplus::Logger::getInstance("kop");
    auto loop = MakeLoop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.started);
        loop->Begin();
        for (int k = 0; k < 3; ++k) {
            if (std::string(c.started).find("psg"[k]) != std::string::npos) tables[k]->Start(false, 0);
        }
        auto capture = kop::testing::CaptureAppender::Attach(framework);
        for (int cycle = 1; cycle <= 2; ++cycle) {
            loop->Process(*EsRecord(1.0), 1.0 + cycle);
            EXPECT_EQ(m_data->ModesFdc().Timestamp(), 1.0 + cycle);
            const float s_added = std::string(c.started).find('s') != std::string::npos ? cycle : 0.0F;
            EXPECT_FLOAT_EQ(Sample()[NUM_ES], S(0) + s_added);
        }
        EXPECT_EQ(loop->GetStats().sample_nr_mod, c.sample_nr_mod);
        m_data->Mailbox().WriteWarnings(true);
        kop::testing::CaptureAppender::Detach(framework, capture);
        // The mailbox's own thread may have written the first failure already.
        const std::regex line(
            R"(Assertion failed at fyr/fyrctr/src/dataFdc:(\d+) in AddModulations( \(x(\d+) since the last report\))?)");
        int failures = 0;
        for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
            if (event.getLogLevel() != log4cplus::ERROR_LOG_LEVEL) continue;
            std::smatch m;
            const std::string text = event.getMessage();
            ASSERT_TRUE(std::regex_match(text, m, line)) << text;
            EXPECT_EQ(m[1].str(), c.check);
            failures += m[3].matched ? std::stoi(m[3].str()) : 1;
        }
        EXPECT_EQ(failures, c.failures);
        for (auto* table : tables) table->Stop();
    }
}

TEST_F(ActivityFdcTest, AnEmptyReplayEndsTheRunWithTheErrorEvent) {
    Cfg().AddParam<bool>("cfg/fdc/meas_from_file", true);
    Cfg().AddParam<int>("cfg/fdc/period_msec", 1);
    m_data->SimEsMeas().Clear();

    EXPECT_EQ(ErrorsUntilFailed(MakeLoop()),
              std::vector<std::string>{"std::exception: can't get ES measurement from file. Exiting ActivityFdc activity."});
}

}  // namespace
}  // namespace m1::fyrctr::slowloops
