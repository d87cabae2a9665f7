#include "kop/config.hpp"
#include "kop/configKeys.hpp"
#include "kop/configTable.hpp"

#include <gtest/gtest.h>

namespace {

const std::string TEXT = "cfg/text";
const std::string PERIOD = "cfg/loop/period";
const std::string FLAG = "cfg/flag";
const std::string GAIN = "cfg/gain";

constexpr kop::FrameworkDefaults FRAMEWORK = {
    .version = "1.0",
    .modname = "tabletest",
    .procname = "tableTest",
    .filename = "",
    .log_level = "INFO",
    .log_properties = "tabletest/log.properties",
    .sm_scxml = "quor/sm.xml",
    .sm_scxml_append = "tabletest/sm.xml",
    .req_endpoint = "",
    .sild_uri_prefix = "tav.sild:/test/",
    .sild_conn_timeout = 3,
    .sild_async_period = 500,
    .trs_health_enabled = true,
    .dds_qos_profile = "qos.xml",
    .dds_qos_participant = "Participant",
};

// Each row is declared with the type its default is written in (a text
// literal is a string, not a bool), and held to its rule; the framework's
// keys are held to the framework's.
TEST(ConfigTable, DeclaresEveryRowWithTheTypeOfItsDefaultAndItsRule) {
    constexpr kop::ConfigKey KEYS[] = {
        {&TEXT, ""},
        {&PERIOD, 7, kop::ConfigRule::PeriodMsec},
        {&FLAG, true},
        {&GAIN, 0.5F},
    };
    constexpr auto FRAMEWORK_KEYS = kop::FrameworkKeys(FRAMEWORK);
    ASSERT_EQ(FRAMEWORK_KEYS.size(), kop::KEYS_CONFIG.size());
    for (std::size_t i = 0; i < FRAMEWORK_KEYS.size(); ++i) EXPECT_EQ(*FRAMEWORK_KEYS[i].key, kop::KEYS_CONFIG[i]);

    kop::Config config;
    config.AddParams(FRAMEWORK_KEYS);
    config.AddParams(KEYS);
    EXPECT_EQ(config.GetParam<std::string>(TEXT), "");
    EXPECT_EQ(config.GetParam<int>(PERIOD), 7);
    EXPECT_TRUE(config.GetParam<bool>(FLAG));
    EXPECT_FLOAT_EQ(config.GetParam<float>(GAIN), 0.5F);
    EXPECT_EQ(config.GetParam<std::string>(kop::KEY_CONFIG_MODNAME), "tabletest");
    EXPECT_EQ(config.GetParam<int>(kop::KEY_CONFIG_SILD_ASYNC_PERIOD), 500);
    EXPECT_TRUE(config.GetParam<bool>(kop::KEY_CONFIG_TRS_HEALTH_ENABLED));

    EXPECT_NO_THROW(config.SetParamFromText(TEXT, "anything"));
    EXPECT_THROW(config.SetParamFromText(PERIOD, "0"), kop::Exception);
    EXPECT_THROW(config.SetParamFromText(kop::KEY_CONFIG_LOG_LEVEL, "NOPE"), kop::Exception);
    // The writer's keys reach no writer: any value is taken.
    for (const std::string* key : {&kop::KEY_CONFIG_SILD_CONN_TIMEOUT, &kop::KEY_CONFIG_SILD_ASYNC_PERIOD}) {
        for (const char* value : {"0", "-1", "86400"}) EXPECT_NO_THROW(config.SetParamFromText(*key, value)) << *key;
    }
    EXPECT_EQ(config.GetParam<int>(PERIOD), 7);

    constexpr kop::ConfigKey OUTSIDE_ITS_RULE[] = {{&PERIOD, 0, kop::ConfigRule::PeriodMsec}};
    kop::Config refused;
    EXPECT_THROW(refused.AddParams(OUTSIDE_ITS_RULE), kop::Exception);
}

// The mirror writes in the order of its places, which must run from 1 on
// without a gap or a repeat; only a bool key may be written as int.
TEST(ConfigTable, MirrorOrderFollowsThePlacesAndRefusesGapsAndRepeats) {
    const std::vector<kop::ConfigKey> ordered = {
        {&TEXT, "", nullptr, 3},
        {&PERIOD, 1},
        {&FLAG, true, nullptr, 1, kop::MirrorAs::INT},
        {&GAIN, 0.5F, nullptr, 2},
    };
    std::vector<std::string> keys;
    for (const kop::ConfigKey* row : kop::MirrorOrder(ordered)) keys.push_back(*row->key);
    EXPECT_EQ(keys, (std::vector<std::string>{FLAG, GAIN, TEXT}));
    EXPECT_TRUE(kop::MirrorOrder(std::vector<kop::ConfigKey>{{&TEXT, ""}}).empty());

    const struct {
        const char* what;
        std::vector<kop::ConfigKey> table;
    } refused[] = {
        {"a place taken twice", {{&TEXT, "", nullptr, 1}, {&PERIOD, 2, nullptr, 1}}},
        {"a gap", {{&TEXT, "", nullptr, 1}, {&PERIOD, 2, nullptr, 3}}},
        {"no place 1", {{&TEXT, "", nullptr, 2}}},
        {"a place below 1", {{&TEXT, "", nullptr, -1}, {&PERIOD, 2, nullptr, 1}}},
        {"a text key written as int", {{&TEXT, "", nullptr, 1, kop::MirrorAs::INT}}},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(kop::MirrorPlacesValid(c.table)) << c.what;
        EXPECT_THROW(kop::MirrorOrder(c.table), kop::Exception) << c.what;
    }
}

}  // namespace
