/*
 * Tests DataContext: the configuration keys it declares with their defaults, the values it loads
 * or sets without checks, the shipped document, and the peer map's update and copy. A last test
 * runs against a Redis server and checks that the writer puts the state variable and the mirrored
 * configuration under the prefix built from the document. The configuration tests use fresh
 * contexts and read through GetConfig. The database test keeps the order main uses: StartWriter,
 * then queuing, then EndStateVar, then StopWriter.
 */
#include "m1/fyrest/dataContext.hpp"

#include "koprt/testing/captureAppender.hpp"
#include "koprt/testing/waitFor.hpp"
#include "m1/fyrest/constants.hpp"
#include "tav/testing/redisTest.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using m1::fyrest::AppInfo;
using m1::fyrest::DataContext;

// Each look at the database is a connection: a look every 10 ms.
template <class Condition>
bool WaitFor(Condition&& condition) {
    // Polls the condition every 10 ms until it holds or kop::testing::WAIT_LIMIT passes, and
    // returns whether it held.
    return kop::testing::WaitFor(condition, kop::testing::WAIT_LIMIT, 10ms);
}

// Text keys are read as strings and numeric keys as int; a default that changes must change here
// too.
TEST(EstimatorConfig, DeclaresEveryKeyWithItsDefault) {
    DataContext data;
    const auto& config = data.GetConfig();
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"cfg/version", "0.2.0"},
        {"cfg/modname", "fyrest"},
        {"cfg/procname", "m1FyrEst"},
        {"cfg/filename", ""},
        {"cfg/log_level", "INFO"},
        {"cfg/log_properties", "fyrest/log.properties"},
        {"cfg/sm_scxml", "quor/sm.xml"},
        {"cfg/sm_scxml_append", "fyrest/sm.xml"},
        {"cfg/req_endpoint", "yod.rr://127.0.0.1:12081/"},
        {"cfg/sild_uri_prefix", "tav.sild:/orv/tel/m1/quor/"},
        {"cfg/dds_qos_profile", "config/m1/dds/dds_qos_profile.xml"},
        {"cfg/dds_qos_participant", "Default_Participant"},
        {"cfg/state_var_endpoint", "dds.ps:///fyr_sv"},
        {"cfg/halvix_endpoint", ""},
        {"cfg/ormtesk_endpoint", ""},
        {"cfg/quennal_endpoint", ""},
    };
    // Streaming the key names the failing entry among the sixteen.
    for (const auto& [key, value] : texts) EXPECT_EQ(config.GetParam<std::string>(key), value) << key;
    const std::vector<std::pair<std::string, int>> ints = {{"cfg/sild_conn_timeout", 2},
                                                           {"cfg/sild_async_period", 1000},
                                                           {"cfg/estimate/cpu", -1},
                                                           {"cfg/estimate/priority", -1},
                                                           {"cfg/estimate/period_msec", 1000}};
    for (const auto& [key, value] : ints) EXPECT_EQ(config.GetParam<int>(key), value) << key;
    // The only bool key checked; its default is false.
    EXPECT_FALSE(config.GetParam<bool>("cfg/trs_health_enabled"));
}

// The estimator's configuration adds no checks of its own: the writer's
// keys (which reach no writer), peer endpoints (a query cycle logs a bad one
// and asks the others), the topic, the thread's CPU (the thread's start
// fails or logs them) and the QoS participant (the middleware's start)
// load and set as written. Only a database prefix that forms no address is
// refused: no value would ever reach the database.
TEST(EstimatorConfig, DocumentValuesLoadUnchecked) {
    // Each pair is given twice, once in the YAML text below and once through SetParamFromText; the
    // file text must match these pairs one for one, with cpu nested under estimate.
    const std::pair<std::string, std::string> values[] = {
        {"cfg/sild_conn_timeout", "0"},
        {"cfg/sild_async_period", "0"},
        {"cfg/halvix_endpoint", "garbage"},
        {"cfg/ormtesk_endpoint", "yod.rr://127.0.0.1/"},
        {"cfg/state_var_endpoint", "garbage"},
        {"cfg/dds_qos_participant", "NoSuchParticipant"},
        {"cfg/estimate/cpu", "4000"},
    };
    // TempDir plus the process id keeps parallel runs of the test binary from sharing one file.
    const std::string file = ::testing::TempDir() + "fyrest_unchecked_" + std::to_string(::getpid()) + ".yaml";
    std::ofstream(file) << "cfg:\n  sild_conn_timeout: 0\n  sild_async_period: 0\n  halvix_endpoint: garbage\n"
                           "  ormtesk_endpoint: \"yod.rr://127.0.0.1/\"\n  state_var_endpoint: garbage\n"
                           "  dds_qos_participant: NoSuchParticipant\n  estimate:\n    cpu: 4000\n";
    // Overwrites any value already set; unsetenv at the end removes it for later tests in the same
    // process.
    setenv("M1_RESOURCE_PATH", M1_SOURCE_DIR, 1);
    DataContext loaded;
    ASSERT_NO_THROW(loaded.GetConfig().LoadConfig(file));
    std::remove(file.c_str());
    DataContext set;
    for (const auto& [key, value] : values) {
        EXPECT_NO_THROW(set.GetConfig().SetParamFromText(key, value)) << key;
        // Every key is read back as text, numeric ones too: cpu set to 4000 reads "4000".
        EXPECT_EQ(loaded.GetConfig().GetParam<std::string>(key), value) << key;
        EXPECT_EQ(set.GetConfig().GetParam<std::string>(key), value) << key;
    }
    // A negative CPU below the default -1 is taken as well.
    EXPECT_NO_THROW(set.GetConfig().SetParamFromText("cfg/estimate/cpu", "-5"));
    EXPECT_THROW(set.GetConfig().SetParamFromText("cfg/sild_uri_prefix", "224.0.0.1:5"), kop::Exception);
    unsetenv("M1_RESOURCE_PATH");
}

// The shipped document loads as it is, naming only keys the estimator declares.
TEST(EstimatorConfig, ShippedDocumentLoadsWithoutRemarks) {
    DataContext data;
    // The logger named LOGGER_NAME is the one GetLogger returns, so the estimator's remarks during
    // loading are caught here.
    auto logger = log4cplus::Logger::getInstance(m1::fyrest::LOGGER_NAME);
    auto capture = kop::testing::CaptureAppender::Attach(logger);
    EXPECT_NO_THROW(data.GetConfig().LoadConfig(std::string(M1_SOURCE_DIR) + "/config/fyrest/fyrest.yaml"));
    for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
        // Any event at WARN or above fails the test and prints its message.
        EXPECT_LT(event.getLogLevel(), log4cplus::WARN_LOG_LEVEL) << event.getMessage();
    }
    kop::testing::CaptureAppender::Detach(logger, capture);
    // The shipped port, 12082, differs from the default 12081, which shows that the file's value
    // was taken.
    EXPECT_EQ(data.GetConfig().GetParam<std::string>("cfg/req_endpoint"), "yod.rr://127.0.0.1:12082/");
}

// A period of 0 or less is taken, loaded or set: the estimator then
// publishes without a pause.
TEST(EstimatorConfig, APeriodOfZeroOrLessIsTaken) {
    const std::string file = ::testing::TempDir() + "fyrest-period-" + std::to_string(::getpid()) + ".yaml";
    // Both values are tried by loading and by setting; the same file is rewritten on each pass and
    // removed once after the loop.
    for (const int period : {0, -1}) {
        SCOPED_TRACE(period);
        // The temporary ofstream truncates the file and closes it before LoadConfig reads it.
        std::ofstream(file) << "cfg:\n  estimate:\n    period_msec: " << period << "\n";
        DataContext loaded;
        EXPECT_NO_THROW(loaded.GetConfig().LoadConfig(file));
        EXPECT_EQ(loaded.GetConfig().GetParam<int>("cfg/estimate/period_msec"), period);
        DataContext set;
        EXPECT_NO_THROW(set.GetConfig().SetParamFromText("cfg/estimate/period_msec", std::to_string(period)));
        EXPECT_EQ(set.GetConfig().GetParam<int>("cfg/estimate/period_msec"), period);
    }
    std::remove(file.c_str());
}

TEST(EstimatorPeerMap, UpdateReplacesBothFieldsOrAddsAndCopyTakesTheWholeMap) {
    DataContext data;
    // The stale entry shows that CopyMeas replaces the target's content: copying the empty map
    // leaves the target empty.
    DataContext::PeerMap copy{{"stale", {"x", 1.0}}};
    data.CopyMeas(copy);
    EXPECT_TRUE(copy.empty());
    data.UpdateMeas("Halvix", {"UNKNOWN", 0.0});
    // A second update of the same name replaces both the state and the timestamp; a new name is
    // added beside it.
    data.UpdateMeas("Halvix", {"RUNNING/STATE", 12.5});
    data.UpdateMeas("Other", {"IDLE/STATE", 3.0});
    data.CopyMeas(copy);
    EXPECT_EQ(copy, (DataContext::PeerMap{{"Halvix", {"RUNNING/STATE", 12.5}}, {"Other", {"IDLE/STATE", 3.0}}}));
}

// RedisTest provides the server.
class EstimatorDatabase : public orv::testing::RedisTest {
protected:
    static std::string Value(const std::string& key) {
        // Reads the hash field "value" for a key under the writer's path, built from the default
        // cfg/sild_uri_prefix and the document's modname fyrestdb.
        return server->Cli({"HGET", "sild:/orv/tel/m1/quor/fyrestdb/" + key, "value"});
    }
};

TEST_F(EstimatorDatabase, StateVariableAndMirrorGoUnderTheWritersPrefixTakenFromTheDocument) {
    const std::string file = ::testing::TempDir() + "fyrest-db-" + std::to_string(::getpid()) + ".yaml";
    // A 20 ms writer period, rather than the default 1000, lets the queued points reach the server
    // well within WaitFor's limit.
    std::ofstream(file) << "cfg:\n  modname: fyrestdb\n  sild_conn_timeout: 1\n  sild_async_period: 20\n"
                           "  state_var_endpoint: \"dds.ps:///fyr_sv_db\"\n  estimate:\n    period_msec: 250\n";
    DataContext data;
    data.GetConfig().LoadConfig(file);
    // ReloadConfig loads cfg/filename again, so pointing it at this file reloads the same values
    // before mirroring them.
    data.GetConfig().SetParam<std::string>("cfg/filename", file);
    // The writer starts before anything is queued, as in main.
    data.StartWriter();
    data.ReloadConfig();  // mirrors the configuration
    data.UpdateDbStateVar("NotOperational::Ready", "{Halvix: IDLE/STATE (5.000000)}", 5.0, true);
    // The writer writes the points one by one: wait for the last one read here too.
    ASSERT_TRUE(WaitFor([] {
        // display_value and quality are the points this test waits on; the others are checked
        // after StopWriter.
        return Value("mon/estimate/sv/fyr/display_value") == "{Halvix: IDLE/STATE (5.000000)}" &&
               Value("mon/estimate/sv/fyr/quality") == "true";
    })) << Value("mon/estimate/sv/fyr/quality");
    // At the end only the quality changes.
    data.EndStateVar();
    // The checks below read without waiting, so they rely on StopWriter having written what
    // EndStateVar queued.
    data.StopWriter();
    std::remove(file.c_str());
    EXPECT_EQ(Value("mon/estimate/sv/fyr/value"), "NotOperational::Ready");
    EXPECT_EQ(Value("mon/estimate/sv/fyr/desc"), "{Halvix: IDLE/STATE (5.000000)}");
    // Compared as a number, so the text form of 5.0 does not matter.
    EXPECT_EQ(std::stod(Value("mon/estimate/sv/fyr/timestamp")), 5.0);
    EXPECT_EQ(Value("mon/estimate/sv/fyr/quality"), "false");
    // The mirrored keys land under the same prefix as the state variable, the estimator's own keys
    // beside the framework's modname.
    EXPECT_EQ(Value("cfg/state_var_endpoint"), "dds.ps:///fyr_sv_db");
    EXPECT_EQ(Value("cfg/estimate/period_msec"), "250");
    EXPECT_EQ(Value("cfg/estimate/cpu"), "-1");
    EXPECT_EQ(Value("cfg/modname"), "fyrestdb");
    // Nothing under an empty prefix.
    EXPECT_EQ(server->Cli({"EXISTS", "sild:cfg/state_var_endpoint"}), "0");
}

}  // namespace
