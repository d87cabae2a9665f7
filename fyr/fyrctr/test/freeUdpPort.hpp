#pragma once

// A UDP port on 127.0.0.1 that nothing holds, taken below the ephemeral range
// (32768 and up): a port the kernel hands out for a bind to port 0 could be
// taken again by any other socket (a DDS participant's, say) before the
// program under test binds it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>

namespace m1::fyrctr::testing {

inline std::uint16_t FreeUdpPort() {
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> ports(20000, 32000);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto port = static_cast<std::uint16_t>(ports(random));
        address.sin_port = htons(port);
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (bound) return port;
    }
    throw std::runtime_error("No free UDP port on 127.0.0.1 below 32000");
}

}  // namespace m1::fyrctr::testing
