#pragma once

#include <zmq.hpp>

#include <cerrno>
#include <chrono>
#include <cstddef>

namespace orv::bex::rr {

// A signal can interrupt even a call that does not wait (ZeroMQ first handles
// its own commands); it does so before the frame is taken or queued, so the
// call is simply made again.
template <class Call>
auto RetryInterrupted(Call call) {
    for (;;) {
        try {
            return call();
        } catch (const zmq::error_t& e) {
            if (e.num() != EINTR) throw;
        }
    }
}

// The next frame if one is there, without waiting.
inline zmq::recv_result_t ReceiveNow(zmq::socket_t& socket, zmq::message_t& frame) {
    return RetryInterrupted([&] { return socket.recv(frame, zmq::recv_flags::dontwait); });
}

// Queues a frame without waiting; empty when the queue is full.
inline zmq::send_result_t SendNow(zmq::socket_t& socket, zmq::const_buffer frame,
                                  zmq::send_flags flags = zmq::send_flags::none) {
    return RetryInterrupted([&] { return socket.send(frame, flags | zmq::send_flags::dontwait); });
}

// Sends the empty message that wakes a socket's thread; false when its queue
// is full (a wake is pending anyway).
inline bool SendWake(zmq::socket_t& socket) { return SendNow(socket, zmq::const_buffer("", 0)).has_value(); }

// zmq::poll, except that a signal ends the wait with nothing ready: the caller
// looks at its state (a stop, a deadline) before it waits again, as after a
// time-out, so that a stream of signals cannot postpone a deadline.
inline int PollInterruptible(zmq::pollitem_t* items, std::size_t count, std::chrono::milliseconds timeout) {
    try {
        return zmq::poll(items, count, timeout);
    } catch (const zmq::error_t& e) {
        if (e.num() != EINTR) throw;
    }
    // An interrupted poll leaves the events of the one before.
    for (std::size_t i = 0; i < count; ++i) {
        items[i].revents = 0;
    }
    return 0;
}

}  // namespace orv::bex::rr
