/*
 * Checks that ConfigMap returns the texts it was given and their parsed numbers, and that each
 * failing GetInt names its key in the message.
 */
#include "dovran/configMap.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using m1::dovran::ConfigMap;

TEST(ConfigMap, ReadsTextsAndNumbersAndNamesTheKeyOnError) {
    ConfigMap map;
    map.Set("cfg.receive.cpu", "-1");
    map.Set("cfg.receive.period_msec", "300");
    map.Set("cfg.sync.endpoint", "127.0.0.1:57000");
    map.Set("cfg.bad", "12x");
    EXPECT_EQ(map.GetInt("cfg.receive.cpu"), -1);
    EXPECT_EQ(map.GetMilliseconds("cfg.receive.period_msec").count(), 300);
    EXPECT_EQ(map.GetStr("cfg.sync.endpoint"), "127.0.0.1:57000");
    // Trailing letters, a missing key, and text holding dots and a colon must each throw with the
    // key in the message.
    for (const char* key : {"cfg.bad", "cfg.missing", "cfg.sync.endpoint"}) {
        try {
            map.GetInt(key);
            ADD_FAILURE() << key;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
}
