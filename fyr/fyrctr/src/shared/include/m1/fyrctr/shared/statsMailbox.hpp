#pragma once

#include "kop/countedWarning.hpp"
#include "koprt/dbValue.hpp"
#include "koprt/doubleMap.hpp"
#include "quor/sildAsyncWriter.hpp"
#include "m1/fyrctr/shared/stats.hpp"

#include <log4cplus/logger.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace m1::fyrctr {

// The latest value of one kind, handed from the threads that post it to the
// one that takes it without a lock or a wait: each post claims a free
// buffer, fills it and makes it the latest; the taker swaps the latest out.
// The latest value wins: a post that a later one replaces before the take is
// dropped, and the taker gets only the latest. Up to MAX_POSTERS threads may
// post one kind at once.
template <class T>
class LatestSlot {
public:
    static constexpr unsigned MAX_POSTERS = 4;

    LatestSlot() = default;
    LatestSlot(const LatestSlot&) = delete;
    LatestSlot& operator=(const LatestSlot&) = delete;

    // Before the first post: sizes every buffer.
    template <class Prepare>
    void PrepareBuffers(Prepare&& prepare) {
        for (T& buffer : m_buffers) prepare(buffer);
    }

    // `fill(T&)` writes the value into a buffer that holds an older one.
    template <class Fill>
    void Post(Fill&& fill) {
        const unsigned claimed = Claim();
        fill(m_buffers[claimed]);
        const unsigned replaced = m_latest.exchange(claimed, std::memory_order_acq_rel);
        if (replaced != NONE) Release(replaced);
    }

    // `use(const T&)` with the latest value posted since the last take; false when none came.
    template <class Use>
    bool Take(Use&& use) {
        const unsigned taken = m_latest.exchange(NONE, std::memory_order_acq_rel);
        if (taken == NONE) return false;
        use(static_cast<const T&>(m_buffers[taken]));
        Release(taken);
        return true;
    }

private:
    // The latest, the one being taken and one per poster.
    static constexpr unsigned BUFFERS = MAX_POSTERS + 2;
    static constexpr unsigned NONE = BUFFERS;

    unsigned Claim() {
        unsigned free = m_free.load(std::memory_order_relaxed);
        for (;;) {
            // Empty only with more posters than allowed at once.
            if (free == 0) {
                std::this_thread::yield();
                free = m_free.load(std::memory_order_relaxed);
                continue;
            }
            const auto claimed = static_cast<unsigned>(std::countr_zero(free));
            if (m_free.compare_exchange_weak(free, free & ~(1U << claimed), std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return claimed;
            }
        }
    }
    void Release(unsigned buffer) { m_free.fetch_or(1U << buffer, std::memory_order_release); }

    std::array<T, BUFFERS> m_buffers{};
    std::atomic<unsigned> m_latest{NONE};
    std::atomic<unsigned> m_free{(1U << BUFFERS) - 1};
};

// Takes the loops' per-cycle monitoring off their cycle without allocating or
// waiting, and hands it on from a thread of its own: the statistics to the
// online-database writer, with the health value they and the shared-memory
// watch give; the target-variable inputs to the publisher's double map; the
// counts of the cycle's warnings to the log. A loop copies its value into a
// slot of the latest value of its kind (LatestSlot), so the latest of each
// kind is handed on and nobody waits; a warning is counted in its kop::CountedWarning.
class StatsMailbox {
public:
    using DbValues = std::map<std::string, kop::DbValue>;

    StatsMailbox(kop::SildAsyncWriter& writer, kop::DoubleMap<kop::DbValue>& target_var,
                 std::chrono::milliseconds period);
    ~StatsMailbox();
    StatsMailbox(const StatsMailbox&) = delete;
    StatsMailbox& operator=(const StatsMailbox&) = delete;

    // Any thread; allocate nothing for debug texts up to 255 characters and
    // shapes up to the mirror's actuator count.
    void Post(const StatsEdc& stats);
    void Post(const StatsPdc& stats);
    void Post(const StatsFdc& stats);
    void Post(const StatsLut& stats);
    void PostTargetVar(bool clipped, double last_setpoint, const std::vector<float>& shape_applied,
                       const std::vector<float>& shape_error);

    // Hands on what is waiting now, on the calling thread.
    void Flush();

    // A warning that the mailbox thread writes at WARN, at most once per the
    // warning's interval: `text`, the count since the previous line and the
    // total. The warning must stay registered no longer than it lives.
    void AddWarning(kop::CountedWarning& warning, const log4cplus::Logger& logger, std::string text);
    // The text of one event from the values it was counted with.
    using EventText = std::function<void(std::ostream&, const kop::CountedWarning::Values&)>;
    // A per-event line that the mailbox thread writes at `level`, at most
    // once per the warning's interval: the text of the latest event, and,
    // when more than one came since the previous line, " (x<count> since the
    // last report)".
    void AddWarning(kop::CountedWarning& warning, const log4cplus::Logger& logger, log4cplus::LogLevel level,
                    EventText text);
    void RemoveWarning(const kop::CountedWarning& warning);
    // Writes the registered warnings that are due now, or with `all` every
    // count not yet written (the end of a run), on the calling thread.
    void WriteWarnings(bool all);

    // From the shared-memory watch after every look: what it waits for
    // (empty: nothing), and whether some loop's object is watched. A change
    // is handed on in the health value at once, on the calling thread; with
    // nothing watched it is taken as written, the state actions owning the
    // health value then.
    void SetWaitedFor(std::string waited_for, bool watching);

    // The entries one record is written as.
    static DbValues ToDbValues(const StatsEdc& stats);
    static DbValues ToDbValues(const StatsPdc& stats);
    static DbValues ToDbValues(const StatsFdc& stats);
    static DbValues ToDbValues(const StatsLut& stats);

private:
    struct TargetVar {
        bool clipped = false;
        double last_setpoint = 0.0;
        std::vector<float> shape_applied;
        std::vector<float> shape_error;
    };

    template <class T>
    void Drain(LatestSlot<T>& slot, DbValues& out);
    // The health value while the EDC loop takes no samples or an object is
    // waited for, and once all is back.
    void AddHealth(DbValues& out);
    void Loop();

    struct Warning {
        kop::CountedWarning* warning;
        log4cplus::Logger logger;
        std::string text;        // a count line, when `event_text` is empty
        log4cplus::LogLevel level;
        EventText event_text;
    };

    kop::SildAsyncWriter& m_writer;
    kop::DoubleMap<kop::DbValue>& m_target_var;
    std::chrono::milliseconds m_period;

    LatestSlot<StatsEdc> m_edc;
    LatestSlot<StatsPdc> m_pdc;
    LatestSlot<StatsFdc> m_fdc;
    LatestSlot<StatsLut> m_lut;
    LatestSlot<TargetVar> m_tv;

    std::mutex m_warnings_mutex;  // guards m_warnings; never taken by a counting thread
    std::vector<Warning> m_warnings;

    std::mutex m_flush_mutex;  // one drain at a time; guards the health values below
    std::uint32_t m_gap = 0;   // seconds without samples, as last posted
    std::string m_waited_for;  // the objects waited for, as the watch last looked
    std::uint32_t m_reported_gap = 0;
    std::string m_reported_waited_for;
    std::mutex m_stop_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace m1::fyrctr
