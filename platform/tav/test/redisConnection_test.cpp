/*
 * Tests a Redis connection against the suite's private server. Deferred commands are held back and
 * sent with the next exchange in one round trip. A failing deferred command stops what follows it,
 * and error replies surface as RedisError. A stopped server fails fast, and the same connection
 * reaches a restarted one. The endpoint is parsed from M1_SILD_ENDPOINT.
 */
#include "tav/sild/redisConnection.hpp"
#include "tav/testing/redisTest.hpp"
#include "koprt/testing/testThread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using orv::sild::RedisCommand;
using orv::sild::RedisConnection;
using orv::sild::RedisEndpoint;
using orv::sild::RedisError;

class RedisConnectionTest : public orv::testing::RedisTest {
protected:
    static RedisEndpoint Endpoint() { return {"127.0.0.1", server->Port()}; }
};

TEST_F(RedisConnectionTest, DeferredCommandsTravelWithTheNextExchange) {
    RedisConnection c(Endpoint());
    c.Defer({"HSET", "k", "value", "42"});
    // EXISTS goes over a separate connection and finds no key, so the deferred HSET has not been
    // sent yet.
    EXPECT_EQ(server->Cli({"EXISTS", "k"}), "0");
    const auto before = c.RoundTrips();
    const auto replies = c.Pipeline({{"PUBLISH", "ch", "m"}, {"HGET", "k", "value"}});
    // The deferred HSET, PUBLISH and HGET travel in one exchange. The replies hold only the two
    // pipelined commands, so index 1 is the reply to HGET.
    EXPECT_EQ(c.RoundTrips() - before, 1u);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].str, "42");
    c.Flush();
    // Flush with nothing deferred adds no round trip.
    EXPECT_EQ(c.RoundTrips() - before, 1u) << "nothing deferred: no exchange";
}

TEST_F(RedisConnectionTest, ErrorRepliesAndBinaryArguments) {
    RedisConnection c(Endpoint());
    // The string is built with a length so the embedded NUL is kept; built from a C string it
    // would stop at "a".
    const std::string binary("a\0b", 3);
    c.Command({"SET", "bin", binary});
    EXPECT_EQ(c.Command({"GET", "bin"}).str, binary);
    EXPECT_TRUE(c.Command({"GET", "missing"}).IsNil());
    EXPECT_THROW(c.Command({"NOSUCHCOMMAND"}), RedisError);
    c.Defer({"INCR", "bin"});  // not an integer: the error surfaces with the next exchange
    // PING itself succeeds, but the deferred INCR's error is raised by this exchange. The Ping
    // after it shows the connection still works.
    EXPECT_THROW(c.Command({"PING"}), RedisError);
    EXPECT_TRUE(c.Ping());
}

// What follows a deferred command that fails does not run, also when it is a
// script of its own (sent once the deferred ones are confirmed).
TEST_F(RedisConnectionTest, ADeferredFailureStopsWhatFollows) {
    RedisConnection c(Endpoint());
    server->Cli({"SET", "text", "not a hash"});
    // A plain SET and a script that sets the same key are both checked as the command that follows
    // the failure.
    const RedisCommand follows[] = {{"SET", "after", "1"}, {"EVAL", "return redis.call('SET', 'after', '1')", "0"}};
    for (const auto& command : follows) {
        SCOPED_TRACE(command.front());
        c.Defer({"HSET", "text", "f", "v"});
        EXPECT_THROW(c.Command(command), RedisError);
        // HSET on a string key fails, and "after" is never created by either kind of follower.
        EXPECT_EQ(server->Cli({"EXISTS", "after"}), "0");
    }
    c.Defer({"SET", "k", "stored"});
    // A deferred command that succeeds is applied before the script runs, so GET inside the script
    // sees "stored".
    EXPECT_EQ(c.Command({"EVAL", "return redis.call('GET', 'k')", "0"}).str, "stored");
}

TEST_F(RedisConnectionTest, ServerDownFailsFastAndRestartIsPickedUp) {
    RedisConnection c(Endpoint(), std::chrono::milliseconds(500));
    c.Command({"SET", "a", "1"});
    server->Stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(c.Command({"SET", "a", "2"}), RedisError);
    EXPECT_THROW(c.Command({"SET", "a", "3"}), RedisError);
    EXPECT_FALSE(c.Ping());
    // Two failed commands and a failed Ping together take under two scaled seconds, so a down
    // server is not waited on for each command.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kop::testing::Scaled(std::chrono::seconds(2)));
    server->Start();
    // After Start on the same port, the next command succeeds without a new RedisConnection.
    c.Command({"SET", "a", "4"});
    EXPECT_EQ(server->Cli({"GET", "a"}), "4");
}

// Error replies name the endpoint while another thread has its connection
// closed by the server and made again (which assigns the endpoint).
TEST_F(RedisConnectionTest, ConcurrencyErrorRepliesWhileAnotherThreadReconnects) {
    RedisConnection c(Endpoint());
    std::atomic<int> errorReplies{0};
    kop::testing::TestThread asker([&] {
        // The asker's 3000 failing commands overlap the reconnecter's 1000 rounds. Only some
        // errors carry the server's reply text, because others come from a closed connection, so
        // the count only has to be positive.
        for (int i = 0; i < 3000; ++i) {
            try {
                c.Command({"NOSUCHCOMMAND"});
            } catch (const RedisError& e) {
                if (std::string(e.what()).find("unknown command") != std::string::npos) ++errorReplies;
            }
        }
    });
    kop::testing::TestThread reconnecter([&] {
        for (int i = 0; i < 1000; ++i) {
            for (const char* command : {"QUIT", "PING", "PING"}) {  // closed, noticed, made again
                try {
                    c.Command({command});
                } catch (const RedisError&) {
                }
            }
        }
    });
    reconnecter.join();
    asker.join();
    EXPECT_GT(errorReplies.load(), 0);
    // Once both threads are done, the connection answers again.
    EXPECT_EQ(c.Command({"PING"}).str, "PONG");
}

TEST(RedisEndpointTest, EnvironmentValues) {
    struct Case {
        const char* value;
        bool ok;
        std::string host;
        int port;
    };
    const Case cases[] = {{"127.0.0.1:7000", true, "127.0.0.1", 7000}, {"", true, "127.0.0.1", 6379},
                          {"localhost", false, "", 0},                {"h:0", false, "", 0},
                          {"h:12x", false, "", 0},                    {":80", false, "", 0}};
    // The variable is saved and restored, because starting a RedisServer sets it for the whole
    // process.
    const char* saved = std::getenv("M1_SILD_ENDPOINT");
    const std::string keep = saved ? saved : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("M1_SILD_ENDPOINT", c.value, 1);
        if (!c.ok) {
            EXPECT_THROW(orv::sild::EndpointFromEnvironment(), RedisError);
            continue;
        }
        const auto e = orv::sild::EndpointFromEnvironment();
        EXPECT_EQ(e.host, c.host);
        EXPECT_EQ(e.port, c.port);
    }
    if (saved) setenv("M1_SILD_ENDPOINT", keep.c_str(), 1); else unsetenv("M1_SILD_ENDPOINT");
}
