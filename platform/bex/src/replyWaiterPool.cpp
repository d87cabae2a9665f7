#include "replyWaiterPool.hpp"

namespace orv::bex::rr {

ReplyWaiterPool::ReplyWaiterPool(Deliver deliver) : deliver_(std::move(deliver)) {}

ReplyWaiterPool::~ReplyWaiterPool() { Stop(); }

std::optional<std::string> ReplyWaiterPool::Await(std::string identity, std::uint64_t correlationId,
                                                  PendingReply result) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        // Given before the stop (the answer to Exit, say) although not yet
        // when its request was handled: it still goes out.
        if (!result.IsReady()) {
            return "Server is shutting down";
        }
        deliver_(identity, correlationId, result.Get());
        return std::nullopt;
    }
    const auto busy = static_cast<int>(waiters_.size()) - idleWaiters_ + static_cast<int>(awaited_.size());
    if (busy >= MAX_PENDING) {
        return "Server busy: too many requests awaiting a reply";
    }
    awaited_.push_back(Awaited{std::move(identity), correlationId, std::move(result)});
    if (idleWaiters_ > static_cast<int>(awaited_.size()) - 1) {
        work_.notify_one();
    } else {
        waiters_.emplace_back([this] { Loop(); });
    }
    return std::nullopt;
}

void ReplyWaiterPool::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    // Only the owner stops the pool, and the pool grows only under Await,
    // which is refused from here on.
    for (auto& waiter : waiters_) {
        if (waiter.joinable()) {
            waiter.join();
        }
    }
}

void ReplyWaiterPool::Loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        ++idleWaiters_;
        work_.wait(lock, [this] { return stopping_ || !awaited_.empty(); });
        --idleWaiters_;
        // What was handed over before stopping is still seen to, if ready.
        if (awaited_.empty()) {
            return;
        }
        Awaited next = std::move(awaited_.front());
        awaited_.pop_front();
        lock.unlock();
        // A reply that never comes must not hold up the stop: the flag is
        // looked at between bounded waits.
        bool ready = false;
        while (!ready) {
            ready = next.result.WaitFor(std::chrono::milliseconds(100));
            if (!ready) {
                std::lock_guard stopLock(mutex_);
                if (stopping_) {
                    break;
                }
            }
        }
        if (ready) {
            deliver_(next.identity, next.correlationId, next.result.Get());
        }
        lock.lock();
    }
}

}  // namespace orv::bex::rr
