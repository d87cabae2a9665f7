/*
 * Exercises the controller's command actions end to end. A test action manager registers the
 * controller's action group without any activities, and the fixture starts the application
 * in-process. Commands go to a command service over a loopback port and are driven from a second
 * thread while the event loop runs on the test's thread. The cases cover rejection outside a
 * command's states, error texts, the accumulation of figure references and offsets, the refusal of
 * non-finite or overflowing values, modulations, saved file names and contents, configuration
 * reloads and concurrent clients. A few tests call the data context directly, without the event
 * loop.
 */
#include "m1/fyrctr/commands/actionsCtr.hpp"
#include "koprt/testing/testThread.hpp"

#include "kop/configKeys.hpp"
#include "koprt/helper.hpp"
#include "quor/stdCmds.hpp"
#include "kop/bex/replier.hpp"
#include "m1/fyrcore/testing/matrixFileMaker.hpp"
#include "m1/fyrcore/utils.hpp"
#include "m1/fyrctr/commands/cmdsImpl.hpp"
#include "m1/fyrctr/commands/fyrCtrEvents.hpp"
#include "norvel/sharedObject.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"
#include "quor/app/actionMgr.hpp"
#include "bex/telvar/m1Fyr.hpp"
#include "bex/testing/ddsDomain.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <tuple>

namespace m1::fyrctr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Four levels above the test data directory: the root that paths such as
// fyr/fyrctr/test/data/actionsTest.xml are taken from.
const fs::path SOURCE_ROOT = fs::path(M1_TEST_DATA_DIR).parent_path().parent_path().parent_path().parent_path();

// Waits up to 30 seconds. A missing reply or an exception becomes text, so a failing command shows
// up in a string comparison instead of throwing in the driver thread.
std::string Get(boost::future<std::string> reply) {
    if (reply.wait_for(boost::chrono::seconds(30)) != boost::future_status::ready) return "<no reply>";
    try {
        return reply.get();
    } catch (const std::exception& e) {
        return std::string("<error: ") + e.what() + ">";
    }
}

// fitsverify's report of a file, empty when it finds no error. Its warnings
// are left out: the column is named after the data set ("es-p-meas"), and
// the hyphen draws a warning in a valid file.
std::string FitsVerify(const std::string& file) {
    std::string report;
    // The file name is quoted for the shell and stderr joins stdout, so the report holds
    // everything the tool printed.
    FILE* pipe = ::popen(("fitsverify -e '" + file + "' 2>&1").c_str(), "r");
    if (pipe == nullptr) return "cannot run fitsverify";
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) report += line;
    const int status = ::pclose(pipe);
    // A zero exit status counts as no error, whatever was printed.
    return status == 0 ? "" : report;
}

// One index and value pair for a command; index -1 stands for every position in the cases below.
std::shared_ptr<telvar::IndexValue> Entry(int index, float value) {
    auto entry = std::make_shared<telvar::IndexValue>();
    entry->setIndex(index);
    entry->setValue(value);
    return entry;
}

// The actions of this group, with the test chart, no activities.
class TestActionMgr : public quor::app::ActionMgr {
public:
    explicit TestActionMgr(DataContext& data) : m_data(data) {}

    void CreateActions(kop::Application& app) override {
        CreateActionsForStdEvents(app, m_data);
        CreateActionsForAppEvents(app, m_data);
        auto group = std::make_unique<ActionsCtr>(static_cast<quor::app::Application&>(app), m_data);
        // A raw pointer kept before ownership moves to the manager; tests read GetRefModes through
        // it.
        m_actions = group.get();
        AddActionGroup(std::move(group));
        RegisterAction("ActionsCtr.LoadData", &ActionsCtr::LoadData, m_actions);
        RegisterAction("ActionsCtr.SaveData", &ActionsCtr::SaveData, m_actions);
        RegisterAction("ActionsCtr.StartRec", &ActionsCtr::StartRec, m_actions);
        RegisterAction("ActionsCtr.StopRec", &ActionsCtr::StopRec, m_actions);
        RegisterAction("ActionsCtr.StartMod", &ActionsCtr::StartMod, m_actions);
        RegisterAction("ActionsCtr.StopMod", &ActionsCtr::StopMod, m_actions);
        RegisterAction("ActionsCtr.StopModRec", &ActionsCtr::StopModRec, m_actions);
        RegisterAction("ActionsCtr.SetFigRef", &ActionsCtr::SetFigRef, m_actions);
        RegisterAction("ActionsCtr.ResetFigRef", &ActionsCtr::ResetFigRef, m_actions);
        RegisterAction("ActionsCtr.SetFigOffset", &ActionsCtr::SetFigOffset, m_actions);
        // The standard Enable is deleted first so its name can be registered again for the
        // controller's Enable.
        DelAction("ActionsStd.Enable");
        RegisterAction("ActionsStd.Enable", &ActionsCtr::Enable, m_actions);
    }
    // No activities, so no loop threads run while the commands are tested.
    void CreateActivities(kop::Application&) override {}

    ActionsCtr* m_actions = nullptr;

private:
    DataContext& m_data;
};

// The controller's application in-process: the state machine on the test's
// thread, the commands over the middleware on 127.0.0.1 at a free port.
class ActionsCtrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("M1_RESOURCE_PATH", SOURCE_ROOT.c_str(), 1);
        // Named after the process id and emptied first, so leftovers of an earlier run cannot
        // satisfy a file check.
        m_dir = fs::path(::testing::TempDir()) / ("fyrctr-actions-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_data = std::make_unique<DataContext>();
        // Init loads the document "cfg/filename" names: one that changes
        // nothing but the DDS domain, the test's own.
        const std::string document = (m_dir / "fyrctr.yaml").string();
        std::ofstream(document) << "cfg:\n  log_level: INFO\n  dds_qos_profile: \""
                                << orv::bex::testing::WriteOwnDomainProfile(SOURCE_ROOT, m_dir).string() << "\"\n";
        m_data->GetConfig().SetParam<std::string>(kop::KEY_CONFIG_FILENAME, document);
        m_app = std::make_unique<quor::app::Application>(CONFIG_DEFAULT_MODNAME, *m_data);
        m_actions = std::make_unique<TestActionMgr>(*m_data);
    }
    void TearDown() override {
        m_actions.reset();
        m_app.reset();
        m_data.reset();
        fs::remove_all(m_dir);
    }

    // Starts the application as main does and runs `drive` beside its event
    // loop with a client of "M1Fyr"; `drive` ends with Exit.
    void RunWith(const std::function<void(telvar::M1FyrSync&, kop::StdCmds&)>& drive) {
        // In the document: the start and every Init build the configuration from it.
        std::ofstream(m_data->GetConfig().GetParam<std::string>(kop::KEY_CONFIG_FILENAME))
            << "cfg:\n  log_level: INFO\n  req_endpoint: yod.rr://127.0.0.1:0/\n  sm_scxml_append: '"
            << (SOURCE_ROOT / "fyr/fyrctr/test/data/actionsTest.xml").string() << "'\n";
        char arg0[] = "m1FyrCtr";
        char* argv[] = {arg0, nullptr};
        // A command line with only the program name; the configuration comes from the document
        // written above.
        ASSERT_TRUE(m_app->Config(1, argv));
        m_app->Init(*m_actions);
        m_app->RegisterBexDds();
        FyrCtrEvents::RegisterRejectHandlers(m_app->GetSMAdapter());
        ASSERT_NE(m_app->GetReplier(), nullptr);
        // Registered after Init and the reject handlers, on the replier that Init and
        // RegisterBexDds must have created.
        m_app->GetReplier()->RegisterService<telvar::AsyncM1Fyr>("M1Fyr",
                                                                  std::make_shared<CmdsImpl>(m_app->GetSMAdapter()));
        m_data->Init();
        // The endpoint asks for port 0, so the port the server actually bound is read back for the
        // client.
        const int port = m_app->GetReplier()->GetServer()->GetPort();
        telvar::M1FyrSync client(orv::bex::Uri("yod.rr://127.0.0.1:" + std::to_string(port) + "/M1Fyr"), {2s, 60s});
        kop::StdCmds std(m_app->GetSMAdapter());
        // Exit is sent after `drive` even when one of its ASSERTs fails, because that only returns
        // from `drive`. Without the Exit, Run below would not return.
        kop::testing::TestThread driver([&] {
            drive(client, std);
            Get(std.Exit());
        });
        // Runs the event loop on the test's thread until the Exit from the driver ends it.
        m_app->Run();
        driver.join();
    }

    // The text a command got: the reply, or the description of its error.
    template <class Call>
    static std::string Answer(Call&& call) {
        try {
            return call();
        } catch (const telvar::M1Exception& e) {
            return "error: " + e.GetDescription();
        } catch (const std::exception& e) {
            return std::string("exception: ") + e.what();
        }
    }

    static std::shared_ptr<telvar::DataInfo> Data(const std::string& id, const std::string& file) {
        auto info = std::make_shared<telvar::DataInfo>();
        info->setId(id);
        info->setFilename(file);
        return info;
    }

    static std::shared_ptr<telvar::FigRef> MakeFigRef(const std::string& type, telvar::IndexValues values) {
        auto ref = std::make_shared<telvar::FigRef>();
        ref->setType(type);
        ref->setValues(std::move(values));
        return ref;
    }

    static std::shared_ptr<telvar::FigOffset> MakeFigOffset(const std::string& type, telvar::IndexValues values) {
        auto offset = std::make_shared<telvar::FigOffset>();
        offset->setType(type);
        offset->setValues(std::move(values));
        return offset;
    }

    norvel::testing::ScopedShmPrefix m_shm{"actions"};
    fs::path m_dir;
    std::unique_ptr<DataContext> m_data;
    std::unique_ptr<quor::app::Application> m_app;
    std::unique_ptr<TestActionMgr> m_actions;
};

// An empty name gives "rec-" or "mod-" plus the id; any other name is used as it is, followed by
// "-", the id and ".fits", even when it holds slashes, spaces or its own extension. For example,
// "a.fits" and id modes-in give "a.fits-modes-in.fits".
TEST(ActionsCtrFileNames, RecordingAndTableRules) {
    const struct {
        std::string id, name, rec, mod;
    } cases[] = {
        {"es-p-meas", "", "rec-es-p-meas.fits", "mod-es-p-meas.fits"},
        {"es-p-meas", "run7", "run7-es-p-meas.fits", "run7-es-p-meas.fits"},
        {"offset-p", "cal", "cal-offset-p.fits", "cal-offset-p.fits"},
        {"modulation-g", "", "rec-modulation-g.fits", "mod-modulation-g.fits"},
        {"pact-ref", "/data/night 3/run", "/data/night 3/run-pact-ref.fits", "/data/night 3/run-pact-ref.fits"},
        {"modes-in", "a.fits", "a.fits-modes-in.fits", "a.fits-modes-in.fits"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ActionsCtr::GetRecFilename(c.id, c.name), c.rec);
        EXPECT_EQ(ActionsCtr::GetModFilename(c.id, c.name), c.mod);
    }
}


// Runs every command in NotReady, then in Operational after Init and Enable, and once more after
// Disable.
TEST_F(ActionsCtrTest, EveryCommandIsRejectedOutsideItsStatesAndAnsweredOnceInside) {
    RunWith([&](telvar::M1FyrSync& client, kop::StdCmds& std) {
        auto rec = std::make_shared<telvar::StartRecInfo>();
        auto mod = std::make_shared<telvar::StartModInfo>();
        auto stop = std::make_shared<telvar::StopModInfo>();
        auto ref = std::make_shared<telvar::FigRef>();
        auto offset = std::make_shared<telvar::FigOffset>();
        const std::vector<std::function<std::string()>> commands = {
            [&] { return client.LoadData(Data(ID_OFFSET_P, "x")); },
            [&] { return client.SaveData(Data(ID_ALL, "")); },
            [&] { return client.StartRec(rec); },
            [&] { return client.StopRec(); },
            [&] { return client.StartMod(mod); },
            [&] { return client.StopMod(stop); },
            [&] { return client.SetFigRef(ref); },
            [&] { return client.ResetFigRef(""); },
            [&] { return client.SetFigOffset(offset); },
        };
        // Before Init, each of the nine commands gets the same rejection text.
        for (const auto& command : commands) EXPECT_EQ(Answer(command), "Request rejected in state NotReady");

        EXPECT_EQ(Get(std.Init()), "OK");
        EXPECT_EQ(Get(std.Enable()), "OK");
        EXPECT_EQ(Get(std.GetState()), "On:Operational");

        // Recording flags follow StartRec and StopRec.
        rec->setLoopback(true);
        rec->setDecimation(3);
        EXPECT_EQ(Answer([&] { return client.StartRec(rec); }), "OK");
        EXPECT_TRUE(m_data->Edc().Commands().rec_active.load());
        EXPECT_TRUE(m_data->Edc().Commands().rec_loopback.load());
        EXPECT_EQ(m_data->Edc().Commands().rec_decimation.load(), 3);
        EXPECT_EQ(Answer([&] { return client.StopRec(); }), "OK");
        EXPECT_FALSE(m_data->Edc().Commands().rec_active.load());
        EXPECT_FALSE(m_data->Edc().Commands().rec_loopback.load());
        // StopRec clears the loopback flag and sets the decimation back to 0, as well as ending
        // the recording.
        EXPECT_EQ(m_data->Edc().Commands().rec_decimation.load(), 0);

        // Each error prefix with its cause; nothing changes.
        mod->setType("modulation-x");
        mod->setRecord(true);
        stop->setType("modulation-x");
        ref->setType("ext");
        offset->setType("offset-x");
        const struct {
            std::function<std::string()> command;
            std::string answer;
        } errors[] = {
            {[&] { return client.LoadData(Data(ID_ALL, "f")); }, "error: Error loading data: Unknown data type: all"},
            {[&] { return client.LoadData(Data(ID_ES_P_MEAS, "f")); },
             "error: Error loading data: Unknown data type: es-p-meas"},
            {[&] { return client.LoadData(Data(ID_OFFSET_G, "/no/such.fits")); },
             "error: Error loading data: Not able to find file </no/such.fits>."},
            {[&] { return client.SaveData(Data("Pact-Ref", "")); }, "error: Error saving data: Unknown data type: Pact-Ref"},
            {[&] { return client.StartMod(mod); }, "error: Error starting modulation: Unknown modulation type: modulation-x"},
            {[&] { return client.StopMod(stop); }, "error: Error stopping modulation: Unknown modulation type: modulation-x"},
            {[&] { return client.SetFigRef(ref); },
             "error: Error setting mode value(s): Unsupported type: ext (supported: 'fig-ref', 'ext')."},
            {[&] { return client.SetFigOffset(offset); }, "error: Error setting offset(s): Unknown offset type: offset-x"},
        };
        for (const auto& e : errors) EXPECT_EQ(Answer(e.command), e.answer);
        EXPECT_FALSE(m_data->Edc().Commands().rec_active.load());  // the refused StartMod did not record
        // ResetFigRef answers OK whatever type it is given.
        EXPECT_EQ(Answer([&] { return client.ResetFigRef("anything"); }), "OK");

        EXPECT_EQ(Get(std.Disable()), "OK");
        // After Disable the state is Ready, where SetFigOffset is rejected again.
        EXPECT_EQ(Answer([&] { return client.SetFigOffset(offset); }), "Request rejected in state Ready");
    });
}

// Checks that figure-reference modes and offsets accumulate across requests and that refused
// requests leave the values in force untouched.
TEST_F(ActionsCtrTest, FigureReferenceAndOffsetsAccumulateAndARefusedRequestChangesNothing) {
    RunWith([&](telvar::M1FyrSync& client, kop::StdCmds& std) {
        ASSERT_EQ(Get(std.Init()), "OK");
        ASSERT_EQ(Get(std.Enable()), "OK");
        const int num_pact = m_data->GetConfig().m_num_pact;
        const int num_es = m_data->GetConfig().m_num_es;
        const auto fig_ref = [&] {
            std::lock_guard<std::mutex> lock(m_data->FigRef().Mutex());
            return m_data->FigRef().ReadSide();
        };
        const auto buffer = [](m1::fyrcore::DoubleBuffer& b) {
            std::vector<float> v;
            b.CopyTo(v);
            return v;
        };

        auto ref = std::make_shared<telvar::FigRef>();
        ref->setType(ID_FIG_REF);
        ref->setFeed_forward(true);
        ref->setValues({Entry(-1, 0.5F)});
        const double before = m_data->LastSetpoint();
        // Index -1 sets every mode, so the last of the num_pact values reads 0.5, feed-forward
        // turns on and the setpoint moves.
        EXPECT_EQ(Answer([&] { return client.SetFigRef(ref); }), "OK");
        const auto all = fig_ref();
        ASSERT_EQ(all.size(), static_cast<std::size_t>(num_pact));
        EXPECT_EQ(all.at(num_pact - 1), 0.5F);
        EXPECT_TRUE(m_data->Edc().Commands().feed_forward.load());
        EXPECT_GT(m_data->LastSetpoint(), before);

        // A bad index anywhere in the list: refused whole.
        const struct {
            telvar::IndexValues values;
            std::string answer;
        } refused[] = {
            {{Entry(7, 9.0F), Entry(-1, 1.0F), Entry(3, 2.0F)},
             "error: Error setting mode value(s): Mode index: -1 our of range [0..2393]."},
            {{Entry(7, 9.0F), Entry(2394, 1.0F)}, "error: Error setting mode value(s): Mode index: 2394 our of range [0..2393]."},
            {{Entry(-2, 1.0F)}, "error: Error setting mode value(s): Mode index: -2 our of range [0..2393]."},
        };
        ref->setFeed_forward(false);
        const double set_at = m_data->LastSetpoint();
        for (const auto& r : refused) {
            ref->setValues(r.values);
            EXPECT_EQ(Answer([&] { return client.SetFigRef(ref); }), r.answer);
        }
        EXPECT_EQ(fig_ref(), all);
        // Mode 7 still holds the 0.5 that index -1 gave it, so nothing of the refused lists
        // landed.
        EXPECT_EQ(m_actions->m_actions->GetRefModes().at(7), 0.5F);
        EXPECT_TRUE(m_data->Edc().Commands().feed_forward.load());
        EXPECT_EQ(m_data->LastSetpoint(), set_at);

        // Enable empties the accumulated modes only.
        EXPECT_EQ(Get(std.Disable()), "OK");
        EXPECT_EQ(Get(std.Enable()), "OK");
        // The accumulated modes are emptied, while the figure reference in force keeps its values.
        EXPECT_TRUE(m_actions->m_actions->GetRefModes().empty());
        EXPECT_EQ(fig_ref(), all);

        // External basis through EXT2MODES (identity): a dense vector.
        ref->setType(ID_FIG_REF_EXT);
        ref->setValues({Entry(5, 1.5F), Entry(2393, 2.0F)});
        EXPECT_EQ(Answer([&] { return client.SetFigRef(ref); }), "OK");
        const auto ext = fig_ref();
        ASSERT_EQ(ext.size(), static_cast<std::size_t>(num_pact));
        EXPECT_EQ(ext.at(5), 1.5F);
        EXPECT_EQ(ext.at(2393), 2.0F);
        EXPECT_EQ(ext.at(0), 0.0F);
        // This request carried feed_forward false, which does turn the flag off.
        EXPECT_FALSE(m_data->Edc().Commands().feed_forward.load());
        ref->setType(ID_FIG_REF);
        ref->setValues({Entry(1, 1.0F)});
        EXPECT_EQ(Answer([&] { return client.SetFigRef(ref); }), "OK");
        EXPECT_EQ(m_actions->m_actions->GetRefModes().size(), 3u);  // 1, 5 and 2393 accumulated

        // Offsets: all positions, then one; a refused request changes nothing.
        auto offset = std::make_shared<telvar::FigOffset>();
        offset->setType(ID_OFFSET_P);
        offset->setValues({Entry(-1, 0.1F)});
        // Index -1 sets all num_es values to 0.1; the next request changes only index 7, so the
        // vector keeps the 0.1 elsewhere.
        EXPECT_EQ(Answer([&] { return client.SetFigOffset(offset); }), "OK");
        offset->setValues({Entry(7, 0.0F)});
        EXPECT_EQ(Answer([&] { return client.SetFigOffset(offset); }), "OK");
        std::vector<float> expected(static_cast<std::size_t>(num_es), 0.1F);
        expected[7] = 0.0F;
        EXPECT_EQ(m_data->OffsetPValuesForCommand(), expected);
        // The command vector, the EDC buffer and the FDC buffer hold the same values.
        EXPECT_EQ(buffer(m_data->OffsetPEdc()), expected);
        EXPECT_EQ(buffer(m_data->OffsetPFdc()), expected);

        offset->setType(ID_OFFSET_PACT);
        offset->setValues({Entry(3, 1.0F), Entry(2394, 2.0F)});
        EXPECT_EQ(Answer([&] { return client.SetFigOffset(offset); }),
                  "error: Error setting offset(s): Offset index: 2394 our of range [0..2393].");
        EXPECT_EQ(buffer(m_data->OffsetPactEdc()), std::vector<float>(static_cast<std::size_t>(num_pact), 0.0F));
        EXPECT_EQ(m_data->OffsetPactValuesForCommand(), std::vector<float>(static_cast<std::size_t>(num_pact), 0.0F));

        // A loaded offset goes into both buffers, not into the value vector:
        // the next request builds on the vector and replaces what was loaded.
        std::vector<float> loaded(static_cast<std::size_t>(num_pact), 0.0F);
        loaded[10] = 4.0F;
        const std::string file = (m_dir / "pact.fits").string();
        m1::fyrcore::SaveMatrix<float>(file, ID_OFFSET_PACT, 1, num_pact, loaded, true,
                                       m1::fyrcore::FileFormat::FITS_BINTABLE);
        EXPECT_EQ(Answer([&] { return client.LoadData(Data(ID_OFFSET_PACT, file)); }), "OK");
        EXPECT_EQ(buffer(m_data->OffsetPactEdc()), loaded);
        EXPECT_EQ(buffer(m_data->OffsetPactPdc()), loaded);
        EXPECT_EQ(m_data->OffsetPactValuesForCommand(), std::vector<float>(static_cast<std::size_t>(num_pact), 0.0F));
        // Built on the zero value vector, so the 4.0 loaded at index 10 is gone and only index 11
        // is set.
        offset->setValues({Entry(11, 5.0F)});
        EXPECT_EQ(Answer([&] { return client.SetFigOffset(offset); }), "OK");
        std::vector<float> set(static_cast<std::size_t>(num_pact), 0.0F);
        set[11] = 5.0F;
        EXPECT_EQ(buffer(m_data->OffsetPactEdc()), set);
        EXPECT_EQ(buffer(m_data->OffsetPactPdc()), set);

        // A file of the wrong size changes nothing; an empty name loads nothing.
        m1::fyrcore::SaveMatrix<float>(file, ID_OFFSET_PACT, 1, 10, std::vector<float>(10, 1.0F), true,
                                       m1::fyrcore::FileFormat::FITS_BINTABLE);
        // Any message after the prefix will do; the buffers checked below are what must stay.
        EXPECT_NE(Answer([&] { return client.LoadData(Data(ID_OFFSET_PACT, file)); }).find("error: Error loading data: "),
                  std::string::npos);
        // An empty file name answers OK and loads nothing.
        EXPECT_EQ(Answer([&] { return client.LoadData(Data(ID_OFFSET_PACT, "")); }), "OK");
        EXPECT_EQ(buffer(m_data->OffsetPactEdc()), set);
        EXPECT_EQ(buffer(m_data->OffsetPactPdc()), set);
        EXPECT_EQ(m_data->OffsetPactValuesForCommand(), set);
    });
}

// A NaN or an infinity from a command or a file would reach every actuator
// and stay in the loops' state: refused, naming the index, and what was in
// force stays.
TEST_F(ActionsCtrTest, NonFiniteValuesFromCommandsAndFilesAreRefusedNamingTheIndex) {
    // Sets offset 3 and mode 5 first, so the checks at the end compare against values in force
    // that are not all zero.
    RunWith([&](telvar::M1FyrSync& client, kop::StdCmds& std) {
        ASSERT_EQ(Get(std.Init()), "OK");
        ASSERT_EQ(Get(std.Enable()), "OK");
        const auto num_es = static_cast<std::size_t>(m_data->GetConfig().m_num_es);
        const auto num_pact = static_cast<std::size_t>(m_data->GetConfig().m_num_pact);
        const float nan = std::nanf("");
        const float inf = std::numeric_limits<float>::infinity();
        const auto offset = &MakeFigOffset;
        const auto fig_ref = &MakeFigRef;
        // Writes a rows-by-cols matrix of 0.5 with a NaN at flat position bad_at. For the
        // modulation case, bad_at is num_pact + 4 = 2398, which falls in row 1, column 4, as the
        // reply is expected to say.
        const auto file_of = [&](const std::string& name, int rows, std::size_t cols, std::size_t bad_at) {
            std::vector<float> values(static_cast<std::size_t>(rows) * cols, 0.5F);
            values[bad_at] = nan;
            const std::string file = (m_dir / name).string();
            m1::fyrcore::SaveMatrix<float>(file, name, rows, static_cast<int>(cols), values, true,
                                           m1::fyrcore::FileFormat::FITS_BINTABLE);
            return file;
        };
        ASSERT_EQ(Answer([&] { return client.SetFigOffset(offset(ID_OFFSET_P, {Entry(3, 0.25F)})); }), "OK");
        ASSERT_EQ(Answer([&] { return client.SetFigRef(fig_ref(ID_FIG_REF, {Entry(5, 1.5F)})); }), "OK");
        const std::vector<float> offset_p = m_data->OffsetPValuesForCommand();
        const auto ref_modes = m_actions->m_actions->GetRefModes();

        const struct {
            const char* what;
            std::function<std::string()> send;
            std::string index;  // the reply names it
        } cases[] = {
            {"one offset", [&] { return Answer([&] { return client.SetFigOffset(offset(ID_OFFSET_P, {Entry(0, nan)})); }); },
             "Offset index 0:"},
            {"every offset", [&] { return Answer([&] { return client.SetFigOffset(offset(ID_OFFSET_P, {Entry(-1, nan)})); }); },
             "Offset index -1:"},
            {"an infinite actuator offset after a good one",
             [&] { return Answer([&] { return client.SetFigOffset(offset(ID_OFFSET_PACT, {Entry(0, 1.0F), Entry(1, inf)})); }); },
             "Offset index 1:"},
            {"a mode", [&] { return Answer([&] { return client.SetFigRef(fig_ref(ID_FIG_REF, {Entry(5, nan)})); }); },
             "Mode index 5:"},
            {"an external mode", [&] { return Answer([&] { return client.SetFigRef(fig_ref(ID_FIG_REF_EXT, {Entry(9, -inf)})); }); },
             "Mode index 9:"},
            {"an offset file",
             [&] { return Answer([&] { return client.LoadData(Data(ID_OFFSET_P, file_of("offp", 1, num_es, 17))); }); },
             "index 17 "},
            {"a modulation file",
             [&] { return Answer([&] { return client.LoadData(Data(ID_MODULATION_PACT, file_of("modpact", 2, num_pact, num_pact + 4))); }); },
             "index 2398 (row 1, column 4)"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string answer = c.send();
            // rfind at position 0 tests that the answer starts with "error: ".
            EXPECT_EQ(answer.rfind("error: ", 0), 0U) << answer;
            EXPECT_NE(answer.find(c.index), std::string::npos) << answer;
            EXPECT_NE(answer.find("not a finite number"), std::string::npos) << answer;
        }
        EXPECT_EQ(m_data->OffsetPValuesForCommand(), offset_p);
        std::vector<float> edc;
        m_data->OffsetPEdc().CopyTo(edc);
        EXPECT_EQ(edc, offset_p);
        m_data->OffsetPactEdc().CopyTo(edc);
        EXPECT_EQ(edc, std::vector<float>(num_pact, 0.0F));
        EXPECT_EQ(m_actions->m_actions->GetRefModes(), ref_modes);
        {
            std::lock_guard<std::mutex> lock(m_data->FigRef().Mutex());
            const auto& side = m_data->FigRef().ReadSide();
            EXPECT_TRUE(std::all_of(side.begin(), side.end(), [](const auto& m) { return std::isfinite(m.second); }));
        }
        // The refused modulation file left no samples behind.
        EXPECT_EQ(m_data->ModulationPactEdc().GetNumSamples(), 0);
    });
}

// Finite values whose sums in the loops would not be: refused naming the
// index before anything changes, instead of answered OK and ending the run
// with non-finite references.
TEST_F(ActionsCtrTest, ValuesThatWouldMakeTheReferencesNonFiniteAreRefusedNamingTheIndex) {
    // Checks that finite values whose combination in the loops is refused leave everything in
    // force as it was.
    RunWith([&](telvar::M1FyrSync& client, kop::StdCmds& std) {
        ASSERT_EQ(Get(std.Init()), "OK");
        ASSERT_EQ(Get(std.Enable()), "OK");
        const auto num_pact = static_cast<std::size_t>(m_data->GetConfig().m_num_pact);
        const auto fig_ref = &MakeFigRef;
        const auto offset = [](telvar::IndexValues values) { return MakeFigOffset(ID_OFFSET_PACT, std::move(values)); };
        // Two rows of 0.5, with 6e29 at one column of the second row.
        const auto modulation_file = [&](const std::string& name, std::size_t column) {
            std::vector<float> values(2 * num_pact, 0.5F);
            values[num_pact + column] = 6e29F;
            const std::string file = (m_dir / name).string();
            m1::fyrcore::SaveMatrix<float>(file, ID_MODULATION_PACT, 2, static_cast<int>(num_pact), values, true,
                                           m1::fyrcore::FileFormat::FITS_BINTABLE);
            return file;
        };
        // mod4 is loaded below; mod5 differs only in where its large value sits, column 5, next to
        // the offset set at actuator 5.
        const std::string mod4 = modulation_file("mod4.fits", 4);
        const std::string mod5 = modulation_file("mod5.fits", 5);
        std::vector<float> offset_values(num_pact, 0.0F);
        offset_values[4] = 6e29F;
        const std::string offset_file = (m_dir / "offset.fits").string();
        m1::fyrcore::SaveMatrix<float>(offset_file, ID_OFFSET_PACT, 1, static_cast<int>(num_pact), offset_values, true,
                                       m1::fyrcore::FileFormat::FITS_BINTABLE);
        ASSERT_EQ(Answer([&] { return client.LoadData(Data(ID_MODULATION_PACT, mod4)); }), "OK");
        ASSERT_EQ(Answer([&] { return client.SetFigRef(fig_ref(ID_FIG_REF, {Entry(5, 1.5F)})); }), "OK");
        ASSERT_EQ(Answer([&] { return client.SetFigOffset(offset({Entry(5, 6e29F)})); }), "OK");  // no sum beyond reach
        const auto fig_ref_in_force = [&] {
            std::lock_guard<std::mutex> lock(m_data->FigRef().Mutex());
            return m_data->FigRef().ReadSide();
        };
        const auto in_force = [&] {
            std::vector<float> edc;
            std::vector<float> pdc;
            m_data->OffsetPactEdc().CopyTo(edc);
            m_data->OffsetPactPdc().CopyTo(pdc);
            return std::make_tuple(fig_ref_in_force(), m_actions->m_actions->GetRefModes(), edc, pdc,
                                   m_data->OffsetPactValuesForCommand(), m_data->ModulationPactEdc().GetSamples());
        };
        // A snapshot of the figure reference, the accumulated modes, both actuator offset buffers,
        // the offset vector and the loaded modulation, compared whole after the refusals.
        const auto before = in_force();
        const double set_at = m_data->LastSetpoint();

        const struct {
            std::function<std::string()> command;
            std::string prefix;
            std::string names;  // the index, as the reply gives it
        } cases[] = {
            {[&] { return client.SetFigRef(fig_ref(ID_FIG_REF, {Entry(5, 3e38F)})); }, "Error setting mode value(s): ",
             "Mode index 5: the value 3e+38"},
            {[&] { return client.SetFigRef(fig_ref(ID_FIG_REF, {Entry(-1, -2e30F)})); }, "Error setting mode value(s): ",
             "Mode index 0: the value -2e+30"},
            {[&] { return client.SetFigRef(fig_ref(ID_FIG_REF_EXT, {Entry(7, 3e38F)})); }, "Error setting mode value(s): ",
             "Mode index 7 (through EXT2MODES)"},
            {[&] { return client.SetFigOffset(offset({Entry(3, 2e38F)})); }, "Error setting offset(s): ", "Offset index 3:"},
            // Beside the modulation's 6e29 at actuator 4.
            {[&] { return client.SetFigOffset(offset({Entry(4, 6e29F)})); }, "Error setting offset(s): ",
             "Offset index 4: the value 6e+29, with up to 6e+29"},
            {[&] { return client.LoadData(Data(ID_OFFSET_PACT, offset_file)); }, "Error loading data: ", "index 4:"},
            // Beside the offset 6e29 at actuator 5.
            {[&] { return client.LoadData(Data(ID_MODULATION_PACT, mod5)); }, "Error loading data: ",
             "index 2399 (row 1, column 5)"},
        };
        for (const auto& c : cases) {
            const std::string answer = Answer(c.command);
            SCOPED_TRACE(answer);
            EXPECT_EQ(answer.rfind("error: " + c.prefix, 0), 0U);
            EXPECT_NE(answer.find(c.names), std::string::npos);
            EXPECT_NE(answer.find("would make the references non-finite"), std::string::npos);
        }
        // No refused command changed any of the snapshot's parts.
        EXPECT_TRUE(before == in_force());
        EXPECT_EQ(m_data->LastSetpoint(), set_at);
        // The two rows of mod4 are still loaded.
        EXPECT_EQ(m_data->ModulationPactEdc().GetNumSamples(), 2);
    });
}

// Checks that a modulation file fills both copies and that loading or saving a modulation is
// refused while it plays.
TEST_F(ActionsCtrTest, ModulationsLoadBothCopiesOrNoneAndNeverWhilePlaying) {
    RunWith([&](telvar::M1FyrSync& client, kop::StdCmds& std) {
        ASSERT_EQ(Get(std.Init()), "OK");
        ASSERT_EQ(Get(std.Enable()), "OK");
        const int num_es = m_data->GetConfig().m_num_es;
        const std::string file = (m_dir / "mod-p.fits").string();
        m1::fyrcore::SaveMatrix<float>(file, ID_MODULATION_P, 3, num_es,
                                       std::vector<float>(3 * static_cast<std::size_t>(num_es), 0.25F), true,
                                       m1::fyrcore::FileFormat::FITS_BINTABLE);
        EXPECT_EQ(Answer([&] { return client.LoadData(Data(ID_MODULATION_P, file)); }), "OK");
        // A three-row file gives both the EDC and the FDC copy three samples.
        EXPECT_EQ(m_data->ModulationPEdc().GetNumSamples(), 3);
        EXPECT_EQ(m_data->ModulationPFdc().GetNumSamples(), 3);

        auto mod = std::make_shared<telvar::StartModInfo>();
        mod->setType(ID_MODULATION_P);
        mod->setLoopback(true);
        mod->setRecord(true);
        mod->setRec_decimation(2);
        EXPECT_EQ(Answer([&] { return client.StartMod(mod); }), "OK");
        EXPECT_TRUE(m_data->ModulationPEdc().IsPlaying());
        EXPECT_TRUE(m_data->ModulationPFdc().IsPlaying());
        // Only the modulation type started plays; the S modulation stays idle.
        EXPECT_FALSE(m_data->ModulationSFdc().IsPlaying());
        EXPECT_TRUE(m_data->Edc().Commands().rec_active.load());
        EXPECT_EQ(m_data->Edc().Commands().rec_decimation.load(), 2);

        EXPECT_EQ(Answer([&] { return client.LoadData(Data(ID_MODULATION_P, file)); }),
                  "error: Error loading data: Modulation modulation-p is playing.");
        EXPECT_EQ(Answer([&] { return client.SaveData(Data(ID_MODULATION_P, (m_dir / "x").string())); }),
                  "error: Error saving data: Modulation modulation-p is playing.");
        // The refused save left no file.
        EXPECT_FALSE(fs::exists(m_dir / "x-modulation-p.fits"));

        auto stop = std::make_shared<telvar::StopModInfo>();
        stop->setType(ID_ALL);
        stop->setStop_rec(true);
        // Type ALL stops every modulation, and stop_rec also ends the recording that StartMod
        // began.
        EXPECT_EQ(Answer([&] { return client.StopMod(stop); }), "OK");
        EXPECT_FALSE(m_data->ModulationPEdc().IsPlaying());
        EXPECT_FALSE(m_data->Edc().Commands().rec_active.load());
        EXPECT_EQ(Answer([&] { return client.SaveData(Data(ID_MODULATION_P, (m_dir / "x").string())); }), "OK");
        int rows = -1;
        int cols = -1;
        std::vector<float> values;
        m1::fyrcore::LoadMatrix<float>((m_dir / "x-modulation-p.fits").string(), ID_MODULATION_P, rows, cols, values,
                                       m1::fyrcore::FileFormat::FITS_BINTABLE);
        // The saved modulation reads back with its three rows of num_es values.
        EXPECT_EQ(rows, 3);
        EXPECT_EQ(cols, num_es);

        // Samples of the other block size are refused and the tables stay.
        EXPECT_NE(Answer([&] { return client.LoadData(Data(ID_MODULATION_PACT, file)); }).find("error: Error loading data: "),
                  std::string::npos);
        EXPECT_EQ(m_data->ModulationPactEdc().GetNumSamples(), 0);
    });
}

// The replies a caller gets, and the files a save leaves in the working
// directory: every text as the command interface gives it.
TEST_F(ActionsCtrTest, RepliesAndSavedFilesAsACallerSeesThem) {
    // The working directory is moved to m_dir so the saves with empty names land there, and it is
    // moved back after the run.
    const fs::path cwd = fs::current_path();
    fs::current_path(m_dir);
    DataEdc::LoopBuffers& buffers = m_data->Edc().BuffersForLoop();
    RunWith([&](telvar::M1FyrSync& client, kop::StdCmds& std) {
        ASSERT_EQ(Get(std.Init()), "OK");
        ASSERT_EQ(Get(std.Enable()), "OK");
        const auto ref = &MakeFigRef;
        const auto offset = &MakeFigOffset;
        const auto start_mod = [](const std::string& type, bool record, int rec_decimation) {
            auto m = std::make_shared<telvar::StartModInfo>();
            m->setType(type);
            m->setRecord(record);
            m->setRec_decimation(rec_decimation);
            return m;
        };
        const auto start_rec = [](int decimation) {
            auto r = std::make_shared<telvar::StartRecInfo>();
            r->setDecimation(decimation);
            return r;
        };
        // Fills the es-p recorder with three rows, so the saves that follow have something to
        // write.
        const auto recorded = [&] {
            // A recorder with rows, as the loop leaves it.
            buffers.rec_es_p.Init(10, 3);
            buffers.rec_es_p.Start(false, 0);
            const float sample[3] = {1.0F, 2.0F, 3.0F};
            for (int i = 0; i < 3; ++i) buffers.rec_es_p.AddSample(10.0 + 0.002 * i, sample);
            buffers.rec_es_p.Stop();
            return "OK";
        };
        // Five characters with a NUL at position 3; the length argument keeps the NUL and the "x"
        // in the string.
        const std::string nul_name("run\0x", 5);
        const struct {
            std::function<std::string()> command;
            std::string answer;
            std::vector<std::string> files;    // in the working directory afterwards
            std::vector<std::string> no_files;  // not there
        } cases[] = {
            {[&] { return client.SetFigRef(ref(ID_FIG_REF, {Entry(-1, 1.0F), Entry(3, 2.0F)})); },
             "error: Error setting mode value(s): Mode index: -1 our of range [0..2393].", {}, {}},
            {[&] { return client.SetFigRef(ref(ID_FIG_REF, {Entry(2394, 1.0F)})); },
             "error: Error setting mode value(s): Mode index: 2394 our of range [0..2393].", {}, {}},
            {[&] { return client.SetFigRef(ref(ID_FIG_REF, {Entry(-2, 1.0F)})); },
             "error: Error setting mode value(s): Mode index: -2 our of range [0..2393].", {}, {}},
            {[&] { return client.SetFigRef(ref("ext", {Entry(1, 1.0F)})); },
             "error: Error setting mode value(s): Unsupported type: ext (supported: 'fig-ref', 'ext').", {}, {}},
            {[&] { return client.SetFigOffset(offset(ID_OFFSET_PACT, {Entry(2394, 1.0F)})); },
             "error: Error setting offset(s): Offset index: 2394 our of range [0..2393].", {}, {}},
            {[&] { return client.SetFigOffset(offset(ID_OFFSET_S, {Entry(4788, 1.0F)})); },
             "error: Error setting offset(s): Offset index: 4788 our of range [0..4787].", {}, {}},
            {[&] { return client.SetFigOffset(offset("offset-x", {})); },
             "error: Error setting offset(s): Unknown offset type: offset-x", {}, {}},
            // Without samples a modulation warns and stays idle; the command is answered.
            {[&] { return client.StartMod(start_mod(ID_MODULATION_P, false, 0)); }, "OK", {}, {}},
            {[&] { return client.StartMod(start_mod("modulation-x", true, 0)); },
             "error: Error starting modulation: Unknown modulation type: modulation-x", {}, {}},
            {[&] { return client.StartRec(start_rec(-5)); }, "OK", {}, {}},
            {[&] { return client.StopRec(); }, "OK", {}, {}},
            {[&] { return client.StartMod(start_mod(ID_ALL, true, -1)); }, "OK", {}, {}},
            {[&] { return client.StopRec(); }, "OK", {}, {}},
            {[&] { return client.LoadData(Data(ID_ALL, "f")); }, "error: Error loading data: Unknown data type: all", {}, {}},
            {[&] { return client.SaveData(Data("Pact-Ref", "")); }, "error: Error saving data: Unknown data type: Pact-Ref",
             {}, {}},
            // A recorder without rows writes nothing, and the save is answered.
            {[&] { return client.SaveData(Data(ID_ES_P_MEAS, "")); }, "OK", {}, {"rec-es-p-meas.fits"}},
            {[&] { return client.SaveData(Data(ID_MODES_IN, "")); }, "OK", {}, {"rec-modes-in.fits"}},
            {[&] { return client.SaveData(Data(ID_ALL, "")); }, "OK", {}, {"rec-es-p-meas.fits", "rec-pact-meas.fits"}},
            {[&] { return client.SaveData(Data(ID_MODULATION_G, "")); }, "OK", {}, {"mod-modulation-g.fits"}},
            // An empty name: the file lands in the working directory.
            {[&] { return client.SaveData(Data(ID_OFFSET_P, "")); }, "OK", {"mod-offset-p.fits"}, {}},
            {recorded, "OK", {}, {}},
            {[&] { return client.SaveData(Data(ID_ES_P_MEAS, "")); }, "OK", {"rec-es-p-meas.fits"}, {}},
            {[&] { return client.SaveData(Data(ID_ALL, "night")); }, "OK", {"night-es-p-meas.fits"},
             {"night-es-s-meas.fits", "night-modes-in.fits"}},
            // Control characters make an odd name, nothing worse; a NUL would cut it.
            {[&] { return client.SaveData(Data(ID_OFFSET_G, "odd\x1b[2J")); }, "OK", {"odd\x1b[2J-offset-g.fits"}, {}},
            {[&] { return client.SaveData(Data(ID_PACT_REF, nul_name)); },
             "error: Error saving data: File name <run\\x00x> for pact-ref holds a NUL character.", {}, {"run"}},
            // An empty name empties the replayed samples.
            {[&] { return client.LoadData(Data(ID_SIM_ES_MEAS, "")); }, "OK", {}, {}},
        };
        for (const auto& c : cases) {
            const std::string answer = Answer(c.command);
            EXPECT_EQ(answer, c.answer);
            for (const auto& file : c.files) EXPECT_TRUE(fs::exists(m_dir / file)) << file << " after " << c.answer;
            for (const auto& file : c.no_files) EXPECT_FALSE(fs::exists(m_dir / file)) << file << " after " << c.answer;
        }
        // A negative decimation records every call, as a modulation plays it.
        EXPECT_EQ(Answer([&] { return client.StartRec(start_rec(-3)); }), "OK");
        EXPECT_EQ(m_data->Edc().Commands().rec_decimation.load(), 0);
        EXPECT_EQ(Answer([&] { return client.StopRec(); }), "OK");
        EXPECT_FALSE(m_data->ModulationPEdc().IsPlaying());
        // Loading the replay with an empty name left no samples, where Init left one.
        EXPECT_EQ(m_data->SimEsMeas().Size(), 0U);
    });
    fs::current_path(cwd);
}

// A file of random bytes makes an error text that quotes them: the reply
// still comes, as valid text.
TEST_F(ActionsCtrTest, ErrorQuotingAFilesRawBytesReachesTheClient) {
    const fs::path file = m_dir / "random.fits";
    {
        // A fixed seed, so every run writes the same bytes.
        std::mt19937 random(23);
        std::string bytes(8640, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
        std::ofstream(file, std::ios::binary) << bytes;
    }
    RunWith([&](telvar::M1FyrSync& client, kop::StdCmds& std) {
        ASSERT_EQ(Get(std.Init()), "OK");
        ASSERT_EQ(Get(std.Enable()), "OK");
        const std::string answer = Answer([&] { return client.LoadData(Data(ID_OFFSET_P, file.string())); });
        EXPECT_EQ(answer.rfind("error: Error loading data: ", 0), 0U) << answer;
        // Printable leaves the answer unchanged, so nothing in it needed escaping.
        EXPECT_EQ(kop::Helper::Printable(answer), answer);
    });
}

// A compressed file that would expand to gigabytes is refused from its
// headers: the answer names the file and comes at once.
TEST_F(ActionsCtrTest, LoadDataRefusesACompressedFileLargerThanItsMatrixAtOnce) {
    const int num_pact = 3 * 798;
    // Each row is num_pact * 4 = 9576 bytes, so this gives 336385 rows, just under 3 GiB once
    // expanded.
    const std::int64_t rows = (std::int64_t{3} << 30) / (num_pact * 4);  // 3 GiB in 3 MB
    const std::string bomb = (m_dir / "bomb.fits.gz").string();
    m1::fyrcore::testing::WriteGzipBomb(
        bomb,
        m1::fyrcore::testing::FitsHeader({{"SIMPLE", "T"}, {"BITPIX", "8"}, {"NAXIS", "0"}, {"EXTEND", "T"}}) +
            m1::fyrcore::testing::FitsHeader({{"XTENSION", "'BINTABLE'"}, {"BITPIX", "8"}, {"NAXIS", "2"},
                                              {"NAXIS1", std::to_string(num_pact * 4)}, {"NAXIS2", std::to_string(rows)},
                                              {"PCOUNT", "0"}, {"GCOUNT", "1"}, {"TFIELDS", "1"},
                                              {"TFORM1", "'" + std::to_string(num_pact) + "E'"}}),
        static_cast<std::uint64_t>(rows) * num_pact * 4);
    RunWith([&](telvar::M1FyrSync& client, kop::StdCmds& std) {
        ASSERT_EQ(Get(std.Init()), "OK");
        ASSERT_EQ(Get(std.Enable()), "OK");
        ASSERT_EQ(m_data->GetConfig().m_num_pact, num_pact);
        for (const std::string& id : {ID_OFFSET_PACT, ID_MODULATION_PACT}) {
            SCOPED_TRACE(id);
            const auto start = std::chrono::steady_clock::now();
            const std::string answer = Answer([&] { return client.LoadData(Data(id, bomb)); });
            // The refusal must come within two scaled seconds, too soon for the data to have been
            // expanded.
            EXPECT_LT(std::chrono::steady_clock::now() - start, kop::testing::Scaled(2s));
            EXPECT_EQ(answer.rfind("error: Error loading data: Compressed FITS file <" + bomb + "> would expand to ", 0),
                      0U)
                << answer;
        }
    });
}

// Checks that saving ALL writes the nine recordings as FITS files that pass fitsverify and load
// back with their rows, columns and timestamps.
TEST_F(ActionsCtrTest, SaveAllWritesTheNineRecordingsAsValidFitsThatLoadBack) {
    // Recorders as the loops leave them: four samples each, common timestamps.
    DataEdc& edc = m_data->Edc();
    DataEdc::LoopBuffers& buffers = edc.BuffersForLoop();
    DataEdc::ModeRecorders& mode_recorders = edc.WorkerRecorders();
    std::vector<m1::fyrcore::Recorder*> recorders = {&buffers.rec_es_p,
                                                     &buffers.rec_es_s,
                                                     &buffers.rec_es_g,
                                                     &buffers.rec_pact_ref,
                                                     &m_data->Fdc().BuffersForLoop().rec_modes_fdc,
                                                     &m_data->Pdc().BuffersForLoop().rec_modes_pdc,
                                                     &m_data->Pdc().BuffersForLoop().rec_pact_meas};
    RunWith([&](telvar::M1FyrSync& client, kop::StdCmds& std) {
        ASSERT_EQ(Get(std.Init()), "OK");
        ASSERT_EQ(Get(std.Enable()), "OK");
        // The worker recorders are added only after Init and Enable have run.
        for (auto& recorder : mode_recorders.modes_in) recorders.push_back(&recorder);
        for (auto& recorder : mode_recorders.modes_out) recorders.push_back(&recorder);
        for (auto* recorder : recorders) recorder->Init(10, 3);
        auto rec = std::make_shared<telvar::StartRecInfo>();
        EXPECT_EQ(Answer([&] { return client.StartRec(rec); }), "OK");
        // The worker recorders are started here, with the same arguments the es-p recorder gets
        // above.
        for (auto& recorder : mode_recorders.modes_in) recorder.Start(false, 0);
        for (auto& recorder : mode_recorders.modes_out) recorder.Start(false, 0);
        const float sample[3] = {1.0F, -2.0F, 3.5F};
        for (int i = 0; i < 4; ++i) {
            for (auto* recorder : recorders) recorder->AddSample(100.0 + 0.002 * i, sample);
        }
        EXPECT_EQ(Answer([&] { return client.StopRec(); }), "OK");

        const std::string name = (m_dir / "night").string();
        EXPECT_EQ(Answer([&] { return client.SaveData(Data(ID_ALL, name)); }), "OK");
    });

    const struct {
        std::string id;
        int cols;
    } saved[] = {{ID_ES_P_MEAS, 3},  {ID_ES_S_MEAS, 3},  {ID_ES_G_MEAS, 3},  {ID_PACT_REF, 3},  {ID_MODES_IN, 3 * 8},
                 {ID_MODES_OUT, 3 * 8}, {ID_MODES_FDC, 3}, {ID_MODES_PDC, 3}, {ID_PACT_MEAS, 3}};
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(m_dir)) files += entry.path().extension() == ".fits";
    // Only the nine recordings are written: no modulation and no offset.
    EXPECT_EQ(files, 9u);  // no modulation and no offset
    for (const auto& s : saved) {
        const std::string file = (m_dir / ("night-" + s.id + ".fits")).string();
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(FitsVerify(file), "") << file;
        int rows = -1;
        int cols = -1;
        std::vector<float> values;
        std::vector<double> timestamps;
        m1::fyrcore::LoadMatrixWithTimestamps<float>(file, s.id, rows, cols, values, timestamps,
                                                     m1::fyrcore::FileFormat::FITS_BINTABLE);
        EXPECT_EQ(rows, 4) << s.id;
        // The modes-in and modes-out files are expected to hold 3 * 8 columns, the others 3.
        EXPECT_EQ(cols, s.cols) << s.id;
        ASSERT_EQ(timestamps.size(), 4u);
        // The fourth sample was stamped 100.0 + 0.002 * 3 = 100.006.
        EXPECT_DOUBLE_EQ(timestamps[3], 100.006);
        // Row 0, column 1 of the sample {1, -2, 3.5}.
        EXPECT_EQ(values[1], -2.0F);
    }
}

// Calls the data context directly: Init sizes every table, and a failed Load leaves the matrix in
// use.
TEST_F(ActionsCtrTest, InitSizesEverythingAndLoadKeepsTheMatrixInUseOnAWrongSizedFile) {
    m_data->Init();
    const std::size_t num_pact = 2394;
    const std::size_t num_es = 4788;
    EXPECT_EQ(m_data->GetConfig().m_num_segments, 798);
    EXPECT_EQ(m_data->GetConfig().m_num_es_values, 14364);
    ASSERT_EQ(m_data->Ext2ModesForCommand().size(), num_pact * num_pact);
    // EXT2MODES starts as the identity, stored row by row: position 5 * num_pact + 5 is on the
    // diagonal and the next one is not.
    EXPECT_EQ(m_data->Ext2ModesForCommand()[5 * num_pact + 5], 1.0F);
    EXPECT_EQ(m_data->Ext2ModesForCommand()[5 * num_pact + 6], 0.0F);
    EXPECT_EQ(m_data->OffsetPValuesForCommand(), std::vector<float>(num_es, 0.0F));
    EXPECT_EQ(m_data->OffsetPactValuesForCommand(), std::vector<float>(num_pact, 0.0F));
    {
        std::lock_guard<std::mutex> lock(m_data->FigRef().Mutex());
        EXPECT_EQ(m_data->FigRef().ReadSide().size(), num_pact);
    }
    EXPECT_EQ(m_data->SimEsMeas().Size(), 1u);
    EXPECT_EQ(m_data->SimPactMeas().Size(), 1u);

    const std::string wrong = (m_dir / "ext2modes.fits").string();
    m1::fyrcore::SaveMatrix<float>(wrong, ID_MAT_EXT2MODES, 10, 10, std::vector<float>(100, 2.0F), true,
                                   m1::fyrcore::FileFormat::FITS_BINTABLE);
    m_data->GetConfig().SetParam<std::string>(KEY_CFG_EXT2MODES, wrong);
    EXPECT_THROW(m_data->Load(), kop::Exception);
    // The 10-by-10 file was refused, and the full identity matrix is still in use.
    ASSERT_EQ(m_data->Ext2ModesForCommand().size(), num_pact * num_pact);
    EXPECT_EQ(m_data->Ext2ModesForCommand()[5 * num_pact + 5], 1.0F);

    // Only the EDC piston offset file: the FDC copy stays at zero.
    m_data->GetConfig().SetParam<std::string>(KEY_CFG_EXT2MODES, "");
    const std::string offset = (m_dir / "offset-p.fits").string();
    m1::fyrcore::SaveMatrix<float>(offset, ID_OFFSET_P, 1, 4788, std::vector<float>(num_es, 0.75F), true,
                                   m1::fyrcore::FileFormat::FITS_BINTABLE);
    m_data->GetConfig().SetParam<std::string>(KEY_CFG_EDC_OFFSET_P, offset);
    m_data->Load();
    EXPECT_EQ(m_data->OffsetPValuesForCommand(), std::vector<float>(num_es, 0.75F));
    std::vector<float> fdc;
    m_data->OffsetPFdc().CopyTo(fdc);
    EXPECT_EQ(fdc, std::vector<float>(num_es, 0.0F));

    // A segment count other than the one the context is built for is refused.
    m_data->GetConfig().SetParam<int>(KEY_CFG_SEGMENTS_NUM, 100);
    EXPECT_THROW(m_data->Load(), kop::Exception);
    // The refused segment count left the PACT count at 2394.
    EXPECT_EQ(m_data->GetConfig().m_num_pact, 2394);

    // The reload loads the document "cfg/filename" names; an empty name is
    // refused as a file the loader cannot find, and the reload fails.
    m_data->GetConfig().SetParam<int>(KEY_CFG_SEGMENTS_NUM, 798);
    m_data->GetConfig().SetParam<std::string>(kop::KEY_CONFIG_FILENAME, "");
    try {
        m_data->ReloadConfig();
        ADD_FAILURE() << "an empty document name was reloaded";
    } catch (const kop::Exception& e) {
        // The empty name leaves two spaces between "file" and "not".
        EXPECT_NE(std::string(e.what()).find("Configuration file  not found"), std::string::npos) << e.what();
    }
    const std::string document = (m_dir / "reload.yaml").string();
    std::ofstream(document) << "cfg:\n  edc:\n    period_msec: 7\n";
    m_data->GetConfig().SetParam<std::string>(kop::KEY_CONFIG_FILENAME, document);
    EXPECT_NO_THROW(m_data->ReloadConfig());
    EXPECT_EQ(m_data->GetConfig().GetParam<int>(KEY_CFG_EDC_PERIOD_MSEC), 7);
}

// A replay file that fails to load ends the load with the loader's own
// error, unchanged, and the samples in use stay.
TEST_F(ActionsCtrTest, AReplayFileThatFailsToLoadEndsTheLoadWithTheLoadersError) {
    m_data->Init();
    const std::string garbage = (m_dir / "garbage.fits").string();
    std::ofstream(garbage) << "not a matrix\n";
    const struct {
        const std::string& key;
        std::string file;
    } cases[] = {
        {KEY_CFG_ES_MEAS_FILENAME, (m_dir / "none.fits").string()},
        {KEY_CFG_ES_MEAS_FILENAME, garbage},
        {KEY_CFG_PACT_MEAS_FILENAME, (m_dir / "none.fits").string()},
        {KEY_CFG_PACT_MEAS_FILENAME, garbage},
    };
    // Returns the text of the exception, or "loaded" when none was thrown, so the loader's and
    // Load's errors can be compared as strings.
    const auto error = [](const std::function<void()>& load) {
        try {
            load();
        } catch (const kop::Exception& e) {
            return std::string(e.what());
        }
        return std::string("loaded");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.file);
        const std::string own = error([&] {
            if (c.key == KEY_CFG_ES_MEAS_FILENAME) {
                // The replay loader alone, to learn the exact text Load must pass on unchanged.
                m1::fyrcore::FeMeasEs().Load(c.file);
            } else {
                m1::fyrcore::FeMeasPact().Load(c.file);
            }
        });
        ASSERT_NE(own, "loaded");
        // Only the missing file has a known text; the garbage file's text is whatever the loader
        // says.
        if (c.file != garbage) {
            EXPECT_EQ(own, "Not able to find file <" + c.file + ">.");
        }
        m_data->GetConfig().SetParam<std::string>(c.key, c.file);
        EXPECT_EQ(error([&] { m_data->Load(); }), own);
        m_data->GetConfig().SetParam<std::string>(c.key, "");
        // Both replays keep the one sample Init gave them.
        EXPECT_EQ(m_data->SimEsMeas().Size(), 1U);
        EXPECT_EQ(m_data->SimPactMeas().Size(), 1U);
    }
}

// Init replaces the configuration as the start built it: a key deleted from
// the document, or set since, is back at its default; an Init whose document
// does not load changes nothing.
TEST_F(ActionsCtrTest, ReloadReplacesTheConfiguration) {
    m_data->Init();
    Config& config = m_data->GetConfig();
    const std::string document = (m_dir / "reload.yaml").string();
    // The first document sets EDC to 7 and PDC to 5; FDC is then set to 9 by hand.
    std::ofstream(document) << "cfg:\n  edc:\n    period_msec: 7\n  pdc:\n    period_msec: 5\n";
    config.SetParam<std::string>(kop::KEY_CONFIG_FILENAME, document);
    m_data->ReloadConfig();
    ASSERT_EQ(config.GetParam<int>(KEY_CFG_EDC_PERIOD_MSEC), 7);
    config.SetParamFromText(KEY_CFG_FDC_PERIOD_MSEC, "9");
    std::ofstream(document) << "cfg:\n  pdc:\n    period_msec: 5\n";
    m_data->ReloadConfig();
    // The second document leaves out EDC and FDC, so the reload puts them back at their defaults,
    // 3 and 1000, while PDC stays 5.
    EXPECT_EQ(config.GetParam<int>(KEY_CFG_EDC_PERIOD_MSEC), 3);
    EXPECT_EQ(config.GetParam<int>(KEY_CFG_PDC_PERIOD_MSEC), 5);
    EXPECT_EQ(config.GetParam<int>(KEY_CFG_FDC_PERIOD_MSEC), 1000);
    EXPECT_EQ(config.GetParam<std::string>(kop::KEY_CONFIG_FILENAME), document);
    const struct {
        std::string document;
        std::string error;
    } failing[] = {
        {"cfg:\n  edc:\n    period_msec: 0\n", "Configuration parameter cfg/edc/period_msec = 0"},
        {"cfg:\n  segments_num: 100\n  edc:\n    period_msec: 9\n",
         "Loading configuration: cfg/segments_num is 100 but the controller is built for 798 segments."},
        {"cfg:\n  segments_num: 1e2\n  edc:\n    period_msec: 9\n",
         "Loading configuration: cfg/segments_num is 100 but the controller is built for 798 segments."},
        {"cfg:\n  segments_num: 1e2\n  edc:\n    period_msec: 9\n    modes_fdc: \"500\"\n",
         "Loading configuration: cfg/segments_num is 100 but the controller is built for 798 segments."},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.document);
        std::ofstream(document) << c.document;
        try {
            m_data->ReloadConfig();
            ADD_FAILURE() << "loaded";
        } catch (const kop::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        // After each failing reload, the values from the last good reload stay, and 1e2 is read as
        // 100 and refused like 100.
        EXPECT_EQ(config.GetParam<std::string>(KEY_CFG_SEGMENTS_NUM), "798");
        EXPECT_EQ(config.GetParam<int>(KEY_CFG_EDC_PERIOD_MSEC), 3);
        EXPECT_EQ(config.GetParam<int>(KEY_CFG_PDC_PERIOD_MSEC), 5);
    }
}

// Drives CopyOffsetValues directly: each case starts from a map holding {9: 9.0} to show that
// accepted entries are merged in and refused lists leave the map as it was.
TEST_F(ActionsCtrTest, IndexExpansionTable) {
    ActionsCtr actions(*m_app, *m_data);
    using Map = std::map<int, float>;
    const struct {
        telvar::IndexValues values;
        int n;
        Map expected;  // empty with `refused`: the map stays as it was
        bool refused;
    } cases[] = {
        {{Entry(-1, 0.5F)}, 3, {{0, 0.5F}, {1, 0.5F}, {2, 0.5F}}, false},
        {{Entry(-1, 0.5F)}, 0, {}, false},
        {{Entry(2, 1.0F), Entry(2, 3.0F), Entry(0, -1.0F)}, 3, {{0, -1.0F}, {2, 3.0F}}, false},  // the last wins
        {{Entry(0, 1.0F), Entry(-1, 2.0F)}, 3, {}, true},  // -1 only alone
        {{Entry(3, 1.0F)}, 3, {}, true},
        {{Entry(-2, 1.0F)}, 3, {}, true},
        {{Entry(0, 1.0F), Entry(5, 1.0F)}, 3, {}, true},  // nothing of the good entry either
        {{Entry(0, 1.0F), Entry(1, std::nanf(""))}, 3, {}, true},
        {{Entry(-1, -std::numeric_limits<float>::infinity())}, 3, {}, true},
        {{}, 3, {}, false},
    };
    for (const auto& c : cases) {
        Map out = {{9, 9.0F}};  // earlier keys stay
        if (c.refused) {
            EXPECT_THROW(actions.CopyOffsetValues(c.values, c.n, out), kop::Exception);
            EXPECT_EQ(out, (Map{{9, 9.0F}}));
            continue;
        }
        actions.CopyOffsetValues(c.values, c.n, out);
        Map expected = c.expected;
        expected[9] = 9.0F;
        EXPECT_EQ(out, expected);
    }
    // With n = 3 the message gives the range as [0..2].
    try {
        Map out;
        actions.CopyOffsetValues({Entry(3, 1.0F)}, 3, out);
    } catch (const kop::Exception& e) {
        EXPECT_STREQ(e.what(), "Offset index: 3 our of range [0..2].");
    }
}

// Sends nine commands at once over nine connections and checks that each client gets the answer to
// its own command.
TEST_F(ActionsCtrTest, ConcurrencyNineClientsAtOnceEachGetTheirOwnAnswer) {
    RunWith([&](telvar::M1FyrSync&, kop::StdCmds& std) {
        ASSERT_EQ(Get(std.Init()), "OK");
        ASSERT_EQ(Get(std.Enable()), "OK");
        const int port = m_app->GetReplier()->GetServer()->GetPort();
        const orv::bex::Uri uri("yod.rr://127.0.0.1:" + std::to_string(port) + "/M1Fyr");
        auto mod = std::make_shared<telvar::StartModInfo>();
        mod->setType(ID_ALL);
        auto stop = std::make_shared<telvar::StopModInfo>();
        stop->setType(ID_ALL);
        auto ref = std::make_shared<telvar::FigRef>();
        ref->setType(ID_FIG_REF);
        ref->setValues({Entry(-1, 0.1F)});
        auto offset = std::make_shared<telvar::FigOffset>();
        offset->setType(ID_OFFSET_S);
        offset->setValues({Entry(-1, 0.2F)});
        const std::string saved = (m_dir / "c").string();
        const std::vector<std::pair<std::function<std::string(telvar::M1FyrSync&)>, std::string>> commands = {
            {[&](telvar::M1FyrSync& c) { return c.LoadData(Data("nothing", "f")); },
             "error: Error loading data: Unknown data type: nothing"},
            {[&](telvar::M1FyrSync& c) { return c.SaveData(Data(ID_OFFSET_G, saved)); }, "OK"},
            {[&](telvar::M1FyrSync& c) { return c.StartRec(std::make_shared<telvar::StartRecInfo>()); }, "OK"},
            {[&](telvar::M1FyrSync& c) { return c.StopRec(); }, "OK"},
            {[&](telvar::M1FyrSync& c) { return c.StartMod(mod); }, "OK"},
            {[&](telvar::M1FyrSync& c) { return c.StopMod(stop); }, "OK"},
            {[&](telvar::M1FyrSync& c) { return c.SetFigRef(ref); }, "OK"},
            {[&](telvar::M1FyrSync& c) { return c.ResetFigRef(""); }, "OK"},
            {[&](telvar::M1FyrSync& c) { return c.SetFigOffset(offset); }, "OK"},
        };
        std::vector<std::string> answers(commands.size());
        std::vector<kop::testing::TestThread> clients;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            // Each thread builds its own client and writes only its own slot of `answers`.
            clients.emplace_back([&, i] {
                telvar::M1FyrSync client(uri, {2s, 60s});
                answers[i] = Answer([&] { return commands[i].first(client); });
            });
        }
        // Every client is joined before the answers are read.
        for (auto& client : clients) client.join();
        for (std::size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(answers[i], commands[i].second) << i;
        // An in-process command orders the actions' writes before the reads below.
        EXPECT_EQ(Get(std.GetState()), "On:Operational");
        EXPECT_TRUE(fs::exists(saved + "-offset-g.fits"));
        // The offset command's value 0.2 reached every position of the S offset vector.
        EXPECT_EQ(m_data->OffsetSValuesForCommand(), std::vector<float>(static_cast<std::size_t>(m_data->GetConfig().m_num_es), 0.2F));
    });
}

}  // namespace
}  // namespace m1::fyrctr
