/*
 * Opens an IPv4 UDP socket and binds it to the configured address and port. For a multicast group
 * it also sets SO_REUSEADDR before binding and joins the group on the interface address
 * afterwards. Every failing step goes through Fail, which closes the descriptor and throws
 * std::system_error with the saved errno and the step's name. A half-built socket therefore never
 * outlives the constructor.
 */
#include "wendrik/udpRxSocket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace wendrik {

namespace {

[[noreturn]] void Fail(int fd, const std::string& what) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    if (fd >= 0) close(fd);
    throw std::system_error(err, std::generic_category(), what);
}

}  // namespace

UdpRxSocket::UdpRxSocket(const UdpRxSocketConfig& config, std::pmr::memory_resource*) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail(fd, "UDP socket");
    const bool join = config.multicast && config.address.IsMulticast();
    // Several receivers of one group may share its port; a unicast port stays
    // exclusive, so a second receiver cannot quietly take the packets.
    const int one = 1;
    if (join && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
        Fail(fd, "UDP socket SO_REUSEADDR");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(config.port);
    addr.sin_addr.s_addr = config.address.NetworkOrder();
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        Fail(fd, "UDP bind to " + config.address.ToString() + ":" + std::to_string(config.port));
    }
    if (join) {
        ip_mreq mreq{};
        mreq.imr_multiaddr.s_addr = config.address.NetworkOrder();
        mreq.imr_interface.s_addr = config.if_address.NetworkOrder();
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) {
            Fail(fd, "joining " + config.address.ToString() + " on " + config.if_address.ToString());
        }
    }
    m_fd = fd;
}

UdpRxSocket::~UdpRxSocket() {
    if (m_fd >= 0) close(m_fd);
}

std::uint16_t UdpRxSocket::LocalPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    // A failing getsockname gives 0. After binding to port 0, this reads back the port the kernel
    // chose.
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

}  // namespace wendrik
