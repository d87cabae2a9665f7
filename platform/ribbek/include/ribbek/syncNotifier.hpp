#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

namespace m1::ribbek {

// Hands the time of each synchronisation packet to every loop waiting for it.
// Each trigger is a new generation: every waiter that was waiting when it
// came wakes with its time. A waiter that keeps a Cursor also gets the
// notifications that came while it was busy: it returns at once with the
// newest, so a late cycle does not make the loop wait for yet another packet.
class SyncNotifier {
public:
    // The last notification one waiter consumed; owned by that waiter.
    struct Cursor {
        std::uint64_t generation = 0;
    };

    SyncNotifier() = default;
    ~SyncNotifier() = default;
    SyncNotifier(const SyncNotifier&) = delete;
    SyncNotifier& operator=(const SyncNotifier&) = delete;

    void TriggerSync(double tai_seconds);
    // One notification per time, oldest first, all given before any waiter
    // runs: a waiter gets the newest and passes over the others, as when the
    // triggers come faster than it wakes. Nothing happens for no times.
    void TriggerSync(std::span<const double> tai_seconds);
    // True with the time of the first notification after the call; false when
    // none came within the time-out (timestamp then untouched). A waiter that
    // runs late after two notifications gets the later time.
    bool WaitForSync(double& timestamp, const std::chrono::milliseconds& timeout);

    // A cursor that has consumed every notification so far: its first wait
    // waits for the next one.
    Cursor Join();
    // As above, but a notification that came after the cursor's last one is
    // consumed at once: true with the newest time, `skipped` := the older ones
    // passed over unseen (0 when the loop kept up). The cursor moves to it.
    bool WaitForSync(Cursor& cursor, double& timestamp, const std::chrono::milliseconds& timeout,
                     std::uint64_t& skipped);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::uint64_t m_generation = 0;
    double m_timestamp = 0.0;
};

}  // namespace m1::ribbek
