#pragma once

#include <atomic>
#include <thread>

namespace m1::fyrcore {

// Lets one control thread mark the call it is in without taking a lock, so
// that a command thread can wait until the call in progress has left before it
// touches storage that call may read. The waiter waits for that one call only,
// never for a quiet moment, so a loop calling back to back cannot starve it.
class CallTracker {
public:
    // Marks a call in progress for its lifetime: odd sequence inside, even outside.
    class Scope {
    public:
        explicit Scope(CallTracker& tracker) : m_tracker(tracker) { m_tracker.m_seq.fetch_add(1); }
        ~Scope() { m_tracker.m_seq.fetch_add(1); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CallTracker& m_tracker;
    };

    CallTracker() = default;
    CallTracker(const CallTracker&) = delete;
    CallTracker& operator=(const CallTracker&) = delete;

    // Returns once the call in progress at entry (if any) has left. Everything
    // that call wrote is visible to the caller afterwards.
    void WaitForCurrent() const {
        const unsigned seq = m_seq.load();
        if (seq % 2 == 0) return;
        while (m_seq.load() == seq) std::this_thread::yield();
    }

private:
    std::atomic<unsigned> m_seq{0};
};

}  // namespace m1::fyrcore
