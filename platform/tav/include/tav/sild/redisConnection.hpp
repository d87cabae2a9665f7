#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct redisContext;

namespace orv::sild {

// A failed exchange with the Redis server: no connection, an I/O error or
// time-out, or an error reply.
class RedisError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server gave no answer within the time-out (or did so a moment ago and
// is not asked again yet).
class RedisTimeoutError : public RedisError {
public:
    using RedisError::RedisError;
};

struct RedisReply {
    enum class Type { NIL, STRING, INTEGER, STATUS, ERROR, ARRAY };
    Type type = Type::NIL;
    long long integer = 0;
    std::string str;
    std::vector<RedisReply> elements;

    bool IsNil() const { return type == Type::NIL; }
    bool IsError() const { return type == Type::ERROR; }
};

using RedisCommand = std::vector<std::string>;

struct RedisEndpoint {
    std::string host = "127.0.0.1";
    int port = 6379;
    std::string ToString() const { return host + ":" + std::to_string(port); }
};

// The endpoint named by the environment variable M1_SILD_ENDPOINT
// ("host:port"), 127.0.0.1:6379 when it is unset. Throws RedisError for a
// value that is not host:port.
RedisEndpoint EndpointFromEnvironment();

// One connection to a Redis server, shared by threads (one exchange at a
// time). A broken connection is dropped and made again on the next call, so
// a restarted server is used again without any action of the callers; every
// connect, read and write is bounded by the time-out. A server that let an
// exchange run into the time-out is not asked again until one more time-out
// has passed: exchanges fail at once meanwhile, so that a caller queued
// behind the silent exchange, or a clean-up after it, waits no second
// time-out.
class RedisConnection {
public:
    // Without an endpoint the environment's is taken at every (re)connect.
    explicit RedisConnection(std::optional<RedisEndpoint> endpoint = std::nullopt,
                             std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // One round trip: the calling thread's deferred commands, then these.
    // Returns one reply per given command, error replies included. A
    // deferred command that fails raises RedisError, and then none of the
    // given commands has run (they run as one step on the server with the
    // deferred ones; a script command among them goes in a second exchange
    // once the deferred ones are stored).
    std::vector<RedisReply> Pipeline(const std::vector<RedisCommand>& commands);

    // One command; an error reply raises RedisError.
    RedisReply Command(const RedisCommand& command);

    // Queues a command that the calling thread's next exchange sends ahead of
    // its own, so that writes that belong together cost one round trip; what
    // that exchange sends runs only when the queued commands succeed.
    void Defer(RedisCommand command);

    // Sends the calling thread's deferred commands, if any.
    void Flush();

    // True when the server answers a PING.
    bool Ping();

    void SetTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds Timeout() const;

    // Exchanges with the server so far (for cost measurements).
    std::uint64_t RoundTrips() const { return m_round_trips.load(std::memory_order_relaxed); }

    // Connections made so far: a new one may lead to a server that restarted
    // and lost what was written before.
    std::uint64_t Connections() const { return m_connections.load(); }

private:
    // True when it made a new connection.
    bool EnsureConnected();
    void Drop();
    std::string EndpointText() const;
    // One round trip with the mutex held: one reply per command.
    std::vector<RedisReply> Exchange(const std::vector<RedisCommand>& commands);
    static RedisCommand AfterDeferred(const std::vector<RedisCommand>& deferred,
                                      const std::vector<RedisCommand>& commands);
    void ExpectAllStored(const std::vector<RedisReply>& replies) const;

    mutable std::mutex m_mutex;
    std::optional<RedisEndpoint> m_fixed_endpoint;
    RedisEndpoint m_endpoint;
    std::optional<RedisEndpoint> m_silent_endpoint;
    std::chrono::steady_clock::time_point m_silent_until{};
    std::chrono::milliseconds m_timeout;
    redisContext* m_context = nullptr;
    bool m_last_exchange_reused = false;
    std::unordered_map<std::thread::id, std::vector<RedisCommand>> m_deferred;
    std::atomic<std::uint64_t> m_round_trips{0};
    std::atomic<std::uint64_t> m_connections{0};
};

// The process-wide connection to the online database's Redis server.
RedisConnection& DefaultConnection();

}  // namespace orv::sild
