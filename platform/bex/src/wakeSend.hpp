#pragma once

#include <zmq.hpp>

#include <cerrno>

namespace orv::bex::rr {

// Sends the empty message that wakes a socket's thread; false when its queue
// is full (a wake is pending anyway). A signal can interrupt even a send that
// does not wait (ZeroMQ first handles its own commands): that one is sent
// again, so that no wake is lost and no destructor throws.
inline bool SendWake(zmq::socket_t& socket) {
    for (;;) {
        try {
            return socket.send(zmq::const_buffer("", 0), zmq::send_flags::dontwait).has_value();
        } catch (const zmq::error_t& e) {
            if (e.num() != EINTR) throw;
        }
    }
}

}  // namespace orv::bex::rr
