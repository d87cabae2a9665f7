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
    void SetUp() override {
        RedisTest::SetUp();
        auto& settings = orv::sild::TavSildGlobal::GetGlobalFactory();
        settings.writeEnabled = true;
        settings.formulaCheckEnabled = false;
        orv::sild::TavSildProviderFactory::GetFactory().SetRegularProvider(nullptr);
        opentelemetry::trace::Provider::SetTracerProvider(nullptr);
        client = orv::sild::TavSild::Connect(std::chrono::milliseconds(500));
        ASSERT_TRUE(client);
    }

    static std::string Cli(const std::vector<std::string>& command) { return server->Cli(command); }
    static std::string Value(const std::string& path, const std::string& field = "value") {
        return Cli({"HGET", "sild:" + path, field});
    }
    static void PutRecord(const std::string& path, const std::string& metadata, const std::string& alias = "") {
        Cli({"HSET", "config:/sild/datapoints" + path, "class", "TavSildDataPointInfo", "metaDataInstanceName",
             metadata, "serverAlias", alias});
    }
    // An int metadata instance with the given record attributes.
    static void PutIntMetadata(const std::string& name, const std::map<std::string, std::string>& attributes,
                               std::optional<int> maxLimit = std::nullopt) {
        orv::config::classes::meta::MdSild<int> metadata(name);
        if (maxLimit) {
            metadata.setMaxLimit(*maxLimit);
            metadata.setChecked(true);
        }
        orv::sild::RedisConfigStore::PutMetadata(metadata, attributes, true);
    }

    std::shared_ptr<orv::sild::TavSild> client;
};

// Reads the announcements of one channel.
class Subscriber {
public:
    Subscriber(int port, const std::string& channel) {
        context_ = redisConnectWithTimeout("127.0.0.1", port, timeval{2, 0});
        redisSetTimeout(context_, timeval{1, 0});
        auto* reply = static_cast<redisReply*>(redisCommand(context_, "SUBSCRIBE %b", channel.data(), channel.size()));
        if (reply != nullptr) freeReplyObject(reply);
    }
    ~Subscriber() { redisFree(context_); }

    // The next message, or nothing within a second.
    std::optional<orv::sild::TavSildMessage> Next() {
        void* raw = nullptr;
        if (context_->err != 0 || redisGetReply(context_, &raw) != REDIS_OK || raw == nullptr) return std::nullopt;
        auto* reply = static_cast<redisReply*>(raw);
        std::optional<orv::sild::TavSildMessage> message;
        if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 3 && std::string(reply->element[0]->str) == "message")
            message = orv::sild::TavSildSerializationUtil::Decode(reply->element[2]->str, reply->element[2]->len);
        freeReplyObject(reply);
        return message;
    }

private:
    redisContext* context_ = nullptr;
};

// A server that accepts connections (the kernel does) but never answers; the
// process's default connection points at it while it lives.
class SilentServer {
public:
    SilentServer() {
        if (const char* env = std::getenv("M1_SILD_ENDPOINT")) previous_ = env;
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "SilentServer: cannot listen on 127.0.0.1";
        }
        setenv("M1_SILD_ENDPOINT", ("127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str(), 1);
    }
    ~SilentServer() {
        close(fd_);
        if (previous_) setenv("M1_SILD_ENDPOINT", previous_->c_str(), 1);
        else unsetenv("M1_SILD_ENDPOINT");
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

private:
    int fd_ = -1;
    std::optional<std::string> previous_;
};
