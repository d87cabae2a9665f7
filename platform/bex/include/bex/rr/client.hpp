#pragma once

#include "bex/rr/qos.hpp"
#include "bex/bexException.hpp"
#include "bex/rr/reply.hpp"
#include "bex/uri.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace orv::bex::rr {

// Synchronous request/reply client of one server. Not shared between
// threads: each thread makes its own.
class Client {
public:
    // Connects lazily; throws BexException when the address has no host or port.
    explicit Client(const Uri& uri, const qos::QoS& qos = qos::QoS::DEFAULT);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends one request and waits for its reply; an error reply is returned
    // as such. Throws TimeoutException when the server cannot be reached or
    // does not answer in time, and BexException at once when the connection
    // that carried the request drops before the reply or the answer is no
    // reply envelope; a reply to an earlier, abandoned request is recognised
    // by its correlation id and dropped.
    Reply Call(const std::string& service, const std::string& operation, const std::string& payload);

    const Uri& GetUri() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orv::bex::rr
