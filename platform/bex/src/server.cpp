#include "bex/rr/server.hpp"

#include "bex/rr/address.hpp"
#include "bex/rr/interfaceRegistry.hpp"
#include "interrupted.hpp"
#include "koprt/frameworkLogger.hpp"
#include "koprt/helper.hpp"
#include "proto/yod.pb.h"
#include "replyWaiterPool.hpp"

#include <log4cplus/loggingmacros.h>
#include <pthread.h>
#include <zmq.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace orv::bex::rr {

namespace {

using yod::Envelope;

// Far above any command's arguments; a peer sending more is disconnected by
// ZeroMQ before the frame is buffered, so it cannot exhaust memory.
constexpr std::int64_t MAX_REQUEST_BYTES = 16 * 1024 * 1024;

using Clock = std::chrono::steady_clock;

// How long a reply sent just before the server closes is left to be read.
constexpr std::chrono::milliseconds CLOSE_GRACE{100};

// How long a closing server goes on refusing requests that keep coming: the
// stop stays prompt whatever its clients do.
constexpr std::chrono::milliseconds CLOSING_LIMIT{500};

std::string Serialise(const Envelope& envelope) {
    std::string bytes;
    envelope.SerializeToString(&bytes);
    return bytes;
}

Envelope MakeReply(std::uint64_t correlationId, const Reply& reply) {
    Envelope envelope;
    envelope.set_correlation_id(correlationId);
    if (reply.error) {
        envelope.set_kind(Envelope::ERROR);
        // A text field must be valid UTF-8, or the client cannot read the
        // reply; descriptions often quote bytes read from a file.
        envelope.set_error(kop::Helper::Printable(reply.data));
    } else {
        envelope.set_kind(Envelope::REPLY);
        envelope.set_operation(reply.type);
        envelope.set_payload(reply.data);
    }
    return envelope;
}

}  // namespace

struct Server::Core {
    explicit Core(const Uri& address) : uri(address) {}

    Uri uri;
    unsigned short port = 0;
    zmq::context_t context{1};
    zmq::socket_t router{context, zmq::socket_type::router};
    zmq::socket_t wake_rx{context, zmq::socket_type::pull};
    std::thread thread;
    std::atomic<bool> stop_io{false};
    // Set once the pool has delivered all it will: see Close.
    std::atomic<bool> waiters_stopped{false};
    // When the last reply went out (steady clock, ns): see Close.
    std::atomic<std::int64_t> last_reply_ns{0};

    std::shared_mutex services_mutex;
    std::map<std::string, std::shared_ptr<const Handler>> services;

    // Replies finished off the server thread, sent by it on the next wake.
    std::mutex outbox_mutex;
    zmq::socket_t wake_tx{context, zmq::socket_type::push};
    std::vector<std::pair<std::string, std::string>> outbox;

    ReplyWaiterPool waiters{[this](const std::string& identity, std::uint64_t correlationId, const Reply& reply) {
        Post(identity, MakeReply(correlationId, reply));
    }};

    void Wake() {
        // Called with outboxMutex held: the push socket is shared by threads.
        SendWake(wake_tx);
    }

    void Post(std::string identity, const Envelope& envelope) {
        std::lock_guard lock(outbox_mutex);
        outbox.emplace_back(std::move(identity), Serialise(envelope));
        Wake();
    }

    void Send(const std::string& identity, const Envelope& envelope) { SendBytes(identity, Serialise(envelope)); }

    void SendBytes(const std::string& identity, const std::string& bytes) {
        // A client that went away makes the router drop the reply, which is
        // what we want: nobody is waiting for it.
        SendNow(router, zmq::buffer(identity), zmq::send_flags::sndmore);
        SendNow(router, zmq::buffer(bytes));
        last_reply_ns.store(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
    }

    Clock::time_point LastReply() const {
        return Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(last_reply_ns.load())));
    }

    void SendOutbox(std::vector<std::pair<std::string, std::string>>& ready) {
        {
            std::lock_guard lock(outbox_mutex);
            ready.swap(outbox);
        }
        for (const auto& [identity, bytes] : ready) {
            SendBytes(identity, bytes);
        }
        ready.clear();
    }

    std::shared_ptr<const Handler> FindService(const std::string& name) {
        std::shared_lock lock(services_mutex);
        const auto it = services.find(name);
        return it == services.end() ? nullptr : it->second;
    }

    bool Receive(std::string& identity, zmq::message_t& data);
    std::optional<Envelope> Parse(const std::string& identity, const zmq::message_t& data);
    void Handle(const std::string& identity, const zmq::message_t& data);
    void Loop();
    void Close();
};

// Takes the next request off the router: false when none is there.
bool Server::Core::Receive(std::string& identity, zmq::message_t& data) {
    zmq::message_t from;
    while (ReceiveNow(router, from)) {
        if (!from.more() || !ReceiveNow(router, data)) {
            continue;
        }
        // Extra frames are not part of our protocol: drain them, and only
        // them (ZeroMQ delivers a message's frames together).
        for (bool more = data.more(); more;) {
            zmq::message_t extra;
            if (!ReceiveNow(router, extra)) {
                break;
            }
            more = extra.more();
        }
        identity = from.to_string();
        return true;
    }
    return false;
}

// The request a message holds; a malformed one is answered here.
std::optional<Envelope> Server::Core::Parse(const std::string& identity, const zmq::message_t& data) {
    Envelope request;
    if (!request.ParseFromArray(data.data(), static_cast<int>(data.size())) || request.kind() != Envelope::REQUEST) {
        LOG4CPLUS_WARN(kop::GetLogger(), "Request/reply server " << uri.string() << ": malformed request dropped.");
        Send(identity, MakeReply(request.correlation_id(), Reply::Error("Malformed request envelope")));
        return std::nullopt;
    }
    return request;
}

void Server::Core::Handle(const std::string& identity, const zmq::message_t& data) {
    const auto parsed = Parse(identity, data);
    if (!parsed) {
        return;
    }
    const Envelope& request = *parsed;
    const auto handler = FindService(request.service());
    if (!handler) {
        Send(identity, MakeReply(request.correlation_id(),
                                 Reply::Error("Unknown service <" + kop::Helper::Excerpt(request.service()) + ">")));
        return;
    }
    try {
        PendingReply result = (*handler)(request.operation(), request.payload());
        if (result.IsReady()) {
            Send(identity, MakeReply(request.correlation_id(), result.Get()));
        } else {
            if (const auto refused = waiters.Await(identity, request.correlation_id(), std::move(result))) {
                Send(identity, MakeReply(request.correlation_id(), Reply::Error(*refused)));
            }
        }
    } catch (...) {
        Send(identity, MakeReply(request.correlation_id(), Reply::Error(DescribeException(std::current_exception()))));
    }
}


void Server::Core::Loop() {
    pthread_setname_np(pthread_self(), "RrServer");
    zmq::pollitem_t items[] = {{router.handle(), 0, ZMQ_POLLIN, 0}, {wake_rx.handle(), 0, ZMQ_POLLIN, 0}};
    std::vector<std::pair<std::string, std::string>> ready;
    while (!stop_io.load()) {
        try {
            PollInterruptible(items, 2, std::chrono::milliseconds(-1));
            if ((items[1].revents & ZMQ_POLLIN) != 0) {
                zmq::message_t ignored;
                while (ReceiveNow(wake_rx, ignored)) {
                }
                SendOutbox(ready);
            }
            // Bounded batch so that finished replies are not starved by a flood.
            for (int i = 0; i < 256 && (items[0].revents & ZMQ_POLLIN) != 0 && !stop_io.load(); ++i) {
                std::string identity;
                zmq::message_t data;
                if (!Receive(identity, data)) {
                    break;
                }
                Handle(identity, data);
            }
        } catch (const zmq::error_t& e) {
            if (e.num() == ETERM) {
                return;
            }
            LOG4CPLUS_ERROR(kop::GetLogger(), "Request/reply server " << uri.string() << ": " << e.what());
        }
    }
    Close();
}

// From the stop on no service is called: the application behind it may be
// going away. Every request still queued, or that comes while the last
// replies are left to be read, is refused with SHUTTING_DOWN, rather than
// left to its client's time-out; replies the pool delivers as it stops still
// go out (the answer to Exit, say). A ZeroMQ client set to "immediate" drops
// a reply that reached it but that it has not read yet when the connection
// closes under it, so the server closes once no reply has gone out for
// CLOSE_GRACE.
void Server::Core::Close() {
    zmq::pollitem_t items[] = {{router.handle(), 0, ZMQ_POLLIN, 0}, {wake_rx.handle(), 0, ZMQ_POLLIN, 0}};
    std::vector<std::pair<std::string, std::string>> ready;
    std::optional<Clock::time_point> limit;
    while (true) {
        try {
            // Wakes are taken before the flag is read, so that the one sent
            // after it is set is either seen here with the flag, or ends the
            // wait below; once the flag reads set, every reply the pool
            // delivered is in the outbox.
            zmq::message_t ignored;
            while (ReceiveNow(wake_rx, ignored)) {
            }
            const bool stopped = waiters_stopped.load();
            SendOutbox(ready);
            const auto now = Clock::now();
            if (stopped && !limit) {
                limit = now + CLOSING_LIMIT;
            }
            // Until the pool has stopped, its wake ends the wait.
            const auto end = stopped ? std::min(*limit, LastReply() + CLOSE_GRACE) : Clock::time_point::max();
            const auto wait = stopped ? std::max(std::chrono::milliseconds(0),
                                                 std::chrono::ceil<std::chrono::milliseconds>(end - now))
                                      : std::chrono::milliseconds(-1);
            PollInterruptible(items, 2, wait);
            bool refused = false;
            for (int i = 0; i < 256 && (items[0].revents & ZMQ_POLLIN) != 0; ++i) {
                std::string identity;
                zmq::message_t data;
                if (!Receive(identity, data)) {
                    break;
                }
                if (const auto request = Parse(identity, data)) {
                    Send(identity, MakeReply(request->correlation_id(), Reply::Error(SHUTTING_DOWN)));
                }
                refused = true;
            }
            if (stopped && (Clock::now() >= *limit || (!refused && Clock::now() >= end))) {
                return;
            }
        } catch (const zmq::error_t& e) {
            if (e.num() != ETERM) {
                LOG4CPLUS_ERROR(kop::GetLogger(), "Request/reply server " << uri.string() << ": " << e.what());
            }
            return;
        }
    }
}

Server::Server(const Uri& uri) : m_core(std::make_shared<Core>(uri)) {
    auto& core = *m_core;
    const std::string host = HostOf(uri);
    const unsigned short wanted = PortOf(uri);
    const std::string endpoint = "tcp://" + host + ":" + (wanted == 0 ? std::string("*") : std::to_string(wanted));
    const std::string wake = "inproc://wake-" + std::to_string(reinterpret_cast<std::uintptr_t>(&core));
    try {
        // Long enough for the last replies to leave when the server closes.
        core.router.set(zmq::sockopt::linger, 500);
        // A reply to a client that left must not block the server.
        core.router.set(zmq::sockopt::router_mandatory, 0);
        core.router.set(zmq::sockopt::maxmsgsize, MAX_REQUEST_BYTES);
        core.router.bind(endpoint);
        core.wake_rx.bind(wake);
        core.wake_tx.connect(wake);
        const std::string last = core.router.get(zmq::sockopt::last_endpoint);
        core.port = static_cast<unsigned short>(std::stoi(last.substr(last.rfind(':') + 1)));
    } catch (const zmq::error_t& e) {
        throw BexException("Cannot serve requests at <" + uri.string() + ">: " + e.what());
    }
    core.thread = std::thread([&core] { core.Loop(); });
    LOG4CPLUS_DEBUG(kop::GetLogger(), "Request/reply server listening at tcp://" << host << ":" << core.port);
}

Server::~Server() {
    auto& core = *m_core;
    const auto wake = [&core] {
        std::lock_guard lock(core.outbox_mutex);
        core.Wake();
    };
    // No service is called from here on; the server's thread refuses what
    // comes while the pool delivers the replies given and refuses the others.
    core.stop_io.store(true);
    wake();
    // New waits are refused from here on, so the pool no longer grows.
    core.waiters.Stop();
    core.waiters_stopped.store(true);
    wake();
    core.thread.join();
}

void Server::RegisterService(const std::string& name, Handler handler) {
    std::unique_lock lock(m_core->services_mutex);
    m_core->services[name] = std::make_shared<const Handler>(std::move(handler));
}

void Server::RegisterEntity(const std::string& name, const std::shared_ptr<RrEntity>& entity,
                            const std::string& typeName, const std::string& libName) {
    const auto factory = InterfaceRegistry::Find(typeName);
    if (!factory) {
        throw BexException("No dispatcher for interface <" + typeName + "> of library <" + libName + ">");
    }
    RegisterService(name, factory(entity));
}

void Server::UnregisterService(const std::string& name) {
    std::unique_lock lock(m_core->services_mutex);
    m_core->services.erase(name);
}

unsigned short Server::GetPort() const { return m_core->port; }

const Uri& Server::GetUri() const { return m_core->uri; }

}  // namespace orv::bex::rr
