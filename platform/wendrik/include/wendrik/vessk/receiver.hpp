#pragma once

#include "wendrik/udpRxSocket.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <system_error>

namespace wendrik::vessk {

struct ReceiverConfig {
    std::size_t max_packet_size = 1500;  // longer packets are cut to this
};

// One received datagram, valid until it is released.
struct Packet {
    const std::byte* data = nullptr;
    std::size_t size = 0;
};

class Receiver;

// Hands the packet's buffer back to its receiver.
struct PacketDeleter {
    Receiver* receiver = nullptr;
    void operator()(Packet* packet) const;
};
using PacketPtr = std::unique_ptr<Packet, PacketDeleter>;

struct ReceiveResult {
    std::error_code error;  // non-zero: the socket failed
    PacketPtr packet;       // null: nothing arrived within the time-out
};

// Packet receiver on a socket. Its one buffer is taken from the memory
// resource when it is built, so receiving allocates nothing; a packet must be
// released before the next one is received.
class Receiver {
public:
    Receiver(const ReceiverConfig& config, UdpRxSocket& socket, std::pmr::memory_resource* memory);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Waits up to `timeout` for one datagram. A wait interrupted by a signal
    // gives no packet and no error.
    ReceiveResult ReceivePacket(std::chrono::nanoseconds timeout);

private:
    friend struct PacketDeleter;

    UdpRxSocket& m_socket;
    std::pmr::memory_resource* m_memory;
    std::size_t m_capacity;
    std::byte* m_buffer;
    Packet m_packet;
    bool m_packet_out = false;
};

}  // namespace wendrik::vessk
