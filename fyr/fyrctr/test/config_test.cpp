#include "m1/fyrctr/config.hpp"

#include "kop/configKeys.hpp"
#include "kop/exception.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace m1::fyrctr {
namespace {

TEST(Config, DefaultsReadWithoutDocument) {
    Config config;
    EXPECT_EQ(config.GetParam<int>(KEY_CFG_EDC_PERIOD_MSEC), 3);
    EXPECT_FLOAT_EQ(config.GetParam<float>(KEY_CFG_EDC_SAMPLING_PERIOD_SEC), 0.002F);
    EXPECT_EQ(config.GetParam<std::string>(KEY_CFG_EDC_WORKERS_CPU), "-1 -1 -1 -1 -1 -1 -1 -1");
    EXPECT_EQ(config.GetParam<std::string>(KEY_CFG_SYNC_IFADDRESS), "127.0.0.1");
    EXPECT_EQ(config.GetParam<std::string>(kop::KEY_CONFIG_MODNAME), "fyrctr");
    EXPECT_EQ(config.GetParam<int>(kop::KEY_CONFIG_SILD_CONN_TIMEOUT), 2);
    EXPECT_FALSE(config.GetParam<bool>(KEY_CFG_EDC_SYNC_DRIVEN));
    // The loopback flags are declared bool and read as int everywhere.
    EXPECT_EQ(config.GetParam<int>(KEY_CFG_ES_MEAS_LOOPBACK), 1);
    EXPECT_EQ(config.GetParam<int>(KEY_CFG_PACT_MEAS_LOOPBACK), 1);
    for (const auto& key : kop::KEYS_CONFIG) EXPECT_NO_THROW(config.GetParam<std::string>(key)) << key;

    EXPECT_EQ(config.m_num_segments, 798);
    EXPECT_EQ(config.m_num_es, 4788);
    EXPECT_EQ(config.m_num_es_values, 14364);
    EXPECT_EQ(config.m_num_pact, 2394);
}

TEST(Config, DocumentOverridesOnlyWhatItNames) {
    const std::string file = ::testing::TempDir() + "fyrctr_config_test.yaml";
    std::ofstream(file) << "cfg:\n  segments_num: 100\n  edc:\n    num_workers: 4\n  es_meas:\n    loopback: false\n";
    Config config;
    config.LoadConfig(file);
    std::remove(file.c_str());
    EXPECT_EQ(config.GetParam<int>(KEY_CFG_SEGMENTS_NUM), 100);
    EXPECT_EQ(config.GetParam<int>(KEY_CFG_EDC_NUM_WORKERS), 4);
    EXPECT_EQ(config.GetParam<int>(KEY_CFG_ES_MEAS_LOOPBACK), 0);
    EXPECT_EQ(config.GetParam<int>(KEY_CFG_EDC_PERIOD_MSEC), 3);
    // The counts follow only when the data context loads.
    EXPECT_EQ(config.m_num_segments, 798);
}

TEST(Config, SampleDocumentStatesTheDefaults) {
    const std::string sample =
        std::string(M1_TEST_DATA_DIR) + "/../../../../config/fyrctr/fyrctr.yaml";  // the repository's sample
    Config defaults;
    Config config;
    config.LoadConfig(sample);
    for (const std::string* key : {&KEY_CFG_EDC_SAMPLING_PERIOD_SEC, &KEY_CFG_EDC_RATE_LIMITER_LOWER_LIMIT}) {
        EXPECT_EQ(config.GetParam<float>(*key), defaults.GetParam<float>(*key)) << *key;
    }
    for (const std::string* key : {&KEY_CFG_SEGMENTS_NUM, &KEY_CFG_EDC_PERIOD_MSEC, &KEY_CFG_ES_MEAS_LOOPBACK,
                                   &KEY_CFG_RECEIVE_PERIOD_MSEC, &KEY_CFG_REC_NUM_SAMPLES}) {
        EXPECT_EQ(config.GetParam<int>(*key), defaults.GetParam<int>(*key)) << *key;
    }
    for (const std::string* key : {&KEY_CFG_EDC_WORKERS_NUMA, &KEY_CFG_SYNC_ENDPOINT, &KEY_CFG_PUB_TARGET_VAR_ENDPOINT,
                                   &KEY_CFG_FDC_T3, &kop::KEY_CONFIG_LOG_PROPERTIES}) {
        EXPECT_EQ(config.GetParam<std::string>(*key), defaults.GetParam<std::string>(*key)) << *key;
    }
    EXPECT_TRUE(config.GetParam<bool>(KEY_CFG_EDC_PID_ENABLED));
}

// The real-time sample differs from the plain one in the placement only.
TEST(Config, RealTimeSampleHoldsTheEightCorePlacement) {
    const std::string dir = std::string(M1_TEST_DATA_DIR) + "/../../../../config/fyrctr/";
    Config plain;
    plain.LoadConfig(dir + "fyrctr.yaml");
    Config rt;
    rt.LoadConfig(dir + "fyrctr-rt.yaml");
    const std::pair<const std::string*, int> ints[] = {
        {&KEY_CFG_EDC_CPU, 0},      {&KEY_CFG_EDC_PRIORITY, 50},         {&KEY_CFG_EDC_NUM_WORKERS, 5},
        {&KEY_CFG_EDC_WORKERS_PRIORITY, 50}, {&KEY_CFG_RECEIVE_CPU, 0}, {&KEY_CFG_RECEIVE_PRIORITY, 45},
        {&KEY_CFG_PDC_CPU, 7},      {&KEY_CFG_PDC_PRIORITY, 30},         {&KEY_CFG_FDC_CPU, 7},
        {&KEY_CFG_FDC_PRIORITY, 30}, {&KEY_CFG_LUT_CPU, 7},              {&KEY_CFG_LUT_PRIORITY, 30},
        {&KEY_CFG_PUB_CPU, 7},
    };
    for (const auto& [key, value] : ints) EXPECT_EQ(rt.GetParam<int>(*key), value) << *key;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rt.GetValueFromList(KEY_CFG_EDC_WORKERS_CPU, i), i + 1);
    for (const std::string* key : {&KEY_CFG_EDC_PERIOD_MSEC, &KEY_CFG_RECEIVE_PERIOD_MSEC, &KEY_CFG_PDC_PERIOD_MSEC}) {
        EXPECT_EQ(rt.GetParam<int>(*key), plain.GetParam<int>(*key)) << *key;
    }
}

TEST(Config, ValidateRefusesReadOnlyKeys) {
    Config config;
    // Only the key's presence counts, not its value.
    EXPECT_NO_THROW(config.ValidateConfig({KEY_CFG_EDC_CPU}, config));
    try {
        config.ValidateConfig({KEY_CFG_EDC_CPU, KEY_CFG_SEGMENTS_NUM}, config);
        FAIL() << "segments_num accepted";
    } catch (const kop::Exception& e) {
        EXPECT_STREQ(e.what(), "cfg/segments_num is read only.");
    }

    EXPECT_NO_THROW(config.ValidateConfig({KEY_CFG_EDC_NUM_WORKERS}, config));
    config.SetEdcRunning(true);
    EXPECT_THROW(config.ValidateConfig({KEY_CFG_EDC_NUM_WORKERS}, config), kop::Exception);
    EXPECT_NO_THROW(config.ValidateConfig({KEY_CFG_EDC_PERIOD_MSEC}, config));
    config.SetEdcRunning(false);
    EXPECT_NO_THROW(config.ValidateConfig({KEY_CFG_EDC_NUM_WORKERS}, config));
}

}  // namespace
}  // namespace m1::fyrctr
