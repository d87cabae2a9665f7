#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>

namespace orv::bex::testing {

// A DDS domain that no other test process on the host uses while this one
// runs, so that a test's topics, discovery and participant indexes never meet
// another program's (parallel tests, other users' runs, the demonstration on
// the shipped domain 0). The claim is an abstract socket name, held until the
// process ends, however it ends; a domain whose first participant port is
// taken by a process that claimed nothing is passed over too. Its ports stay
// out of the range FreePort hands out, where a participant could take the UDP
// port a test's server is about to bind. One domain per process: its tests
// run one after the other.
inline int OwnDdsDomain() {
    // A domain's ports: from 7400 + 250 x id, the discovery port and two per
    // participant after it; 232 is the last id whose ports all exist.
    constexpr int BASE = 7400, GAIN = 250, HIGHEST = 232;
    static std::mutex mutex;
    static int domain = -1;
    std::lock_guard<std::mutex> lock(mutex);
    if (domain > 0) return domain;
    // FreePort's range, from 10000 to the kernel's outgoing ports.
    int outgoing_low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> outgoing_low;
    const auto clear_of_free_ports = [&](int id) {
        return BASE + GAIN * (id + 1) <= 10000 || BASE + GAIN * id >= outgoing_low;
    };
    const auto claim = [](int id) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "m1-dds-domain-" + std::to_string(id);
        // Abstract: a leading NUL, no file, gone with the last descriptor.
        name.copy(address.sun_path + 1, sizeof(address.sun_path) - 2);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            ::close(fd);
            return false;
        }
        return true;  // kept open for the life of the process
    };
    const auto unused = [&](int id) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The unicast discovery port of the domain's participant index 0.
        address.sin_port = htons(static_cast<std::uint16_t>(BASE + GAIN * id + 10));
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    };
    // Starting from the process id spreads the processes over the range.
    const int start = static_cast<int>(::getpid() % HIGHEST);
    for (int i = 0; i < HIGHEST; ++i) {
        const int id = 1 + (start + i) % HIGHEST;
        if (clear_of_free_ports(id) && unused(id) && claim(id)) {
            domain = id;
            return domain;
        }
    }
    throw std::runtime_error("No DDS domain of 1 to " + std::to_string(HIGHEST) + " is free on this host");
}

// Copies the shipped QoS profile, on this process's own domain, and the
// loopback configuration it names from `sourceRoot`/config/m1/dds into `dir`;
// gives the profile's path.
inline std::filesystem::path WriteOwnDomainProfile(const std::filesystem::path& sourceRoot,
                                                   const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const fs::path shipped = sourceRoot / "config/m1/dds";
    fs::copy_file(shipped / "cyclonedds.xml", dir / "cyclonedds.xml", fs::copy_options::overwrite_existing);
    std::ifstream in(shipped / "dds_qos_profile.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string shipped_domain = "domain_id=\"0\"";
    const auto at = text.find(shipped_domain);
    if (at == std::string::npos) {
        throw std::runtime_error("No " + shipped_domain + " in " + (shipped / "dds_qos_profile.xml").string());
    }
    text.replace(at, shipped_domain.size(), "domain_id=\"" + std::to_string(OwnDdsDomain()) + "\"");
    const fs::path profile = dir / "dds_qos_profile.xml";
    std::ofstream(profile) << text;
    return profile;
}

}  // namespace orv::bex::testing
