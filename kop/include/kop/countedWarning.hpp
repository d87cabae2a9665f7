#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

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
//
// A warning whose text carries values of the event (an iteration, a count)
// keeps the values of the latest one: Count(values) on the control path,
// Latest() where the line is written.
class CountedWarning {
public:
    using Clock = std::chrono::steady_clock;
    // The values of one event, as many as its text uses.
    using Values = std::array<std::int64_t, 3>;

    explicit CountedWarning(Clock::duration interval = std::chrono::seconds(1)) : m_interval(interval.count()) {}
    CountedWarning(const CountedWarning&) = delete;
    CountedWarning& operator=(const CountedWarning&) = delete;

    // Any thread; never blocks or allocates.
    void Count(std::uint64_t n = 1) noexcept {
        m_total.fetch_add(n, std::memory_order_relaxed);
        m_pending.fetch_add(n, std::memory_order_release);
    }

    // One event with its values. Never blocks or allocates; the values of
    // one warning are written by one thread at a time.
    void Count(const Values& values) noexcept {
        // A sequence lock: odd while the values change.
        const std::uint64_t seq = m_seq.load(std::memory_order_relaxed);
        m_seq.store(seq + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (std::size_t i = 0; i < values.size(); ++i) m_values[i].store(values[i], std::memory_order_relaxed);
        m_seq.store(seq + 2, std::memory_order_release);
        Count();
    }

    // The values of the latest event counted with values (zeros before the
    // first), always those of one event. A reader that meets a write in
    // progress reads again, yielding its CPU after a few tries: events come at
    // most once a cycle, so the writer soon leaves it a window. Not for the
    // writing thread's real-time path (it has no need: its own writes are done).
    Values Latest() const noexcept {
        Values values{};
        for (unsigned attempt = 0;; ++attempt) {
            const std::uint64_t before = m_seq.load(std::memory_order_acquire);
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = m_values[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1U) == 0 && m_seq.load(std::memory_order_relaxed) == before) return values;
            if (attempt >= 64) std::this_thread::yield();
        }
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
    std::atomic<std::uint64_t> m_seq{0};
    std::array<std::atomic<std::int64_t>, std::tuple_size_v<Values>> m_values{};
};

}  // namespace kop
