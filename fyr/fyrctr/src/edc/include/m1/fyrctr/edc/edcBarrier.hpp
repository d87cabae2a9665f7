#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace m1::fyrctr {

// Cyclic barrier of the barrier EDC loop: the loop thread and its workers meet
// here every cycle, and the last to arrive runs the completion function before
// any of them is released. Unlike a plain barrier it can be opened for good
// (Abort), so that a party that fails or stops releases the others instead of
// leaving them waiting for it forever.
class EdcBarrier {
public:
    // A count below 1 throws std::invalid_argument.
    explicit EdcBarrier(int parties, std::function<void()> completion = {});
    EdcBarrier(const EdcBarrier&) = delete;
    EdcBarrier& operator=(const EdcBarrier&) = delete;

    // Re-arms the barrier for `parties` and clears an abort. Only while no
    // party waits (between runs). A count below 1 throws std::invalid_argument.
    void Reset(int parties);

    // True once every party has arrived (and the completion has run); false
    // when the barrier is aborted before or while waiting. A completion that
    // throws aborts the barrier; its exception leaves the last party's Wait.
    bool Wait();

    // Releases every waiting party with false, and every later one until Reset.
    void Abort();
    bool IsAborted() const;
    int Parties() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_parties;
    int m_waiting = 0;
    std::uint64_t m_generation = 0;
    bool m_aborted = false;
    std::function<void()> m_completion;
};

}  // namespace m1::fyrctr
