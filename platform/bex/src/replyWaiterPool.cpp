#include "replyWaiterPool.hpp"

#include <pthread.h>

namespace orv::bex::rr {

ReplyWaiterPool::ReplyWaiterPool(Deliver deliver) : m_deliver(std::move(deliver)) {}

ReplyWaiterPool::~ReplyWaiterPool() { Stop(); }

std::optional<std::string> ReplyWaiterPool::Await(std::string identity, std::uint64_t correlationId,
                                                  PendingReply result) {
    std::unique_lock lock(m_mutex);
    if (m_stopping) {
        lock.unlock();
        // Given before the stop (the answer to Exit, say) although not yet
        // when its request was handled: it still goes out.
        if (!result.IsReady()) {
            return SHUTTING_DOWN;
        }
        m_deliver(identity, correlationId, result.Get());
        return std::nullopt;
    }
    const auto busy = static_cast<int>(m_waiters.size()) - m_idle_waiters + static_cast<int>(m_awaited.size());
    if (busy >= MAX_PENDING) {
        return "Server busy: too many requests awaiting a reply";
    }
    m_awaited.push_back(Awaited{std::move(identity), correlationId, std::move(result)});
    if (m_idle_waiters > static_cast<int>(m_awaited.size()) - 1) {
        m_work.notify_one();
    } else {
        m_waiters.emplace_back([this] { Loop(); });
    }
    return std::nullopt;
}

void ReplyWaiterPool::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    // Only the owner stops the pool, and the pool grows only under Await,
    // which is refused from here on.
    for (auto& waiter : m_waiters) {
        if (waiter.joinable()) {
            waiter.join();
        }
    }
}

bool ReplyWaiterPool::Stopping() {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void ReplyWaiterPool::Loop() {
    pthread_setname_np(pthread_self(), "RrReplyWaiter");
    std::unique_lock lock(m_mutex);
    while (true) {
        ++m_idle_waiters;
        m_work.wait(lock, [this] { return m_stopping || !m_awaited.empty(); });
        --m_idle_waiters;
        // What was handed over before stopping is still seen to: its own
        // reply if ready, the refusal otherwise.
        if (m_awaited.empty()) {
            return;
        }
        Awaited next = std::move(m_awaited.front());
        m_awaited.pop_front();
        lock.unlock();
        // A reply that never comes must not hold up the stop: the flag is
        // looked at between bounded waits. One given before the stop is
        // ready when the stop is seen, so it is looked at once more then.
        bool ready = next.result.IsReady();
        while (!ready) {
            if (Stopping()) {
                ready = next.result.IsReady();
                break;
            }
            ready = next.result.WaitFor(std::chrono::milliseconds(100));
        }
        m_deliver(next.identity, next.correlation_id, ready ? next.result.Get() : Reply::Error(SHUTTING_DOWN));
        lock.lock();
    }
}

}  // namespace orv::bex::rr
