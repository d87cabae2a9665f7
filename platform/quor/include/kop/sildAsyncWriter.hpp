#pragma once

#include "kop/dbValue.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kop {

// Writes values to the online database from its own thread, so that no
// caller ever waits for the database. Set only merges into a map under a
// short lock: a key waiting to be written holds its latest value, so the
// queue never grows beyond one entry per key, also while the database is
// down. Each period the thread writes what is waiting under the prefix; a
// value that cannot be written stays queued (unless a newer one came) and is
// written once the database answers again.
class SildAsyncWriter {
public:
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

    mutable std::mutex m_mutex;  // guards m_pending and m_stop
    std::condition_variable m_wake;
    std::map<std::string, DbValue> m_pending;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace kop
