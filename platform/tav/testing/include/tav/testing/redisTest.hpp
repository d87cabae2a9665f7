#pragma once

#include "tav/testing/redisServer.hpp"

#include <gtest/gtest.h>

namespace orv::testing {

// Base of test suites that need the online database: one private server per
// suite, running and empty at the start of every test.
class RedisTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new RedisServer();
        server->Start();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server->Running()) server->Start();
        server->Cli({"FLUSHALL"});
    }

    static inline RedisServer* server = nullptr;
};

}  // namespace orv::testing
