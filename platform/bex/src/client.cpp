#include "bex/rr/client.hpp"

#include "bex/rr/address.hpp"
#include "proto/yod.pb.h"

#include <zmq.hpp>

#include <zmq.h>

#include <atomic>
#include <cstring>

namespace orv::bex::rr {

namespace {

// Process-wide so that correlation ids never repeat between clients either.
std::uint64_t NextCorrelationId() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

}  // namespace

struct Client::Impl {
    Impl(const Uri& address, const qos::QoS& limits) : uri(address), qos(limits), endpoint(ZmqEndpoint(address)) {}

    void Connect() {
        socket = zmq::socket_t(context, zmq::socket_type::dealer);
        socket.set(zmq::sockopt::linger, 0);
        // Not "immediate": that would drop a reply read together with the
        // close of its connection. Whether a server is there is known from
        // the monitor instead, before the request is queued.
        socket.set(zmq::sockopt::sndtimeo, static_cast<int>(qos.connect_timeout.count()));
        // A reply only comes back on the connection that carried the request:
        // once that connection drops, waiting any longer is pointless.
        const std::string address = "inproc://client-monitor-" + std::to_string(++monitors);
        if (zmq_socket_monitor(socket.handle(), address.c_str(),
                               ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_DISCONNECTED) != 0) {
            throw zmq::error_t();
        }
        monitor = zmq::socket_t(context, zmq::socket_type::pair);
        monitor.set(zmq::sockopt::linger, 0);
        monitor.connect(address);
        connected = false;
        socket.connect(endpoint);
    }

    // Takes the events waiting on the monitor into `connected`; true when one
    // of them is a dropped connection.
    bool TakeEvents() {
        bool dropped = false;
        zmq::message_t event;
        while (monitor.recv(event, zmq::recv_flags::dontwait)) {
            std::uint16_t id = 0;
            if (event.size() >= sizeof id) {
                std::memcpy(&id, event.data(), sizeof id);
            }
            if (id == ZMQ_EVENT_HANDSHAKE_SUCCEEDED) {
                connected = true;
            } else if (id == ZMQ_EVENT_DISCONNECTED) {
                connected = false;
                dropped = true;
            }
            // The event's second frame, the endpoint.
            while (event.more() && monitor.recv(event, zmq::recv_flags::dontwait)) {
            }
        }
        return dropped;
    }

    // Waits up to the connect time-out for a server to take the connection.
    bool AwaitConnection() {
        const auto deadline = std::chrono::steady_clock::now() + qos.connect_timeout;
        TakeEvents();
        while (!connected) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            zmq::pollitem_t item{monitor.handle(), 0, ZMQ_POLLIN, 0};
            if (left.count() <= 0 || zmq::poll(&item, 1, left) == 0) {
                return false;
            }
            TakeEvents();
        }
        return true;
    }

    Uri uri;
    qos::QoS qos;
    std::string endpoint;
    zmq::context_t context{1};
    zmq::socket_t socket;
    zmq::socket_t monitor;
    unsigned monitors = 0;
    bool connected = false;
};

Client::Client(const Uri& uri, const qos::QoS& qos) : m_impl(std::make_unique<Impl>(uri, qos)) { m_impl->Connect(); }

Client::~Client() = default;

const Uri& Client::GetUri() const { return m_impl->uri; }

Reply Client::Call(const std::string& service, const std::string& operation, const std::string& payload) {
    yod::Envelope request;
    request.set_kind(yod::Envelope::REQUEST);
    request.set_service(service);
    request.set_operation(operation);
    request.set_payload(payload);
    const std::uint64_t id = NextCorrelationId();
    request.set_correlation_id(id);
    std::string bytes;
    request.SerializeToString(&bytes);

    auto& socket = m_impl->socket;
    if (!m_impl->AwaitConnection() || !socket.send(zmq::buffer(bytes), zmq::send_flags::none)) {
        throw TimeoutException("Cannot reach <" + m_impl->uri.string() + ">: no server accepted the connection within " +
                               std::to_string(m_impl->qos.connect_timeout.count()) + " ms");
    }
    const auto deadline = std::chrono::steady_clock::now() + m_impl->qos.reply_timeout;
    bool dropped = false;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        zmq::pollitem_t items[] = {{socket.handle(), 0, ZMQ_POLLIN, 0}, {m_impl->monitor.handle(), 0, ZMQ_POLLIN, 0}};
        if (dropped) {
            // Whatever the server sent before the drop is read before the
            // drop is reported, so a reply that made it is not lost.
            if (zmq::poll(items, 1, std::chrono::milliseconds(0)) == 0) {
                // Nothing the lost request left queued may reach a later server.
                m_impl->Connect();
                throw BexException("Lost the connection to <" + m_impl->uri.string() + "> before the reply to " +
                                   service + "." + operation);
            }
        } else if (left.count() <= 0 || zmq::poll(items, 2, left) == 0) {
            // The socket may still receive the late reply: start afresh so it
            // cannot be taken for the answer to a later request.
            m_impl->Connect();
            throw TimeoutException("No reply from <" + m_impl->uri.string() + "> to " + service + "." + operation +
                                   " within " + std::to_string(m_impl->qos.reply_timeout.count()) + " ms");
        }
        if ((items[1].revents & ZMQ_POLLIN) != 0) {
            dropped = m_impl->TakeEvents();
        }
        zmq::message_t message;
        if (!socket.recv(message, zmq::recv_flags::dontwait)) {
            continue;
        }
        yod::Envelope reply;
        if (!reply.ParseFromArray(message.data(), static_cast<int>(message.size())) ||
            (reply.kind() != yod::Envelope::REPLY && reply.kind() != yod::Envelope::ERROR)) {
            // What answers there is no server of ours: no reply will come.
            m_impl->Connect();
            throw BexException("Unreadable reply from <" + m_impl->uri.string() + "> to " + service + "." + operation +
                               ": " + std::to_string(message.size()) + " bytes that are no reply envelope");
        }
        // A late reply to an earlier request, abandoned on its time-out.
        if (reply.correlation_id() != id) {
            continue;
        }
        if (reply.kind() == yod::Envelope::ERROR) {
            return Reply::Error(reply.error());
        }
        return Reply::Value(reply.payload(), reply.operation());
    }
}

}  // namespace orv::bex::rr
