#pragma once

#include "wendrik/ipv4.hpp"

#include <cstdint>
#include <memory_resource>

namespace wendrik {

struct UdpRxSocketConfig {
    std::uint16_t port = 0;    // 0: any free port (see LocalPort)
    Ipv4 address{"127.0.0.1"};  // a multicast group, or the local address to bind
    bool multicast = true;      // join `address` when it is a group
    Ipv4 if_address{"127.0.0.1"};  // interface that joins the group
};

// A bound UDP socket. A multicast address is joined on the interface address
// (and bound, so that only the group's packets arrive; other receivers of the
// group may bind the same port); any other address is bound as it is, and its
// port by this socket alone. Failures throw std::system_error naming the step.
class UdpRxSocket {
public:
    UdpRxSocket(const UdpRxSocketConfig& config, std::pmr::memory_resource* memory);
    ~UdpRxSocket();
    UdpRxSocket(const UdpRxSocket&) = delete;
    UdpRxSocket& operator=(const UdpRxSocket&) = delete;

    int Fd() const { return m_fd; }
    std::uint16_t LocalPort() const;

private:
    int m_fd = -1;
};

}  // namespace wendrik
