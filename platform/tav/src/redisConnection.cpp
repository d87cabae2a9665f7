/*
 * Keeps one hiredis connection, guarded by a mutex, through which commands travel in pipelined
 * exchanges. Pipeline takes the calling thread's deferred commands and hands the batch to
 * Exchange. Exchange calls EnsureConnected to reuse the open connection or open one to the wanted
 * endpoint, then writes all commands and reads one reply for each. Deferred commands run first
 * inside a single EVAL script, so a failing one stops everything after it. After an exchange fails
 * on the time-out, calls to that endpoint fail at once for one more time-out.
 */
#include "tav/sild/redisConnection.hpp"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <sys/time.h>

namespace orv::sild {

namespace {

// Splits milliseconds into seconds and microseconds. For example, 1500 ms gives 1 s and 500000 µs.
timeval ToTimeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

// Copies a hiredis reply into a RedisReply, recursing into arrays. Strings are copied with their
// length, so embedded NULs survive. Any type not listed, nil included, becomes NIL.
RedisReply Convert(const redisReply* r) {
    RedisReply out;
    switch (r->type) {
        case REDIS_REPLY_STRING:
            out.type = RedisReply::Type::STRING;
            out.str.assign(r->str, r->len);
            break;
        case REDIS_REPLY_STATUS:
            out.type = RedisReply::Type::STATUS;
            out.str.assign(r->str, r->len);
            break;
        case REDIS_REPLY_ERROR:
            out.type = RedisReply::Type::ERROR;
            out.str.assign(r->str, r->len);
            break;
        case REDIS_REPLY_INTEGER:
            out.type = RedisReply::Type::INTEGER;
            out.integer = r->integer;
            break;
        case REDIS_REPLY_ARRAY:
            out.type = RedisReply::Type::ARRAY;
            out.elements.reserve(r->elements);
            for (std::size_t i = 0; i < r->elements; ++i) out.elements.push_back(Convert(r->element[i]));
            break;
        default:
            out.type = RedisReply::Type::NIL;
    }
    return out;
}

// Scripts, transactions and subscriptions cannot run inside a script.
bool RunsInAScript(const RedisCommand& command) {
    // An empty command counts as one a script can run.
    if (command.empty()) return true;
    std::string name = command.front();
    // The name is compared in lowercase, so "Multi" is refused just like "multi".
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char* const REFUSED[] = {"eval",  "evalsha", "eval_ro", "evalsha_ro", "fcall",     "fcall_ro",
                                          "multi", "exec",    "watch",   "subscribe",  "psubscribe"};
    return std::none_of(std::begin(REFUSED), std::end(REFUSED), [&name](const char* r) { return name == r; });
}

}  // namespace

// Reads the variable on every call; when it is unset or empty, the RedisEndpoint defaults stay.
// The last colon splits host from port, so "redis:6379" gives host "redis" and port 6379. ":6379",
// "redis" and "redis:" are refused.
RedisEndpoint EndpointFromEnvironment() {
    RedisEndpoint endpoint;
    const char* env = std::getenv("M1_SILD_ENDPOINT");
    if (env == nullptr || *env == '\0') return endpoint;
    const std::string text(env);
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw RedisError("M1_SILD_ENDPOINT \"" + text + "\" is not host:port");
    endpoint.host = text.substr(0, colon);
    try {
        std::size_t used = 0;
        endpoint.port = std::stoi(text.substr(colon + 1), &used);
        // Everything after the colon must be a port in 1..65535. For example, "80x" parses 2 of
        // its 3 characters and fails. This throw, like those of std::stoi, lands in the catch
        // below.
        if (used != text.size() - colon - 1 || endpoint.port <= 0 || endpoint.port > 65535) throw std::out_of_range("");
    } catch (const std::exception&) {
        throw RedisError("M1_SILD_ENDPOINT \"" + text + "\" has no valid port");
    }
    return endpoint;
}

// Opens nothing here; the first exchange connects.
RedisConnection::RedisConnection(std::optional<RedisEndpoint> endpoint, std::chrono::milliseconds timeout)
    : m_fixed_endpoint(std::move(endpoint)), m_timeout(timeout) {}

RedisConnection::~RedisConnection() { Drop(); }

// Leaves m_context null, so a second call does nothing and the next exchange reconnects.
void RedisConnection::Drop() {
    if (m_context != nullptr) redisFree(m_context);
    m_context = nullptr;
}

// Runs under m_mutex, called from Exchange. Returns true when it opened a new connection and false
// when the open one already points at the wanted endpoint. An endpoint change, such as a new value
// of the environment variable, drops the old connection first.
bool RedisConnection::EnsureConnected() {
    RedisEndpoint wanted = m_fixed_endpoint ? *m_fixed_endpoint : EndpointFromEnvironment();
    // An endpoint marked silent by a recent time-out fails at once, with no connect attempt, until
    // m_silent_until.
    if (m_silent_endpoint && m_silent_endpoint->host == wanted.host && m_silent_endpoint->port == wanted.port &&
        std::chrono::steady_clock::now() < m_silent_until) {
        throw RedisTimeoutError("Redis " + wanted.ToString() + ": no answer within the time-out a moment ago");
    }
    if (m_context != nullptr && wanted.host == m_endpoint.host && wanted.port == m_endpoint.port) return false;
    Drop();
    m_endpoint = std::move(wanted);
    m_context = redisConnectWithTimeout(m_endpoint.host.c_str(), m_endpoint.port, ToTimeval(m_timeout));
    if (m_context == nullptr) throw RedisError("Redis " + m_endpoint.ToString() + ": cannot allocate a connection");
    // A failed connect leaves no context behind, so the next call tries again.
    if (m_context->err != 0) {
        const std::string why = m_context->errstr;
        Drop();
        throw RedisError("Redis " + m_endpoint.ToString() + ": " + why);
    }
    // The same time-out then bounds each read and write, not only the connect.
    redisSetTimeout(m_context, ToTimeval(m_timeout));
    m_connections.fetch_add(1);
    return true;
}

std::vector<RedisReply> RedisConnection::Pipeline(const std::vector<RedisCommand>& commands) {
    // Deferred commands are kept per thread: only those this thread queued with Defer are taken.
    // They leave the map before sending, so a failed exchange does not send them again.
    std::lock_guard lock(m_mutex);
    std::vector<RedisCommand> deferred;
    if (const auto it = m_deferred.find(std::this_thread::get_id()); it != m_deferred.end()) {
        deferred = std::move(it->second);
        m_deferred.erase(it);
    }
    // A Flush with nothing deferred costs no round trip.
    if (commands.empty() && deferred.empty()) return {};
    if (deferred.empty()) return Exchange(commands);
    // A command that a script cannot run goes after the deferred ones have
    // been confirmed, in an exchange of its own.
    const bool scriptable = std::all_of(commands.begin(), commands.end(), RunsInAScript);
    // Takes two exchanges: first an EVAL of the deferred commands alone, then the given commands
    // as plain pipelined commands, whose replies are returned.
    if (!scriptable) {
        ExpectAllStored(Exchange({AfterDeferred(deferred, {})}));
        return Exchange(commands);
    }
    // One EVAL whose array reply holds one element per given command. For example, deferred {SET a
    // 1} with command {GET a} returns the GET reply alone. With no given commands, as from Flush,
    // std::all_of is true and the array is empty.
    auto replies = Exchange({AfterDeferred(deferred, commands)});
    ExpectAllStored(replies);
    return std::move(replies.front().elements);
}

RedisCommand RedisConnection::AfterDeferred(const std::vector<RedisCommand>& deferred,
                                            const std::vector<RedisCommand>& commands) {
    // One atomic step on the server: the first failing deferred command ends
    // it before anything that follows runs (so nothing is announced that was
    // not stored); the given commands answer one reply each, errors included.
    static constexpr const char* SCRIPT = R"(
local deferred = tonumber(ARGV[1])
local count = tonumber(ARGV[2])
local pos = 3
local out = {}
for c = 1, count do
  local argc = tonumber(ARGV[pos])
  local args = {}
  for a = 1, argc do args[a] = ARGV[pos + a] end
  pos = pos + argc + 1
  if c <= deferred then
    redis.call(unpack(args))
  else
    out[#out + 1] = redis.pcall(unpack(args))
  end
end
return out
)";
    // After the script come numkeys 0, the deferred count, the total count, then each command as
    // its argument count followed by its arguments. For example, deferred {SET a 1} and command
    // {GET a} give "0 1 2 3 SET a 1 2 GET a". The script reads 3 at ARGV[3], then 2 at ARGV[7].
    RedisCommand script{"EVAL", SCRIPT, "0", std::to_string(deferred.size()),
                        std::to_string(deferred.size() + commands.size())};
    for (const auto* list : {&deferred, &commands}) {
        for (const auto& command : *list) {
            script.push_back(std::to_string(command.size()));
            script.insert(script.end(), command.begin(), command.end());
        }
    }
    return script;
}

// Only the first reply, the EVAL's, is checked: a deferred command's redis.call error ends the
// script and comes back as that reply.
void RedisConnection::ExpectAllStored(const std::vector<RedisReply>& replies) const {
    if (!replies.empty() && replies.front().IsError())
        throw RedisError("Redis " + m_endpoint.ToString() + ": " + replies.front().str);
}

std::vector<RedisReply> RedisConnection::Exchange(const std::vector<RedisCommand>& commands) {
    m_last_exchange_reused = false;  // stays so when the connect fails
    const auto started = std::chrono::steady_clock::now();
    // A failure that took about the whole time-out was one (the kernel's
    // timers may end a little early); the server counts as silent.
    const auto timedOut = [&] {
        const auto now = std::chrono::steady_clock::now();
        // For example, with a 1000 ms time-out, a failure after 950 ms marks the endpoint silent
        // until 1000 ms later. A failure after 200 ms passes on as an ordinary error.
        if (now - started < m_timeout * 9 / 10) return false;
        m_silent_endpoint = m_endpoint;
        m_silent_until = now + m_timeout;
        return true;
    };
    try {
        m_last_exchange_reused = !EnsureConnected();
    } catch (const RedisTimeoutError&) {
        // The fast failure for a silent endpoint passes on unchanged, without marking the endpoint
        // again.
        throw;
    } catch (const RedisError& e) {
        if (timedOut()) throw RedisTimeoutError(e.what());
        throw;
    }
    std::vector<const char*> argv;
    std::vector<std::size_t> argvlen;
    for (const auto& command : commands) {
        argv.clear();
        argvlen.clear();
        for (const auto& arg : command) {
            argv.push_back(arg.data());
            argvlen.push_back(arg.size());
        }
        // hiredis formats the command into its output buffer here, so the vectors can be reused.
        // Nothing is sent until the first redisGetReply, which writes the whole batch.
        redisAppendCommandArgv(m_context, static_cast<int>(argv.size()), argv.data(), argvlen.data());
    }
    m_round_trips.fetch_add(1, std::memory_order_relaxed);

    std::vector<RedisReply> replies;
    replies.reserve(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        void* raw = nullptr;
        // Replies arrive in command order. After a failed read the connection is dropped, so the
        // next exchange starts on a fresh one.
        if (redisGetReply(m_context, &raw) != REDIS_OK || raw == nullptr) {
            const std::string why = m_context->errstr[0] != '\0' ? m_context->errstr : "no reply";
            Drop();
            if (timedOut()) throw RedisTimeoutError("Redis " + m_endpoint.ToString() + ": " + why);
            throw RedisError("Redis " + m_endpoint.ToString() + ": " + why);
        }
        replies.push_back(Convert(static_cast<redisReply*>(raw)));
        // Convert has copied everything it needs, so the hiredis reply is freed at once.
        freeReplyObject(raw);
    }
    return replies;
}

// Sends this thread's deferred commands first. An error reply to the command itself becomes a
// RedisError.
RedisReply RedisConnection::Command(const RedisCommand& command) {
    auto replies = Pipeline({command});
    if (replies.front().IsError()) throw RedisError("Redis " + EndpointText() + ": " + replies.front().str);
    return std::move(replies.front());
}

std::string RedisConnection::EndpointText() const {
    // A reconnect on another thread may be assigning it.
    std::lock_guard lock(m_mutex);
    return m_endpoint.ToString();
}

// Queued until this thread's next Pipeline, Command or Flush; calls from other threads do not send
// it.
void RedisConnection::Defer(RedisCommand command) {
    std::lock_guard lock(m_mutex);
    m_deferred[std::this_thread::get_id()].push_back(std::move(command));
}

void RedisConnection::Flush() { Pipeline({}); }

bool RedisConnection::Ping() {
    // A connection made before may belong to a server that has restarted
    // since: then one more try, on a fresh connection. A fresh connection
    // that fails is not tried again, so a silent server costs one time-out.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            const auto reply = Command({"PING"});
            return reply.type == RedisReply::Type::STATUS && reply.str == "PONG";
        } catch (const RedisError&) {
            std::lock_guard lock(m_mutex);
            // Read under the lock because Exchange sets it. Only a failure on a reused connection
            // earns the second try.
            if (!m_last_exchange_reused) return false;
        }
    }
    return false;
}

void RedisConnection::SetTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(m_mutex);
    m_timeout = timeout;
    // Applies at once to an open connection, and later connects use the new value too.
    if (m_context != nullptr) redisSetTimeout(m_context, ToTimeval(m_timeout));
}

std::chrono::milliseconds RedisConnection::Timeout() const {
    std::lock_guard lock(m_mutex);
    return m_timeout;
}

RedisConnection& DefaultConnection() {
    // Built on first use with the header's default arguments; C++ runs that construction once,
    // even when threads race to the first call.
    static RedisConnection connection;
    return connection;
}

}  // namespace orv::sild
