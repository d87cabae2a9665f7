/*
 * A reusable barrier for a fixed count of parties. Each Wait blocks until the last party arrives;
 * that party runs the optional completion under the mutex, resets the count, starts a new
 * generation and wakes the rest. Abort, or a completion that throws, releases every waiter with
 * false. Reset takes a new count and clears the abort.
 */
#include "m1/fyrctr/edc/edcBarrier.hpp"

#include <stdexcept>

namespace m1::fyrctr {

namespace {

int CheckedCount(int parties) {
    // Zero or a negative count is refused, since then no arrival could ever match m_parties.
    if (parties < 1) throw std::invalid_argument("barrier constructor: count cannot be zero.");
    return parties;
}

}  // namespace

EdcBarrier::EdcBarrier(int parties, std::function<void()> completion)
    : m_parties(CheckedCount(parties)), m_completion(std::move(completion)) {}

void EdcBarrier::Reset(int parties) {
    const int count = CheckedCount(parties);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_parties = count;
    m_waiting = 0;
    m_aborted = false;
    ++m_generation;
}

bool EdcBarrier::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_aborted) return false;
    const std::uint64_t generation = m_generation;
    if (++m_waiting == m_parties) {
        if (m_completion) {
            // Runs while every other party is held: it may touch their state.
            try {
                m_completion();
            } catch (...) {
                // Only the last arriver sees the completion's exception; the waiters it wakes
                // return false.
                m_aborted = true;
                m_cond.notify_all();
                throw;
            }
        }
        m_waiting = 0;
        ++m_generation;
        m_cond.notify_all();
        return true;
    }
    m_cond.wait(lock, [&] { return m_generation != generation || m_aborted; });
    // True when a completed cycle released this party, false when only an abort did.
    return m_generation != generation;
}

void EdcBarrier::Abort() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_aborted = true;
    }
    m_cond.notify_all();
}

bool EdcBarrier::IsAborted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_aborted;
}

int EdcBarrier::Parties() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_parties;
}

}  // namespace m1::fyrctr
