#pragma once

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace kop {

// Untyped request client of one "yod.rr://host:port/" endpoint: a request is
// a message type name and its serialised payload. Every request sent gets
// exactly one callback, posted to the event loop: the reply (code 0), or a
// code of GetErrorCategory() when none came in time (Timeout) or the server
// answered with an error (ErrorReply, logged, with the server's text as the
// data). An envelope that is neither a reply nor an error answers nothing.
// No callback runs after the requestor is destroyed.
class MsgRequestorRaw {
public:
    using Callback = std::function<void(const std::error_code& error, const std::string& replyType,
                                        const void* data, std::size_t size)>;

    // Throws when the endpoint is malformed. The identity names this client
    // to the server; empty lets the transport choose.
    MsgRequestorRaw(const std::string& endpoint, const std::string& identity, boost::asio::io_context& io,
                    Callback callback);
    ~MsgRequestorRaw();
    MsgRequestorRaw(const MsgRequestorRaw&) = delete;
    MsgRequestorRaw& operator=(const MsgRequestorRaw&) = delete;

    // Queues a request; the result identifies it, 0 when nothing was sent.
    std::size_t Send(const std::string& type, const std::string& payload, long timeoutMs);

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace kop
