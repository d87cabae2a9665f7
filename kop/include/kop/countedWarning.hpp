#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kop {

// One kind of repeated warning, counted where it happens and written at most
// once per interval with the count since the previous line. Counting is one
// lock-free atomic add, so a real-time thread counts and another thread
// writes the line; a thread that writes its own lines asks TakeDue() after
// counting and formats a line only when it returns non-zero.
//
//   kop::CountedWarning m_late;                 // member, constructed up front
//   m_late.Count();                             // control path
//   if (const auto n = m_late.TakeDue()) LOG(WARN, "Late samples: " << n
//       << " since the last report (" << m_late.Total() << " in all)");
class CountedWarning {
public:
    using Clock = std::chrono::steady_clock;

    explicit CountedWarning(Clock::duration interval = std::chrono::seconds(1)) : m_interval(interval.count()) {}
    CountedWarning(const CountedWarning&) = delete;
    CountedWarning& operator=(const CountedWarning&) = delete;

    // Any thread; never blocks or allocates.
    void Count(std::uint64_t n = 1) noexcept {
        m_total.fetch_add(n, std::memory_order_relaxed);
        m_pending.fetch_add(n, std::memory_order_release);
    }

    // The count since the last line when a line is due at `now` (something was
    // counted, and no line was taken within the interval), else 0. The first
    // occurrence is due at once. Of concurrent callers at most one gets a count.
    std::uint64_t TakeDue(Clock::time_point now = Clock::now()) noexcept {
        if (m_pending.load(std::memory_order_acquire) == 0) return 0;
        const Clock::rep at = now.time_since_epoch().count();
        Clock::rep last = m_last.load(std::memory_order_relaxed);
        if (last != NEVER && at - last < m_interval) return 0;
        if (!m_last.compare_exchange_strong(last, at, std::memory_order_acq_rel)) return 0;
        return m_pending.exchange(0, std::memory_order_acq_rel);
    }

    // Whatever is counted and not yet written, due or not (end of a run).
    std::uint64_t TakeAll() noexcept { return m_pending.exchange(0, std::memory_order_acq_rel); }

    // Everything counted since construction or Reset().
    std::uint64_t Total() const noexcept { return m_total.load(std::memory_order_relaxed); }

    // Start of a run: counts from zero, and the next occurrence is due at once.
    void Reset() noexcept {
        m_pending.store(0, std::memory_order_relaxed);
        m_total.store(0, std::memory_order_relaxed);
        m_last.store(NEVER, std::memory_order_release);
    }

private:
    static constexpr Clock::rep NEVER = INT64_MIN;

    const Clock::rep m_interval;
    std::atomic<std::uint64_t> m_pending{0};
    std::atomic<std::uint64_t> m_total{0};
    std::atomic<Clock::rep> m_last{NEVER};
};

}  // namespace kop
