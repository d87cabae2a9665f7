#include "m1/fyrctr/config/instanceLock.hpp"

#include "tavbase/exceptionBuilder.hpp"
#include "norvel/sharedObject.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace m1::fyrctr {

namespace {

const std::string LOCK_OBJECT = "M1FyrCtr.lock";
// sun_path less the NUL byte that marks an abstract name.
constexpr std::size_t MAX_NAME = sizeof(sockaddr_un::sun_path) - 1;

// 64-bit FNV-1a: stable across builds, so that every controller derives the
// same name from a prefix.
std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

}  // namespace

std::string InstanceLock::Name() {
    // The shared-memory name of the lock, as readable in `ss -xl`; a prefix
    // too long for an abstract name is hashed. A hashed name ends in hex
    // digits, a plain one in LOCK_OBJECT, so the two never meet.
    const std::string name = norvel::ShmObjectName(LOCK_OBJECT);
    if (name.size() <= MAX_NAME) return name;
    char hash[17];
    std::snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(Fnv1a(name)));
    return "/" + LOCK_OBJECT + "#" + hash;
}

InstanceLock::InstanceLock() {
    const std::string name = Name();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // A stream socket that never listens: nobody can connect to it or send to it.
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) KOP_THROW("Cannot make the controller's lock @" + name + ": " + std::strerror(errno));
    if (bind(m_fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int err = errno;
        close(m_fd);
        m_fd = -1;
        if (err == EADDRINUSE) {
            // Any process may hold the name, not only a controller.
            const std::string object = norvel::ShmObjectName(LOCK_OBJECT);
            KOP_THROW("Another process holds the controller's lock @" + name + " of the shared-memory prefix \"" +
                      object.substr(1, object.size() - 1 - LOCK_OBJECT.size()) + "\"; not starting.");
        }
        KOP_THROW("Cannot take the controller's lock @" + name + ": " + std::strerror(err));
    }
}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) close(m_fd);
}

}  // namespace m1::fyrctr
