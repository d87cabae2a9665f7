/*
 * Test support for code that talks to a Redis-backed server. SildTest runs the base Redis test
 * setup, resets the process-wide settings and providers, and opens one client per test. Its static
 * helpers read and write the server's hashes through server->Cli. Subscriber opens its own hiredis
 * connection to a port and decodes messages published on one channel. SilentServer listens on a
 * kernel-chosen loopback port and points M1_SILD_ENDPOINT at it until it is destroyed.
 */
#pragma once

#include "bex/tracing.hpp"
#include "tav/sild/redisConnection.hpp"
#include "tav/sild/serializationUtil.hpp"
#include "tav/testing/redisTest.hpp"
#include "tavsrv/redisConfigStore.hpp"
#include "tavsrv/tavSild.hpp"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

// Every test starts with an empty private server and default settings.
class SildTest : public orv::testing::RedisTest {
protected:
    // The base SetUp runs first so the server exists before anything else. The settings and
    // factories are process-wide, so each field is reset here to keep one test's changes out of
    // the next. ASSERT_TRUE ends the test if Connect yields no client within 500 ms.
    void SetUp() override {
        RedisTest::SetUp();
        auto& settings = orv::sild::TavSildGlobal::GetGlobalFactory();
        settings.writeEnabled = true;
        settings.formulaCheckEnabled = false;
        orv::sild::TavSildProviderFactory::GetFactory().SetRegularProvider(nullptr);
        opentelemetry::trace::Provider::SetTracerProvider(nullptr);
        m_client = orv::sild::TavSild::Connect(std::chrono::milliseconds(500));
        ASSERT_TRUE(m_client);
    }

    static std::string Cli(const std::vector<std::string>& command) { return server->Cli(command); }
    // Reads one field of the hash "sild:" + path; for example, Value("/a/b") runs HGET sild:/a/b
    // value.
    static std::string Value(const std::string& path, const std::string& field = "value") {
        return Cli({"HGET", "sild:" + path, field});
    }
    // Writes the record hash at "config:/sild/datapoints" + path. An empty alias is still stored,
    // as an empty serverAlias field.
    static void PutRecord(const std::string& path, const std::string& metadata, const std::string& alias = "") {
        Cli({"HSET", "config:/sild/datapoints" + path, "class", "TavSildDataPointInfo", "metaDataInstanceName",
             metadata, "serverAlias", alias});
    }
    // An int metadata instance with the given record attributes.
    static void PutIntMetadata(const std::string& name, const std::map<std::string, std::string>& attributes,
                               std::optional<int> maxLimit = std::nullopt) {
        orv::config::classes::meta::MdSild<int> metadata(name);
        // Without maxLimit the metadata keeps its defaults; with it, the limit is set and marked
        // as checked.
        if (maxLimit) {
            metadata.setMaxLimit(*maxLimit);
            metadata.setChecked(true);
        }
        orv::sild::RedisConfigStore::PutMetadata(metadata, attributes, true);
    }

    std::shared_ptr<orv::sild::TavSild> m_client;
};

// Reads the announcements of one channel.
class Subscriber {
public:
    // The connect timeout is 2 s, but every later read waits at most 1 s, so Next gives up after a
    // second. %b passes the channel with its length, so any bytes are allowed.
    Subscriber(int port, const std::string& channel) {
        m_context = redisConnectWithTimeout("127.0.0.1", port, timeval{2, 0});
        redisSetTimeout(m_context, timeval{1, 0});
        auto* reply = static_cast<redisReply*>(redisCommand(m_context, "SUBSCRIBE %b", channel.data(), channel.size()));
        if (reply != nullptr) freeReplyObject(reply);
    }
    ~Subscriber() { redisFree(m_context); }

    // The next message, or nothing within a second.
    std::optional<orv::sild::TavSildMessage> Next() {
        void* raw = nullptr;
        // An errored context, a read timeout and an empty reply all give nothing; once err is set,
        // every later call returns nothing.
        if (m_context->err != 0 || redisGetReply(m_context, &raw) != REDIS_OK || raw == nullptr) return std::nullopt;
        auto* reply = static_cast<redisReply*>(raw);
        std::optional<orv::sild::TavSildMessage> message;
        // Only three-element "message" pushes are decoded. Other replies, such as subscribe
        // confirmations, are consumed and yield nothing.
        if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 3 && std::string(reply->element[0]->str) == "message")
            message = orv::sild::TavSildSerializationUtil::Decode(reply->element[2]->str, reply->element[2]->len);
        freeReplyObject(reply);
        return message;
    }

private:
    redisContext* m_context = nullptr;
};

// A server that accepts connections (the kernel does) but never answers; the
// process's default connection points at it while it lives.
class SilentServer {
public:
    // The earlier endpoint is saved so the destructor can restore it. addr starts zeroed, so
    // sin_port is 0 and the kernel picks the port, which getsockname then reads back.
    SilentServer() {
        if (const char* env = std::getenv("M1_SILD_ENDPOINT")) m_previous = env;
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        // A failure is recorded with ADD_FAILURE and the test goes on; it does not throw.
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(m_fd, 16) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "SilentServer: cannot listen on 127.0.0.1";
        }
        setenv("M1_SILD_ENDPOINT", ("127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str(), 1);
    }
    // Closing the socket makes later connections to the port fail. The variable then gets its old
    // value back, or is removed if there was none.
    ~SilentServer() {
        close(m_fd);
        if (m_previous) setenv("M1_SILD_ENDPOINT", m_previous->c_str(), 1);
        else unsetenv("M1_SILD_ENDPOINT");
    }
    // Copies are forbidden because each copy would close the same descriptor and reset the
    // variable again.
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

private:
    int m_fd = -1;
    std::optional<std::string> m_previous;
};
