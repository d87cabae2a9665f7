#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace m1::ribbek {

// Hands the time of each synchronisation packet to every loop waiting for it.
// Each trigger is a new generation: every waiter that was waiting when it
// came wakes with its time; a notification that comes while a loop is not
// waiting is not kept for it, so a loop always waits for the next packet.
class SyncNotifier {
public:
    SyncNotifier() = default;
    ~SyncNotifier() = default;
    SyncNotifier(const SyncNotifier&) = delete;
    SyncNotifier& operator=(const SyncNotifier&) = delete;

    void TriggerSync(double tai_seconds);
    // True with the time of the first notification after the call; false when
    // none came within the time-out (timestamp then untouched). A waiter that
    // runs late after two notifications gets the later time.
    bool WaitForSync(double& timestamp, const std::chrono::milliseconds& timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::uint64_t m_generation = 0;
    double m_timestamp = 0.0;
};

}  // namespace m1::ribbek
