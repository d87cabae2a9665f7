#pragma once

#include <chrono>

namespace orv::bex::rr::qos {

// Time limits of a request/reply client.
struct QoS {
    // How long a client waits for a server to accept its connection.
    std::chrono::milliseconds connect_timeout;
    // How long a client waits for the reply once the request is out.
    std::chrono::milliseconds reply_timeout;

    static const QoS DEFAULT;
};

inline const QoS QoS::DEFAULT{std::chrono::milliseconds(2000), std::chrono::milliseconds(30000)};

}  // namespace orv::bex::rr::qos
