/*
 * Converts IPv4 addresses between dotted text and the network-order value that sockets take; any
 * text inet_pton refuses throws.
 */
#include "wendrik/ipv4.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <stdexcept>

namespace wendrik {

Ipv4::Ipv4(const std::string& text) {
    in_addr addr{};
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1) throw std::runtime_error("Invalid IPv4 address: '" + text + "'");
    m_addr = addr.s_addr;
}

// IN_MULTICAST tests a host-order value, so the stored network-order value goes through ntohl
// first.
bool Ipv4::IsMulticast() const { return IN_MULTICAST(ntohl(m_addr)); }

std::string Ipv4::ToString() const {
    in_addr addr{};
    addr.s_addr = m_addr;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof(text));
    return text;
}

}  // namespace wendrik
