#pragma once

#include "bex/rr/reply.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::bex::rr {

// The error that answers a request a stopping server no longer serves.
inline constexpr char SHUTTING_DOWN[] = "Server is shutting down";

// Awaits replies that were not ready when their request was handled, so that
// a slow service never holds up the server's thread. The threads are a pool
// that grows with the number of replies awaited at the same time and is
// reused; finished replies go to the delivery function, on a pool thread.
class ReplyWaiterPool {
public:
    using Deliver = std::function<void(const std::string& identity, std::uint64_t correlationId, const Reply& reply)>;

    // Replies awaited at the same time; beyond this a request is answered
    // with an error instead of piling up threads.
    static constexpr int MAX_PENDING = 1024;

    explicit ReplyWaiterPool(Deliver deliver);
    ~ReplyWaiterPool();
    ReplyWaiterPool(const ReplyWaiterPool&) = delete;
    ReplyWaiterPool& operator=(const ReplyWaiterPool&) = delete;

    // Hands a reply over to be awaited; returns the description of the error
    // to answer instead when it is refused (stopping, or too many awaited).
    // Once stopping, a reply that is ready is delivered at once.
    std::optional<std::string> Await(std::string identity, std::uint64_t correlationId, PendingReply result);

    // Refuses new replies; of those handed over, delivers each that is ready
    // when the stop is seen and answers the others with SHUTTING_DOWN; ends
    // every thread.
    void Stop();

private:
    struct Awaited {
        std::string identity;
        std::uint64_t correlation_id;
        PendingReply result;
    };

    bool Stopping();
    void Loop();

    Deliver m_deliver;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::deque<Awaited> m_awaited;
    std::vector<std::thread> m_waiters;
    int m_idle_waiters = 0;
    bool m_stopping = false;
};

}  // namespace orv::bex::rr
