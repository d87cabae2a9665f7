/*
 * Receives one UDP datagram at a time into a single preallocated buffer. ReceivePacket waits with
 * ppoll, reads without blocking, and lends the buffer out as a Packet. The Packet's deleter only
 * clears the busy flag, so a second receive while a packet is still held fails with
 * device_or_resource_busy.
 */
#include "wendrik/vessk/receiver.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace wendrik::vessk {

void PacketDeleter::operator()(Packet*) const {
    if (receiver != nullptr) receiver->m_packet_out = false;
}

// The capacity is at least one byte, so a max_packet_size of zero still gets a buffer; recv cuts
// longer datagrams to the capacity.
Receiver::Receiver(const ReceiverConfig& config, UdpRxSocket& socket, std::pmr::memory_resource* memory)
    : m_socket(socket),
      m_memory(memory != nullptr ? memory : std::pmr::get_default_resource()),
      m_capacity(std::max<std::size_t>(config.max_packet_size, 1)),
      m_buffer(static_cast<std::byte*>(m_memory->allocate(m_capacity))) {}

Receiver::~Receiver() { m_memory->deallocate(m_buffer, m_capacity); }

ReceiveResult Receiver::ReceivePacket(std::chrono::nanoseconds timeout) {
    ReceiveResult result;
    if (m_packet_out) {
        result.error = std::make_error_code(std::errc::device_or_resource_busy);
        return result;
    }
    pollfd pfd{m_socket.Fd(), POLLIN, 0};
    // A negative timeout becomes zero, so ppoll returns at once. For example, 1500000000 ns splits
    // into 1 s and 500000000 ns.
    const auto ns = std::max<std::chrono::nanoseconds::rep>(timeout.count(), 0);
    const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const int ready = ppoll(&pfd, 1, &wait, nullptr);
    if (ready < 0) {
        if (errno != EINTR) result.error = std::error_code(errno, std::generic_category());
        return result;
    }
    if (ready == 0) return result;
    const ssize_t n = recv(m_socket.Fd(), m_buffer, m_capacity, MSG_DONTWAIT);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            result.error = std::error_code(errno, std::generic_category());
        }
        return result;
    }
    m_packet.data = m_buffer;
    m_packet.size = static_cast<std::size_t>(n);
    m_packet_out = true;
    result.packet = PacketPtr(&m_packet, PacketDeleter{this});
    return result;
}

}  // namespace wendrik::vessk
