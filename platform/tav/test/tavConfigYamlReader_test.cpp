#include "tav/configng/tavConfigYamlReader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using orv::configng::TavConfigError;
using orv::configng::TavConfigYamlReader;

// A mapping that names a key twice is refused with both lines, at any depth:
// the second one would otherwise be dropped unseen.
TEST(TavConfigYamlReader, RefusesAKeyGivenTwiceNamingBothLines) {
    struct Case {
        const char* what;
        std::string yaml;
        std::string refused;
    };
    const Case cases[] = {
        {"section twice", "cfg:\n  edc:\n    period_msec: 4\n  edc:\n    num_workers: 2\n",
         "cfg/edc is given twice, at lines 2 and 4"},
        {"key twice", "cfg:\n  cpu: 1\n  numa: 0\n  cpu: 2\n", "cfg/cpu is given twice, at lines 2 and 4"},
        {"root twice", "cfg:\n  cpu: 1\ncfg:\n  numa: 0\n", "cfg is given twice, at lines 1 and 3"},
    };
    const std::string file = ::testing::TempDir() + "tav_reader_keys_test.yaml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(file) << c.yaml;
        std::string error;
        try {
            TavConfigYamlReader::ReadFile(file);
        } catch (const TavConfigError& e) {
            error = e.what();
        }
        EXPECT_EQ(error.rfind("Configuration file " + file + ", line ", 0), 0U) << error;
        EXPECT_NE(error.find(c.refused), std::string::npos) << error;
        // The same text read from memory says the same under its name.
        try {
            TavConfigYamlReader::ReadString(c.yaml, "text.yaml");
            ADD_FAILURE() << "read from memory without an error";
        } catch (const TavConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
        }
    }
    std::remove(file.c_str());
}
