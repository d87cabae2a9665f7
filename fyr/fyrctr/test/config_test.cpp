#include "m1/fyrctr/config/config.hpp"

#include "kop/configKeys.hpp"
#include "koprt/exception.hpp"
#include "koprt/testing/captureAppender.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
    std::ofstream(file) << "cfg:\n  edc:\n    num_workers: 4\n  es_meas:\n    loopback: false\n";
    Config config;
    config.LoadConfig(file);
    EXPECT_EQ(config.GetParam<int>(KEY_CFG_EDC_NUM_WORKERS), 4);
    EXPECT_EQ(config.GetParam<int>(KEY_CFG_ES_MEAS_LOOPBACK), 0);
    EXPECT_EQ(config.GetParam<int>(KEY_CFG_EDC_PERIOD_MSEC), 3);
    // Another segment count than the one built for is no document to load,
    // however the document spells it; nor are slices that do not cover the
    // modes of the worker count it spells.
    const std::string other = "Loading configuration: cfg/segments_num is 100 but the controller is built for 798 segments.";
    const struct {
        std::string document;
        std::string error;
    } failing[] = {
        {"cfg:\n  segments_num: 100\n  edc:\n    num_workers: 2\n", other},
        {"cfg:\n  segments_num: 1e2\n  edc:\n    num_workers: 2\n", other},
        {"cfg:\n  segments_num: 100.0\n  edc:\n    num_workers: 2\n", other},
        {"cfg:\n  segments_num: 0x64\n  edc:\n    num_workers: 2\n", other},
        {"cfg:\n  segments_num: 0o144\n  edc:\n    num_workers: 2\n", other},
        {"cfg:\n  segments_num: +100\n  edc:\n    num_workers: 2\n", other},
        {"cfg:\n  segments_num: \"100\"\n  edc:\n    num_workers: 2\n", other},
        // Named before the keys checked against the modes it gives, which
        // here fit the built count.
        {"cfg:\n  segments_num: 1e2\n  edc:\n    modes_pdc: \"500\"\n", other},
        {"cfg:\n  segments_num: 100\n  edc:\n    num_workers: 2\n    workers:\n      size: 1197 1197\n", other},
        // No int: refused as for any int key.
        {"cfg:\n  segments_num: 100.5\n  edc:\n    num_workers: 2\n",
         "Loading configuration: Configuration parameter cfg/segments_num: float value \"100.5\""},
        {"cfg:\n  edc:\n    num_workers: 0x2\n    workers:\n      size: 1 1\n",
         "Loading configuration: Configuration parameter cfg/edc/workers/size = 1 1 refused"},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.document);
        std::ofstream(file) << c.document;
        try {
            config.LoadConfig(file);
            ADD_FAILURE() << "loaded";
        } catch (const kop::Exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
        EXPECT_EQ(config.GetParam<std::string>(KEY_CFG_SEGMENTS_NUM), "798");
        EXPECT_EQ(config.GetParam<int>(KEY_CFG_EDC_NUM_WORKERS), 4);
    }
    std::remove(file.c_str());
    EXPECT_EQ(config.GetParam<int>(KEY_CFG_EDC_NUM_WORKERS), 4);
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

// The real-time sample, for an 8-core host, differs from the plain one in the
// placement only.
TEST(Config, RealTimeSampleHoldsTheEightCorePlacement) {
    const std::string dir = std::string(M1_TEST_DATA_DIR) + "/../../../../config/fyrctr/";
    Config plain;
    plain.LoadConfig(dir + "fyrctr.yaml");
    Config rt;
    // Also on a machine with fewer CPUs: the threads then run unpinned.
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

// Values that can never work are refused where they arrive, loaded or set,
// with the key, the value and what is allowed; the key keeps its value.
TEST(Config, ValuesThatCanNeverWorkAreRefused) {
    const std::pair<const std::string*, std::string> cases[] = {
        {&KEY_CFG_EDC_NUM_WORKERS, "0"},
        {&KEY_CFG_EDC_NUM_WORKERS, "2147483647"},
        {&KEY_CFG_REC_NUM_SAMPLES, "0"},
        {&KEY_CFG_REC_NUM_SAMPLES, "2147483647"},
        {&KEY_CFG_EDC_PERIOD_MSEC, "0"},
        {&KEY_CFG_EDC_PERIOD_MSEC, "-5"},
        {&KEY_CFG_RECEIVE_PERIOD_MSEC, "0"},
        {&KEY_CFG_EDC_WORKERS_PERIOD_MSEC, "0"},
        {&KEY_CFG_EDC_WORKERS_START_TIME_MSEC, "-1"},
        {&KEY_CFG_EDC_SAMPLING_PERIOD_SEC, ".nan"},
        {&KEY_CFG_EDC_SAMPLING_PERIOD_SEC, ".inf"},
        {&KEY_CFG_EDC_SAMPLING_PERIOD_SEC, "0"},
        {&KEY_CFG_EDC_SAMPLING_PERIOD_SEC, "-0.002"},
        {&KEY_CFG_EDC_RATE_LIMITER_UPPER_LIMIT, ".nan"},
        {&KEY_CFG_EDC_RATE_LIMITER_LOWER_LIMIT, "-.inf"},
        {&KEY_CFG_EDC_WORKERS_CPU, ""},
        {&KEY_CFG_EDC_WORKERS_CPU, "0 x"},
        {&KEY_CFG_EDC_WORKERS_NUMA, ""},
        {&KEY_CFG_EDC_WORKERS_NUMA, "0,1"},
        {&KEY_CFG_EDC_WORKERS_NUMA, "-2147483649"},
        // Slices and mode lists (their rules' cases: edcRules_test).
        {&KEY_CFG_EDC_WORKERS_SIZE, "a b"},
        {&KEY_CFG_EDC_WORKERS_SIZE, "1 2"},
        {&KEY_CFG_EDC_MODES_PDC, "2394"},
        {&KEY_CFG_EDC_MODES_PDC, "1,5"},
        {&KEY_CFG_EDC_MODES_FDC, "3 99999999999"},
        {&kop::KEY_CONFIG_DDS_QOS_PARTICIPANT, ""},
        {&kop::KEY_CONFIG_DDS_QOS_PARTICIPANT, "*"},
        {&kop::KEY_CONFIG_DDS_QOS_PARTICIPANT, "Default_Writer"},
        {&kop::KEY_CONFIG_SILD_URI_PREFIX, "224.0.0.1:5"},
        {&kop::KEY_CONFIG_SILD_URI_PREFIX, ""},
        {&kop::KEY_CONFIG_REQ_ENDPOINT, "garbage"},
        {&kop::KEY_CONFIG_LOG_LEVEL, "NOPE"},
    };
    // The QoS profile file is found as the programs find it.
    setenv("M1_RESOURCE_PATH", M1_SOURCE_DIR, 1);
    const std::string file = ::testing::TempDir() + "fyrctr_refused_test.yaml";
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(*key + " = " + value);
        // cfg/a/b: "b" two-space indented under "a" and so on.
        std::string yaml;
        std::string indent;
        std::size_t from = 0;
        for (std::size_t slash = key->find('/'); slash != std::string::npos; slash = key->find('/', from)) {
            yaml += indent + key->substr(from, slash - from) + ":\n";
            indent += "  ";
            from = slash + 1;
        }
        const bool plain = !value.empty() && value.find_first_of(" *,") == std::string::npos;
        yaml += indent + key->substr(from) + ": " + (plain ? value : "'" + value + "'") + "\n";
        std::ofstream(file) << yaml;
        Config config;
        const Config defaults;
        for (const auto& attempt : {std::function<void()>([&] { config.LoadConfig(file); }),
                                    std::function<void()>([&] { config.SetParamFromText(*key, value); })}) {
            try {
                attempt();
                ADD_FAILURE() << "accepted";
            } catch (const kop::Exception& e) {
                const std::string what = e.what();
                EXPECT_NE(what.find("Configuration parameter " + *key + " = " + value), std::string::npos) << what;
                EXPECT_NE(what.find(" refused: allowed "), std::string::npos) << what;
            }
        }
        EXPECT_EQ(config.GetParam<std::string>(*key), defaults.GetParam<std::string>(*key));
    }
    std::remove(file.c_str());
    unsetenv("M1_RESOURCE_PATH");
}

// A document holding the keys as "cfg/a/b: value" lines, nested.
std::string Document(const std::vector<std::pair<std::string, std::string>>& values) {
    std::string yaml = "cfg:\n";
    std::vector<std::string> open;
    for (const auto& [key, value] : values) {
        std::vector<std::string> parts;
        for (std::size_t from = 4, slash = 0; from <= key.size(); from = slash + 1) {
            slash = key.find('/', from);
            if (slash == std::string::npos) slash = key.size();
            parts.push_back(key.substr(from, slash - from));
        }
        std::size_t same = 0;
        while (same < open.size() && same + 1 < parts.size() && open[same] == parts[same]) ++same;
        open.resize(same);
        for (std::size_t i = same; i < parts.size(); ++i) {
            yaml += std::string(2 * (i + 1), ' ') + parts[i] + ":";
            if (i + 1 < parts.size()) {
                yaml += "\n";
                open.push_back(parts[i]);
            } else {
                const bool plain = !value.empty() && value.find_first_of(" *,") == std::string::npos;
                yaml += " " + (plain ? value : "'" + value + "'") + "\n";
            }
        }
    }
    return yaml;
}

// Nothing that can work is refused, loaded or set one key after another:
// long periods and pauses, loops without a pause, priorities and a process CPU or NUMA node the
// start-up reports itself, negative CPUs and NUMA nodes (not set, as -1),
// slices that add up, modes below the count. Nor is
// what fails only where it is used: NUMA nodes of the loops and workers that
// the machine lacks (the preference fails without harm), endpoints and
// addresses (the thread that uses one ends the run with its ERROR line).
TEST(Config, ValuesThatCanWorkAreTaken) {
    const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
        {{KEY_CFG_EDC_PERIOD_MSEC, "70000"}},
        {{KEY_CFG_LUT_PERIOD_MSEC, "2147483647"}, {KEY_CFG_PUB_PERIOD_MSEC, "2147483647"}},
        // No pause (0 or less): the loop runs its cycles one after the other.
        {{KEY_CFG_PDC_PERIOD_MSEC, "0"}, {KEY_CFG_FDC_PERIOD_MSEC, "0"}, {KEY_CFG_LUT_PERIOD_MSEC, "0"},
         {KEY_CFG_PUB_PERIOD_MSEC, "0"}},
        {{KEY_CFG_PDC_PERIOD_MSEC, "-1"}, {KEY_CFG_FDC_PERIOD_MSEC, "-5"}, {KEY_CFG_LUT_PERIOD_MSEC, "-1"},
         {KEY_CFG_PUB_PERIOD_MSEC, "-1000"}},
        {{KEY_CFG_EDC_WORKERS_DELAY_USEC, "2000000"}, {KEY_CFG_EDC_WORKERS_START_TIME_MSEC, "600000"}},
        {{KEY_CFG_EDC_WORKERS_PERIOD_MSEC, "2147483647"}, {KEY_CFG_RECEIVE_PERIOD_MSEC, "3600000"}},
        {{kop::KEY_CONFIG_SILD_CONN_TIMEOUT, "7200"}, {kop::KEY_CONFIG_SILD_ASYNC_PERIOD, "120000"}},
        {{KEY_CFG_EDC_PRIORITY, "100"}, {KEY_CFG_RECEIVE_PRIORITY, "-2"}},
        {{KEY_CFG_CPU, "2000"}, {KEY_CFG_NUMA, "4095"}},
        {{KEY_CFG_EDC_NUMA, "4095"}, {KEY_CFG_EDC_WORKERS_NUMA, "0 4095 -1 -1 -1 -1 -1 -1"},
         {KEY_CFG_PDC_NUMA, "4095"}, {KEY_CFG_FDC_NUMA, "4095"}, {KEY_CFG_LUT_NUMA, "4095"},
         {KEY_CFG_PUB_NUMA, "2147483647"}},
        {{KEY_CFG_EDC_CPU, "-2"}, {KEY_CFG_EDC_NUMA, "-2"}, {KEY_CFG_EDC_WORKERS_CPU, "-2 0 -7 -1 -1 -1 -1 -1"},
         {KEY_CFG_EDC_WORKERS_NUMA, "-2 0 -2147483648 -1 -1 -1 -1 -1"}, {KEY_CFG_PDC_CPU, "-2"},
         {KEY_CFG_PDC_NUMA, "-3"}, {KEY_CFG_FDC_CPU, "-100"}, {KEY_CFG_FDC_NUMA, "-2"}, {KEY_CFG_LUT_CPU, "-2"},
         {KEY_CFG_LUT_NUMA, "-2"}, {KEY_CFG_PUB_CPU, "-2147483648"}, {KEY_CFG_PUB_NUMA, "-2"},
         {KEY_CFG_RECEIVE_CPU, "-2"}, {KEY_CFG_CPU, "-2"}, {KEY_CFG_NUMA, "-2"}},
        {{KEY_CFG_SYNC_ENDPOINT, "foo"}, {KEY_CFG_SYNC_IFADDRESS, "1.2.3"},
         {KEY_CFG_PUB_TARGET_VAR_ENDPOINT, "garbage"}},
        {{KEY_CFG_SYNC_ENDPOINT, ""}, {KEY_CFG_SYNC_IFADDRESS, ""}, {KEY_CFG_PUB_TARGET_VAR_ENDPOINT, ""}},
        {{KEY_CFG_EDC_SAMPLING_PERIOD_SEC, "120.5"}},
        {{KEY_CFG_EDC_MODES_PDC, "5 300"}, {KEY_CFG_EDC_MODES_FDC, "2393"}},
        {{KEY_CFG_EDC_NUM_WORKERS, "3"}, {KEY_CFG_EDC_WORKERS_SIZE, "100 200 2094"}},
        {{kop::KEY_CONFIG_DDS_QOS_PARTICIPANT, "Default_Participant"},
         {kop::KEY_CONFIG_SILD_URI_PREFIX, "tav.sild:/orv/tel/m1/quor/"}},
    };
    setenv("M1_RESOURCE_PATH", M1_SOURCE_DIR, 1);
    const std::string file = ::testing::TempDir() + "fyrctr_taken_test.yaml";
    for (const auto& values : cases) {
        SCOPED_TRACE(values.front().first + " = " + values.front().second);
        std::ofstream(file) << Document(values);
        Config loaded;
        EXPECT_NO_THROW(loaded.LoadConfig(file)) << Document(values);
        Config set;
        for (const auto& [key, value] : values) EXPECT_NO_THROW(set.SetParamFromText(key, value)) << key;
        for (const auto& [key, value] : values) EXPECT_EQ(loaded.GetParam<std::string>(key), value) << key;
    }
    std::remove(file.c_str());
    unsetenv("M1_RESOURCE_PATH");
}

// A document that says a key twice is refused with both lines (the reader's
// cases are its own tests) and loads nothing; a key written with a "/"
// inside one name reaches nothing and is warned of.
TEST(Config, DocumentsWithRepeatedOrSlashedKeys) {
    struct Case {
        const char* what;
        std::string yaml;
        std::string refused;  // empty: loaded
        std::string warned;   // a WARN line holds it
    };
    const Case cases[] = {
        {"key twice", "cfg:\n  cpu: 1\n  numa: 0\n  cpu: 2\n", "cfg/cpu is given twice, at lines 2 and 4", ""},
        {"slash in a key", "cfg:\n  fdc/period_msec: 11\n", "", "Configuration key cfg/fdc/period_msec ("},
        {"slash in a section", "cfg:\n  edc/workers:\n    delay_usec: 5\n", "",
         "Configuration key cfg/edc/workers ("},
        {"slash in the root", "cfg/fdc:\n  period_msec: 11\n", "", "Configuration key cfg/fdc ("},
    };
    const std::string file = ::testing::TempDir() + "fyrctr_keys_test.yaml";
    auto logger = log4cplus::Logger::getInstance(LOGGER_NAME);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(file) << c.yaml;
        auto capture = kop::testing::CaptureAppender::Attach(logger);
        Config config;
        std::string error;
        try {
            config.LoadConfig(file);
        } catch (const kop::Exception& e) {
            error = e.what();
        }
        std::string warnings;
        for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
            if (event.getLogLevel() == log4cplus::WARN_LOG_LEVEL) warnings += event.getMessage() + "\n";
        }
        kop::testing::CaptureAppender::Detach(logger, capture);
        if (c.refused.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_NE(warnings.find(c.warned), std::string::npos) << warnings;
        } else {
            EXPECT_NE(error.find(c.refused), std::string::npos) << error;
        }
        // Nothing of the document was taken by a key it did not name.
        EXPECT_EQ(config.GetParam<int>(KEY_CFG_FDC_PERIOD_MSEC), 1000);
        EXPECT_EQ(config.GetParam<int>(KEY_CFG_CPU), -1);
        EXPECT_EQ(config.GetParam<int>(KEY_CFG_EDC_WORKERS_DELAY_USEC), 300);
    }
    std::remove(file.c_str());
}

// A thread's CPU that the machine lacks is taken at load and set: the thread
// logs that it cannot use it and runs without. The process's CPU keeps its
// own handling at start-up.
TEST(Config, ThreadCpusTheMachineLacksAreTaken) {
    const std::string beyond = std::to_string(kop::ConfigRule::CpuCount() + 4000);
    const std::string* keys[] = {&KEY_CFG_EDC_CPU, &KEY_CFG_PDC_CPU, &KEY_CFG_FDC_CPU,
                                 &KEY_CFG_LUT_CPU, &KEY_CFG_PUB_CPU, &KEY_CFG_RECEIVE_CPU};
    const std::string file = ::testing::TempDir() + "fyrctr_cpus_test.yaml";
    std::ofstream(file) << "cfg:\n  edc:\n    cpu: " << beyond << "\n    workers:\n      cpu: '0 " << beyond
                        << " -1 -1 -1 -1 -1 -1'\n  pdc:\n    cpu: " << beyond << "\n  fdc:\n    cpu: " << beyond
                        << "\n  lut:\n    cpu: " << beyond << "\n  pub:\n    cpu: " << beyond
                        << "\n  receive:\n    cpu: " << beyond << "\n";
    Config config;
    config.LoadConfig(file);
    for (const std::string* key : keys) EXPECT_EQ(std::to_string(config.GetParam<int>(*key)), beyond) << *key;
    EXPECT_EQ(config.GetValueFromList(KEY_CFG_EDC_WORKERS_CPU, 1), kop::ConfigRule::CpuCount() + 4000);
    Config set;
    for (const std::string* key : keys) EXPECT_NO_THROW(set.SetParamFromText(*key, beyond)) << *key;
    std::remove(file.c_str());
}

TEST(Config, ShippedDocumentsLoadWithoutRemarks) {
    const std::filesystem::path folder = std::string(M1_TEST_DATA_DIR) + "/../../../../config/fyrctr";
    auto logger = log4cplus::Logger::getInstance(LOGGER_NAME);
    auto capture = kop::testing::CaptureAppender::Attach(logger);
    int documents = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".yaml") continue;
        ++documents;
        Config config;
        EXPECT_NO_THROW(config.LoadConfig(entry.path().string())) << entry.path();
    }
    EXPECT_GE(documents, 1);
    for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
        EXPECT_LT(event.getLogLevel(), log4cplus::WARN_LOG_LEVEL) << event.getMessage();
    }
    kop::testing::CaptureAppender::Detach(logger, capture);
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

    // The worker count is read when an EDC run starts: a change waits for it.
    EXPECT_NO_THROW(config.ValidateConfig({KEY_CFG_EDC_NUM_WORKERS}, config));
}

}  // namespace
}  // namespace m1::fyrctr
