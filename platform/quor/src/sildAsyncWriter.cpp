/*
 * Collects values by key and writes them to the online database from a background thread, once per
 * period. Set merges values into a pending map under the mutex, and a later value for a key
 * replaces an earlier one. Each pass swaps the whole map out, writes every value under the prefix
 * through the adapter, and puts back the ones that failed unless a newer value arrived meanwhile.
 * Once the database proves unreachable, the rest of the batch is kept without being tried.
 * SetTiming replaces the adapter only while no thread runs, and the destructor stops and joins the
 * thread.
 */
#include "kop/sildAsyncWriter.hpp"

#include "kop/frameworkLogger.hpp"
#include "kop/tav/sildAdapter.hpp"
#include "tavsrv/tavSildUtil.hpp"

#include <log4cplus/loggingmacros.h>

#include <cstdio>
#include <limits>
#include <type_traits>

namespace kop {

namespace {

// Renders a value as text: bool as true or false, floating point with 17 significant digits, and
// everything else through to_string.
template <class T>
std::string Text(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
        char buffer[32];
        // With 17 significant digits a double reads back unchanged; for example, 0.1 gives
        // "0.10000000000000001".
        std::snprintf(buffer, sizeof(buffer), "%.17g", static_cast<double>(value));
        return buffer;
    } else {
        return std::to_string(value);
    }
}

}  // namespace

// The database adapter, with a view of whether it holds a connection.
class SildAsyncWriter::Adapter : public tav::SildAdapter {
public:
    using tav::SildAdapter::SildAdapter;
    // WritePending asks this after each write, because a write to an unreachable database still
    // reports success.
    bool Connected() const { return databaseClient != nullptr; }
    // A server that comes back empty no longer knows the data points kept
    // here: after a failure the point is looked up (or created) afresh.
    void Forget(const std::string& key) { dataPointCache.erase(key); }

    // The database keeps int, float, bool and text. Integers that do not fit
    // an int, doubles (a float would lose a time stamp's digits) and vectors
    // are written as text rather than cut.
    bool Write(const std::string& key, const DbValue& value, std::int64_t now) {
        // Picks the stored type from the alternative the DbValue holds; every branch returns the
        // result of TrySet.
        return std::visit(
            [&](const auto& v) -> bool {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, float> ||
                              std::is_same_v<T, std::string>) {
                    return TrySet<T>(key, v, now);
                } else if constexpr (std::is_integral_v<T>) {
                    // For example, 42 is written as the int 42, while a 64-bit 5000000000 does not
                    // fit an int and is written as the text "5000000000".
                    if (std::in_range<int>(v)) return TrySet<int>(key, static_cast<int>(v), now);
                    return TrySet<std::string>(key, Text(v), now);
                } else if constexpr (std::is_same_v<T, double>) {
                    return TrySet<std::string>(key, Text(v), now);
                } else {
                    // Elements are joined as a bracketed list; for example, {1.5, 2.0} gives
                    // "[1.5, 2]", since %.17g drops the trailing zeros.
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
};

// The time-out is handed to the adapter in milliseconds; the period is the wait between two write
// passes.
SildAsyncWriter::SildAsyncWriter(std::chrono::seconds timeout, std::chrono::milliseconds period)
    : m_adapter(std::make_unique<Adapter>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout))),
      m_period(period) {}

SildAsyncWriter::~SildAsyncWriter() { StopWriter(); }

void SildAsyncWriter::SetSildPrefix(const std::string& prefix) { m_prefix = prefix; }

// Returns false and changes nothing while the writer thread runs, because that thread uses
// m_adapter without the lock.
bool SildAsyncWriter::SetTiming(std::chrono::seconds timeout, std::chrono::milliseconds period) {
    if (m_thread.joinable()) return false;
    m_adapter = std::make_unique<Adapter>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    m_period = period;
    return true;
}

// m_stop is cleared under the lock, so a writer started again after StopWriter loops again instead
// of ending at once.
void SildAsyncWriter::StartWriter() {
    if (m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
    }
    m_thread = std::thread([this] { Loop(); });
}

// m_stop is set under the mutex before the notification. The loop then either sees it in its wait
// predicate or is woken by it, and never waits out a whole period for nothing.
void SildAsyncWriter::StopWriter() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

// Keys are stored without the prefix, which is added only when a value is written.
void SildAsyncWriter::Set(const std::map<std::string, DbValue>& values) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [key, value] : values) m_pending.insert_or_assign(key, value);
}

// Counts keys waiting for the next pass, including values put back after a failed write.
std::size_t SildAsyncWriter::PendingCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

// Waits first and writes afterwards, so the first write comes one period after start. When
// stopped, the wait returns at once and one last pass still runs before the loop ends.
void SildAsyncWriter::Loop() {
    pthread_setname_np(pthread_self(), "SildAsyncWriter");
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        m_wake.wait_for(lock, m_period, [this] { return m_stop; });
        // The lock is released during writes, so Set and PendingCount are not held up by database
        // calls.
        lock.unlock();
        WritePending();
        lock.lock();
    }
}

// Returns whether the database stayed reachable for the whole batch. The swap takes every pending
// value at once and leaves m_pending empty for new calls to Set.
bool SildAsyncWriter::WritePending() {
    std::map<std::string, DbValue> batch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        batch.swap(m_pending);
    }
    std::map<std::string, DbValue> failed;
    // After the first unreachable result no more writes are tried. For example, with keys a, b and
    // c and the database gone at a, all three are kept and only a was attempted.
    bool reachable = true;
    for (auto& [key, value] : batch) {
        if (reachable) {
            const bool written = m_adapter->Write(m_prefix + key, value, orv::sild::TavSildUtil::Now());
            // The adapter reports an unreachable database as success with nothing written.
            reachable = m_adapter->Connected();
            if (written && reachable) continue;
            // Drops the adapter's kept data point, so the next try looks it up or creates it
            // again.
            m_adapter->Forget(m_prefix + key);
        }
        failed.insert_or_assign(key, std::move(value));
    }
    if (!failed.empty()) {
        // Logs only at DEBUG level; the values stay pending, and nothing is reported to callers of
        // Set.
        LOG4CPLUS_DEBUG(GetLogger(), "SildAsyncWriter: " << failed.size() << " value(s) kept for the next period"
                                                          << (reachable ? "" : " (database unreachable)"));
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [key, value] : failed) m_pending.try_emplace(key, std::move(value));  // a newer value wins
    }
    return reachable;
}

}  // namespace kop
