#pragma once

#include "koprt/dbValue.hpp"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kop {

// Writes values to the online database from its own thread, so that no
// caller ever waits for the database. Set only merges into a map under a
// short lock: a key waiting to be written holds its latest value, so the
// queue never grows beyond one entry per key, also while the database is
// down. Each period the thread writes what is waiting under the prefix; a
// value that cannot be written stays queued (unless a newer one came) and is
// written once the database answers again.
//
// The writer keeps the last value of every point it owns (its own and those
// handed to Keep): a database that was unreachable, or that the connection
// had to be made to again (a restarted server comes back empty), gets all of
// them written again. One WARN says when the database became unreachable,
// one INFO when it is back, with the count of values written again; one
// WARN, with the count, when the database answers but takes none of them. An
// integer beyond the 32 bits of the database's integer points is written as
// the limit it passed, with one WARN naming the point.
class SildAsyncWriter {
public:
    // The writer's own logger: an operator sees its WARN and INFO lines
    // while the framework's logger is kept at ERROR.
    static constexpr const char* LOGGER_NAME = "sild.writer";

    // `timeout`: connection time-out towards the database; `period`: pause between writes.
    SildAsyncWriter(std::chrono::seconds timeout, std::chrono::milliseconds period);
    ~SildAsyncWriter();
    SildAsyncWriter(const SildAsyncWriter&) = delete;
    SildAsyncWriter& operator=(const SildAsyncWriter&) = delete;

    // Set before StartWriter, e.g. "tav.sild:/orv/quor/fyrctr/".
    void SetSildPrefix(const std::string& prefix);
    // Replaces the time-out and the period given to the constructor, for a
    // program that builds its writer before its configuration is loaded;
    // ignored, with false, while the writer runs.
    bool SetTiming(std::chrono::seconds timeout, std::chrono::milliseconds period);
    void StartWriter();
    // Writes what is waiting once more (unless the database is unreachable)
    // and ends the thread.
    void StopWriter();

    // Any thread, never blocks on the database.
    void Set(const std::map<std::string, DbValue>& values);
    // Any thread: `value` is the last of the point `key` (the whole key,
    // prefix included), which its owner wrote itself (`written`) or could not
    // write; the writer writes it when it was not written and after an outage.
    void Keep(const std::string& key, const DbValue& value, bool written);

    // Keys waiting to be written.
    std::size_t PendingCount() const;

private:
    class Adapter;

    void Loop();
    // Writes the waiting values; false when the database could not be reached.
    bool WritePending();

    std::unique_ptr<Adapter> m_adapter;  // used by the writer thread only
    std::chrono::milliseconds m_period;
    std::string m_prefix;

    mutable std::mutex m_mutex;  // guards m_pending, m_handed and m_stop
    std::condition_variable m_wake;
    std::map<std::string, DbValue> m_pending;
    // Whole keys handed to Keep, with whether their owner wrote them.
    std::map<std::string, std::pair<DbValue, bool>> m_handed;
    bool m_stop = false;
    std::thread m_thread;

    // The writer thread's own: the last value of every point owned, by whole
    // key; whether the database is known to be unreachable; the count of
    // connections (see orv::sild::RedisConnection) with which the server
    // holds every value kept, once known.
    std::map<std::string, DbValue> m_kept;
    bool m_down = false;
    bool m_refusing = false;  // the last round wrote nothing of what it had, the database answering
    bool m_synced_known = false;
    std::uint64_t m_synced_connections = 0;
};

}  // namespace kop
