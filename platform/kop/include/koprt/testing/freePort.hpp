#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

namespace kop::testing {

// A port on 127.0.0.1 that neither a TCP nor a UDP socket holds, for a server
// a test starts. It is taken below the range the kernel hands out to client
// sockets and to binds of port 0 (net.ipv4.ip_local_port_range): a port from
// that range can go to any outgoing connection (a DDS participant's, a Redis
// client's) between the pick and the server's bind. No port is handed out
// twice in one process.
inline std::uint16_t FreePort() {
    constexpr int LOWEST = 10000;
    static std::mutex mutex;
    static std::set<std::uint16_t> handed_out;
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    int outgoing_low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> outgoing_low;
    if (outgoing_low <= LOWEST + 1024) outgoing_low = 32768;
    const auto bindable = [](int type, std::uint16_t port) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    };
    std::lock_guard<std::mutex> lock(mutex);
    std::uniform_int_distribution<int> ports(LOWEST, outgoing_low - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<std::uint16_t>(ports(random));
        if (handed_out.count(port) != 0) continue;
        if (bindable(SOCK_STREAM, port) && bindable(SOCK_DGRAM, port)) {
            handed_out.insert(port);
            return port;
        }
    }
    throw std::runtime_error("No free port on 127.0.0.1 below " + std::to_string(outgoing_low));
}

}  // namespace kop::testing
