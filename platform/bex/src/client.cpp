#include "bex/rr/client.hpp"

#include "bex/rr/address.hpp"
#include "proto/yod.pb.h"

#include <zmq.hpp>

#include <atomic>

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
        // Queue nothing for a server that is not there: the send then times
        // out, which tells "not running" apart from "not answering".
        socket.set(zmq::sockopt::immediate, 1);
        socket.set(zmq::sockopt::sndtimeo, static_cast<int>(qos.connect_timeout.count()));
        socket.connect(endpoint);
    }

    Uri uri;
    qos::QoS qos;
    std::string endpoint;
    zmq::context_t context{1};
    zmq::socket_t socket;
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
    if (!socket.send(zmq::buffer(bytes), zmq::send_flags::none)) {
        throw TimeoutException("Cannot reach <" + m_impl->uri.string() + ">: no server accepted the connection within " +
                               std::to_string(m_impl->qos.connect_timeout.count()) + " ms");
    }
    const auto deadline = std::chrono::steady_clock::now() + m_impl->qos.reply_timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
        if (left.count() <= 0 || zmq::poll(&item, 1, left) == 0) {
            // The socket may still receive the late reply: start afresh so it
            // cannot be taken for the answer to a later request.
            m_impl->Connect();
            throw TimeoutException("No reply from <" + m_impl->uri.string() + "> to " + service + "." + operation +
                                   " within " + std::to_string(m_impl->qos.reply_timeout.count()) + " ms");
        }
        zmq::message_t message;
        if (!socket.recv(message, zmq::recv_flags::dontwait)) {
            continue;
        }
        yod::Envelope reply;
        if (!reply.ParseFromArray(message.data(), static_cast<int>(message.size())) || reply.correlation_id() != id) {
            continue;
        }
        if (reply.kind() == yod::Envelope::ERROR) {
            return Reply::Error(reply.error());
        }
        return Reply::Value(reply.payload(), reply.operation());
    }
}

}  // namespace orv::bex::rr
