/*
 * A ZeroMQ dealer client sends request envelopes to one endpoint and hands each reply, error reply
 * or time-out to a callback on a Boost.Asio io_context. Send runs on any caller's thread: it
 * serialises a request under the mutex, queues it with its id and time-out, and pushes a wake
 * message over an inproc push/pull pair. A background thread polls the dealer and the wake socket.
 * It moves queued requests into a map of deadlines before sending them, matches replies by
 * correlation id, and fires time-outs. Results are posted to the io_context and dropped there once
 * the destructor has cleared the shared alive flag.
 */
#include "bex/msgRequestorRaw.hpp"

#include "bex/rr/address.hpp"
#include "bex/errorCategory.hpp"
#include "interrupted.hpp"
#include "koprt/frameworkLogger.hpp"
#include "koprt/helper.hpp"
#include "proto/yod.pb.h"

#include <boost/asio/post.hpp>
#include <log4cplus/loggingmacros.h>
#include <pthread.h>
#include <zmq.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kop {

namespace {

using Clock = std::chrono::steady_clock;
using orv::bex::yod::Envelope;

}  // namespace

// State shared by the owning object and the background thread: the fields under mutex are touched
// by Send and the destructor, while dealer, wake_rx and the pending map are used only by the
// thread once it runs.
struct MsgRequestorRaw::Impl {
    Impl(const std::string& address, boost::asio::io_context& context, Callback cb)
        : endpoint(address), io(context), callback(std::move(cb)) {}

    std::string endpoint;
    boost::asio::io_context& io;
    Callback callback;
    // Cleared by the destructor on the event loop; posted callbacks test it there.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    zmq::context_t context{1};
    zmq::socket_t dealer{context, zmq::socket_type::dealer};
    zmq::socket_t wake_rx{context, zmq::socket_type::pull};
    std::thread thread;
    std::atomic<bool> stop{false};

    // Requests handed over by Send, taken by the thread.
    std::mutex mutex;
    zmq::socket_t wake_tx{context, zmq::socket_type::push};
    // Parallel to outgoing_ids: entry i of each belongs to the same request, and both are pushed,
    // popped and swapped together.
    std::vector<std::pair<std::string, long>> outgoing;  // serialised envelope, time-out
    std::vector<std::uint64_t> outgoing_ids;
    // Counts up from 1, so 0 is left for Send to signal a refused request.
    std::uint64_t next_id = 1;

    void Deliver(std::error_code error, std::string type, std::string data) {
        // The handler holds its own copies of the callback and the alive pointer, not the Impl;
        // the pointer given to the callback points into the handler's copy of data and is valid
        // only during the call.
        boost::asio::post(io, [alive = alive, cb = callback, error, type = std::move(type), data = std::move(data)] {
            if (alive->load()) {
                cb(error, type, data.data(), data.size());
            }
        });
    }

    void Loop();
};

void MsgRequestorRaw::Impl::Loop() {
    pthread_setname_np(pthread_self(), "RrRequestor");
    std::map<std::uint64_t, Clock::time_point> pending;
    zmq::pollitem_t items[] = {{dealer.handle(), 0, ZMQ_POLLIN, 0}, {wake_rx.handle(), 0, ZMQ_POLLIN, 0}};
    while (!stop.load()) {
        // -1 blocks until a socket is ready; with requests pending, the poll waits for the
        // earliest deadline, rounded up to whole milliseconds so it does not wake just before it,
        // e.g. 2.3 ms left gives 3 ms, and a deadline already past gives 0.
        auto wait = std::chrono::milliseconds(-1);
        if (!pending.empty()) {
            Clock::time_point next = Clock::time_point::max();
            for (const auto& [id, deadline] : pending) {
                next = std::min(next, deadline);
            }
            wait = std::max(std::chrono::milliseconds(0),
                            std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()));
        }
        try {
            orv::bex::rr::PollInterruptible(items, 2, wait);
            if ((items[1].revents & ZMQ_POLLIN) != 0) {
                zmq::message_t ignored;
                // Several Sends may each have pushed a wake; all are drained, since one swap below
                // takes every request they queued.
                while (orv::bex::rr::ReceiveNow(wake_rx, ignored)) {
                }
                std::vector<std::pair<std::string, long>> requests;
                std::vector<std::uint64_t> ids;
                {
                    std::lock_guard lock(mutex);
                    // The whole queue is taken under the lock and left empty, so the sends below
                    // run without holding it.
                    requests.swap(outgoing);
                    ids.swap(outgoing_ids);
                }
                // Awaited before they are sent: a send that fails leaves its
                // request, and those after it, to their time-outs.
                const auto taken = Clock::now();
                for (std::size_t i = 0; i < requests.size(); ++i) {
                    // The deadline counts from when the thread took the request, e.g. a 500 ms
                    // time-out taken at t expires at t + 500 ms; a time-out of 0 is already
                    // reached by the sweep at the end of this pass.
                    pending[ids[i]] = taken + std::chrono::milliseconds(requests[i].second);
                }
                for (const auto& request : requests) {
                    // Queued by ZeroMQ until the server is there; the time-out
                    // covers the wait for it too.
                    orv::bex::rr::SendNow(dealer, zmq::buffer(request.first));
                }
            }
            // Reads every reply that is waiting; ReceiveNow returning false ends the batch.
            while ((items[0].revents & ZMQ_POLLIN) != 0) {
                zmq::message_t message;
                if (!orv::bex::rr::ReceiveNow(dealer, message)) {
                    break;
                }
                Envelope reply;
                if (!reply.ParseFromArray(message.data(), static_cast<int>(message.size()))) {
                    LOG4CPLUS_WARN(kop::GetLogger(), "Malformed reply from " << endpoint << " dropped.");
                    continue;
                }
                // Only a reply or an error answers a request.
                if (reply.kind() != Envelope::REPLY && reply.kind() != Envelope::ERROR) {
                    LOG4CPLUS_WARN(kop::GetLogger(), "Envelope of kind " << static_cast<int>(reply.kind()) << " from "
                                                                         << endpoint << " is no reply: dropped.");
                    continue;
                }
                // A reply after its time-out was answered already: dropped.
                if (pending.erase(reply.correlation_id()) == 0) {
                    continue;
                }
                if (reply.kind() == Envelope::ERROR) {
                    LOG4CPLUS_ERROR(kop::GetLogger(),
                                    "Error reply from " << endpoint << ": " << kop::Helper::Excerpt(reply.error()));
                    // An error reply reaches the callback with an empty type and the error text as
                    // its data.
                    Deliver(MakeErrorCode(RequestError::ERROR_REPLY), {}, reply.error());
                } else {
                    Deliver({}, reply.operation(), reply.payload());
                }
            }
        } catch (const zmq::error_t& e) {
            // ETERM means the context is being terminated: the thread ends without the time-out
            // sweep. Any other ZeroMQ error is logged and the loop goes on.
            if (e.num() == ETERM) {
                return;
            }
            LOG4CPLUS_ERROR(kop::GetLogger(), "Request client of " << endpoint << ": " << e.what());
        }
        const auto now = Clock::now();
        // Runs on every pass, also after a logged error; each expired request gets TIMEOUT with
        // empty type and data and leaves the map, so a later reply to it is dropped.
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->second <= now) {
                Deliver(MakeErrorCode(RequestError::TIMEOUT), {}, {});
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
}

MsgRequestorRaw::MsgRequestorRaw(const std::string& endpoint, const std::string& identity,
                                 boost::asio::io_context& io, Callback callback)
    : m_impl(std::make_shared<Impl>(endpoint, io, std::move(callback))) {
    auto& impl = *m_impl;
    const std::string target = orv::bex::rr::ZmqEndpoint(orv::bex::Uri(endpoint));
    // Linger 0 discards unsent requests when the socket closes instead of holding up the shutdown.
    impl.dealer.set(zmq::sockopt::linger, 0);
    if (!identity.empty()) {
        // Without an identity the routing id is left to ZeroMQ.
        impl.dealer.set(zmq::sockopt::routing_id, identity);
    }
    impl.dealer.connect(target);
    const std::string wake = "inproc://requestor-" + std::to_string(reinterpret_cast<std::uintptr_t>(&impl));
    impl.wake_rx.bind(wake);
    impl.wake_tx.connect(wake);
    // The thread holds a reference to the Impl, which m_impl keeps alive until the destructor has
    // joined the thread.
    impl.thread = std::thread([&impl] { impl.Loop(); });
}

MsgRequestorRaw::~MsgRequestorRaw() {
    // Clearing alive first makes callbacks already posted but not yet run skip the callback.
    m_impl->alive->store(false);
    // Stop is set before the wake, so the loop sees it as soon as the wake ends its poll.
    m_impl->stop.store(true);
    {
        // The lock is needed because Send uses wake_tx from other threads.
        std::lock_guard lock(m_impl->mutex);
        orv::bex::rr::SendWake(m_impl->wake_tx);
    }
    // Joined before the Impl and its sockets can be destroyed.
    m_impl->thread.join();
}

std::size_t MsgRequestorRaw::Send(const std::string& type, const std::string& payload, long timeoutMs) {
    // An empty type or a negative time-out is refused with 0, which no request id can be.
    if (type.empty() || timeoutMs < 0) {
        return 0;
    }
    std::lock_guard lock(m_impl->mutex);
    const std::uint64_t id = m_impl->next_id++;
    Envelope request;
    request.set_kind(Envelope::REQUEST);
    request.set_service(type);
    request.set_correlation_id(id);
    request.set_payload(payload);
    m_impl->outgoing.emplace_back(request.SerializeAsString(), timeoutMs);
    m_impl->outgoing_ids.push_back(id);
    // If the wake cannot be sent, the request is withdrawn and 0 returned; the lock held
    // throughout means the thread cannot have taken it meanwhile.
    if (!orv::bex::rr::SendWake(m_impl->wake_tx)) {
        m_impl->outgoing.pop_back();
        m_impl->outgoing_ids.pop_back();
        return 0;
    }
    return static_cast<std::size_t>(id);
}

}  // namespace kop
