/*
 * Checks that SildInterface mirrors each configuration key into a Redis hash at
 * "sild:/orv/quor/<module>/<key>", holding the fields "type" and "value". The fixture's server is
 * a live Redis that the tests read back through its command line. One test builds the default
 * Config and checks a few keys, then counts all mirrored ones. The other loads a YAML file, checks
 * that its values and module name are mirrored, and then stops the server to see that SetConfig
 * still returns.
 */
#include "m1/fyrctr/config/sildInterface.hpp"

#include "m1/fyrctr/config/config.hpp"
#include "tav/testing/redisTest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace m1::fyrctr {
namespace {

class SildInterfaceTest : public orv::testing::RedisTest {
protected:
    // Reads one field of a mirrored hash as the command line prints it, under the fyrctr module's
    // path.
    static std::string Field(const std::string& key, const std::string& field) {
        return server->Cli({"HGET", "sild:/orv/quor/fyrctr/" + key, field});
    }
};

TEST_F(SildInterfaceTest, MirrorsEveryControllerKeyUnderTheFullNameWithItsType) {
    Config config;
    SildInterface sild("");
    sild.SetConfig(config);
    // The prefix starts with "tav.", while the hashes are read at keys starting "sild:".
    EXPECT_EQ(sild.GetPrefix(), "tav.sild:/orv/quor/fyrctr/");

    // The keys are held by reference to the KEY_CFG_ constants, and the values are those of a
    // freshly built Config.
    const struct {
        const std::string& key;
        const char* type;
        const char* value;
    } cases[] = {
        {KEY_CFG_CPU, "int32", "-1"},
        {KEY_CFG_ES_MEAS_LOOPBACK, "int32", "1"},  // declared bool, mirrored as int
        {KEY_CFG_PACT_MEAS_LOOPBACK, "int32", "1"},
        {KEY_CFG_SEGMENTS_NUM, "int32", "798"},
        {KEY_CFG_EDC_SYNC_DRIVEN, "bool", "false"},
        {KEY_CFG_EDC_RATE_LIMITER_ENABLED, "bool", "true"},
        {KEY_CFG_EDC_SAMPLING_PERIOD_SEC, "float", "0.002"},
        {KEY_CFG_EDC_RATE_LIMITER_LOWER_LIMIT, "float", "-100"},
        {KEY_CFG_EDC_WORKERS_CPU, "string", "-1 -1 -1 -1 -1 -1 -1 -1"},
        {KEY_CFG_EDC_P2EDC, "string", ""},
        {KEY_CFG_PUB_TARGET_VAR_ENDPOINT, "string", "dds.ps:///fyr_tv"},
        {KEY_CFG_SYNC_IFADDRESS, "string", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Field(c.key, "type"), c.type) << c.key;
        EXPECT_EQ(Field(c.key, "value"), c.value) << c.key;
    }

    // 80 controller keys after the framework's own, each a data point of its own.
    const std::string listed = server->Cli({"EVAL", "return #redis.call('KEYS', ARGV[1])", "0", "sild:/orv/quor/fyrctr/cfg/*"});
    // KEYS runs inside the server through EVAL with zero keys, so only the count comes back,
    // printed as text.
    EXPECT_EQ(listed, std::to_string(80 + 15));
    EXPECT_EQ(Field("cfg/modname", "value"), "fyrctr");
}

TEST_F(SildInterfaceTest, MirrorsTheLoadedValuesAndGoesOnWithoutADatabase) {
    const std::string file = ::testing::TempDir() + "sild_interface_test.yaml";
    // The file's modname moves the path from fyrctr to ctrtest, which is why the reads below name
    // /orv/quor/ctrtest/.
    std::ofstream(file) << "cfg:\n  modname: ctrtest\n  edc:\n    period_msec: 7\n  es_meas:\n    loopback: false\n";
    Config config;
    config.LoadConfig(file);
    std::remove(file.c_str());
    SildInterface sild("");
    sild.SetConfig(config);
    EXPECT_EQ(server->Cli({"HGET", "sild:/orv/quor/ctrtest/cfg/edc/period_msec", "value"}), "7");
    // The bool false is mirrored as "0", like the int32 loopback in the first test.
    EXPECT_EQ(server->Cli({"HGET", "sild:/orv/quor/ctrtest/cfg/es_meas/loopback", "value"}), "0");

    // With the server stopped, a fresh interface's SetConfig must not throw; the server is started
    // again afterwards.
    server->Stop();
    SildInterface offline("");
    EXPECT_NO_THROW(offline.SetConfig(config));
    server->Start();
}

}  // namespace
}  // namespace m1::fyrctr
