/*
 * Keeps the newest sync time and a generation count under one mutex. A trigger raises the count
 * and wakes every waiter. Waiters compare the count with the one they hold, which tells a real
 * notification from a spurious wake-up.
 */
#include "ribbek/syncNotifier.hpp"

namespace m1::ribbek {

void SyncNotifier::TriggerSync(double tai_seconds) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timestamp = tai_seconds;
        ++m_generation;
    }
    m_cond.notify_all();
}

void SyncNotifier::TriggerSync(std::span<const double> tai_seconds) {
    if (tai_seconds.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timestamp = tai_seconds.back();
        // A batch of three times adds three generations but keeps only the last time.
        m_generation += tai_seconds.size();
    }
    m_cond.notify_all();
}

bool SyncNotifier::WaitForSync(double& timestamp, const std::chrono::milliseconds& timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // seen is read at the call, so a trigger that came before it does not count.
    const std::uint64_t seen = m_generation;
    if (!m_cond.wait_for(lock, timeout, [&] { return m_generation != seen; })) return false;
    timestamp = m_timestamp;
    return true;
}

SyncNotifier::Cursor SyncNotifier::Join() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Cursor{m_generation};
}

bool SyncNotifier::WaitForSync(Cursor& cursor, double& timestamp, const std::chrono::milliseconds& timeout,
                               std::uint64_t& skipped) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cond.wait_for(lock, timeout, [&] { return m_generation != cursor.generation; })) return false;
    // For example, a cursor at 2 with the generation at 5 gives skipped 2 and takes the newest
    // time.
    skipped = m_generation - cursor.generation - 1;
    cursor.generation = m_generation;
    timestamp = m_timestamp;
    return true;
}

}  // namespace m1::ribbek
