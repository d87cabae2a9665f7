#pragma once

#include "koprt/testing/waitFor.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kop::testing {

// Tells when some process opens or reads a file: a test that must act while
// a program is at a given step (its start-up, reading its document) waits for
// the program to touch a file of that step, one no other process touches.
class FileWatch {
public:
    // `events`: inotify's (IN_OPEN, IN_CLOSE_NOWRITE ...).
    FileWatch(const std::string& path, std::uint32_t events) : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (m_fd < 0 || ::inotify_add_watch(m_fd, path.c_str(), events) < 0) {
            const std::string reason = std::strerror(errno);
            if (m_fd >= 0) ::close(m_fd);
            throw std::runtime_error("cannot watch " + path + ": " + reason);
        }
    }
    ~FileWatch() { ::close(m_fd); }
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Whether one of the events came within `limit`, scaled.
    bool Wait(std::chrono::milliseconds limit) const {
        pollfd ready{m_fd, POLLIN, 0};
        return ::poll(&ready, 1, static_cast<int>(ScaledWait(limit).count())) == 1;
    }

private:
    int m_fd;
};

}  // namespace kop::testing
