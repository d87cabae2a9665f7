#include "quor/sildAsyncWriter.hpp"

#include "koprt/frameworkLogger.hpp"
#include "kop/tav/sildAdapter.hpp"
#include "tav/sild/redisConnection.hpp"
#include "tavsrv/tavSildUtil.hpp"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <type_traits>

namespace kop {

namespace {

template <class T>
std::string Text(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%.17g", static_cast<double>(value));
        return buffer;
    } else {
        return std::to_string(value);
    }
}

log4cplus::Logger& WriterLogger() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance(SildAsyncWriter::LOGGER_NAME);
    return logger;
}

}  // namespace

// The database adapter, and how values become the database's types.
class SildAsyncWriter::Adapter : public tav::SildAdapter {
public:
    using tav::SildAdapter::SildAdapter;
    // A server that comes back empty no longer knows the data points kept
    // here: after a failure the point is looked up (or created) afresh.
    void Forget(const std::string& key) { dataPointCache.erase(key); }
    void ForgetAll() { dataPointCache.clear(); }

    // The database keeps int, float, bool and text. Integers are int points,
    // a value beyond an int written as the limit it passed (a counter then
    // stays at the limit rather than freezing at a stale value); doubles (a
    // float would lose a time stamp's digits) and vectors are written as text.
    bool Write(const std::string& key, const DbValue& value, std::int64_t now) {
        return std::visit(
            [&](const auto& v) -> bool {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, float> ||
                              std::is_same_v<T, std::string>) {
                    return TrySet<T>(key, v, now);
                } else if constexpr (std::is_integral_v<T>) {
                    if (std::in_range<int>(v)) return TrySet<int>(key, static_cast<int>(v), now);
                    const int limit =
                        std::cmp_less(v, 0) ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
                    if (m_clamped.insert(key).second) {
                        LOG4CPLUS_WARN(WriterLogger(), "Online-database point " << key << " holds 32-bit integers: "
                                                                                << v << " written as " << limit << ".");
                    }
                    return TrySet<int>(key, limit, now);
                } else if constexpr (std::is_same_v<T, double>) {
                    return TrySet<std::string>(key, Text(v), now);
                } else {
                    std::string text = "[";
                    for (std::size_t i = 0; i < v.size(); ++i) {
                        if (i > 0) text += ", ";
                        text += Text(static_cast<typename T::value_type>(v[i]));
                    }
                    return TrySet<std::string>(key, text + "]", now);
                }
            },
            value);
    }

private:
    std::set<std::string> m_clamped;  // points warned about
};

SildAsyncWriter::SildAsyncWriter(std::chrono::seconds timeout, std::chrono::milliseconds period)
    : m_adapter(std::make_unique<Adapter>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout))),
      m_period(period) {}

SildAsyncWriter::~SildAsyncWriter() { StopWriter(); }

void SildAsyncWriter::SetSildPrefix(const std::string& prefix) { m_prefix = prefix; }

bool SildAsyncWriter::SetTiming(std::chrono::seconds timeout, std::chrono::milliseconds period) {
    if (m_thread.joinable()) return false;
    m_adapter = std::make_unique<Adapter>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    m_period = period;
    return true;
}

void SildAsyncWriter::StartWriter() {
    if (m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
    }
    m_thread = std::thread([this] { Loop(); });
}

void SildAsyncWriter::StopWriter() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SildAsyncWriter::Set(const std::map<std::string, DbValue>& values) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [key, value] : values) m_pending.insert_or_assign(key, value);
}

void SildAsyncWriter::Keep(const std::string& key, const DbValue& value, bool written) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handed.insert_or_assign(key, std::make_pair(value, written));
}

std::size_t SildAsyncWriter::PendingCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto unwritten = std::count_if(m_handed.begin(), m_handed.end(),
                                         [](const auto& entry) { return !entry.second.second; });
    return m_pending.size() + static_cast<std::size_t>(unwritten);
}

void SildAsyncWriter::Loop() {
    pthread_setname_np(pthread_self(), "SildAsyncWriter");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait_for(lock, m_period, [this] { return m_stop; });
        // A stop that came while a write ran still gets its own write: what
        // was Set before StopWriter is written, also the program's last values.
        const bool stop = m_stop;
        lock.unlock();
        WritePending();
        lock.lock();
        if (stop) break;
    }
}

bool SildAsyncWriter::WritePending() {
    std::map<std::string, DbValue> batch;
    std::map<std::string, std::pair<DbValue, bool>> handed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        batch.swap(m_pending);
        handed.swap(m_handed);
    }
    auto& connection = orv::sild::DefaultConnection();
    // What the server holds is in doubt once it was unreachable or the
    // connection had to be made again: everything kept is written again, to
    // points looked up (or created) afresh.
    const bool resync = m_down || (m_synced_known && connection.Connections() != m_synced_connections);
    if (resync) m_adapter->ForgetAll();

    // Whole key -> value and the key it was Set under (empty for a handed one).
    std::map<std::string, std::pair<DbValue, std::string>> todo;
    for (auto& [key, entry] : handed) {
        m_kept.insert_or_assign(key, entry.first);
        if (!entry.second) todo.insert_or_assign(key, std::make_pair(std::move(entry.first), std::string()));
    }
    for (auto& [key, value] : batch) {
        m_kept.insert_or_assign(m_prefix + key, value);
        todo.insert_or_assign(m_prefix + key, std::make_pair(std::move(value), key));
    }
    if (resync) {
        for (const auto& [key, value] : m_kept) todo.try_emplace(key, value, std::string());
    }

    bool reachable = true;
    std::size_t written = 0;
    std::size_t failed = 0;
    std::map<std::string, DbValue> retry;
    std::map<std::string, DbValue> retry_handed;
    for (auto& [key, entry] : todo) {
        if (reachable) {
            if (m_adapter->Write(key, entry.first, orv::sild::TavSildUtil::Now()) && m_adapter->IsConnected()) {
                ++written;
                continue;
            }
            m_adapter->Forget(key);
            // A refused value is no outage; a server that does not answer is.
            reachable = m_adapter->IsConnected() && connection.Ping();
        }
        ++failed;
        if (entry.second.empty()) {
            retry_handed.insert_or_assign(key, std::move(entry.first));
        } else {
            retry.insert_or_assign(entry.second, std::move(entry.first));
        }
    }
    // Owning values while nothing is to be written, the writer still looks
    // each period whether the server is there.
    if (todo.empty() && !m_kept.empty()) reachable = connection.Ping();

    if (failed > 0) {
        LOG4CPLUS_DEBUG(WriterLogger(), "SildAsyncWriter: " << failed << " value(s) kept for the next period"
                                                          << (reachable ? "" : " (database unreachable)"));
        std::lock_guard<std::mutex> lock(m_mutex);
        // A newer value wins.
        for (auto& [key, value] : retry) m_pending.try_emplace(key, std::move(value));
        for (auto& [key, value] : retry_handed) m_handed.try_emplace(key, std::move(value), false);
    }
    if (!reachable) {
        if (!m_down) {
            LOG4CPLUS_WARN(WriterLogger(), "Online database unreachable: " << m_kept.size()
                                                                         << " value(s) kept to be written again"
                                                                         << " when it answers.");
        }
        m_down = true;
        return false;
    }
    if (resync) {
        LOG4CPLUS_INFO(WriterLogger(), "Online database reachable again: " << written << " value(s) written again.");
    }
    // The server answers but takes nothing: a prefix or points it refuses.
    if (written == 0 && failed > 0 && !m_refusing) {
        LOG4CPLUS_WARN(WriterLogger(), "Online database takes no value: " << failed << " value(s) under <" << m_prefix
                                                                         << "> not written, kept for the next period.");
        m_refusing = true;
    } else if (written > 0 && m_refusing) {
        LOG4CPLUS_INFO(WriterLogger(), "Online database takes values again.");
        m_refusing = false;
    }
    m_down = false;
    // A connection made during a round that wrote only some values leaves
    // the count behind, so that the next round writes everything again.
    if (resync || !m_synced_known) {
        m_synced_connections = connection.Connections();
        m_synced_known = true;
    }
    return true;
}

}  // namespace kop
