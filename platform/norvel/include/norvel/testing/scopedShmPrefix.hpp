#pragma once

#include "norvel/sharedObject.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace m1::norvel::testing {

// Gives a test a shared-memory prefix of its own: sets $M1_SHM_PREFIX to
// `tag` + process id + a count unique in the process, and at its end removes
// every object named with that prefix, whoever made it, and puts the former
// value back. Tests in one process run one after the other.
class ScopedShmPrefix {
public:
    explicit ScopedShmPrefix(const std::string& tag) : m_prefix(MakePrefix(tag)) {
        if (const char* old = std::getenv(SHM_PREFIX_ENV)) m_old = old;
        ::setenv(SHM_PREFIX_ENV, m_prefix.c_str(), 1);
    }
    ScopedShmPrefix(const ScopedShmPrefix&) = delete;
    ScopedShmPrefix& operator=(const ScopedShmPrefix&) = delete;
    ~ScopedShmPrefix() {
        RemoveObjects();
        if (m_old) {
            ::setenv(SHM_PREFIX_ENV, m_old->c_str(), 1);
        } else {
            ::unsetenv(SHM_PREFIX_ENV);
        }
    }

    const std::string& Prefix() const { return m_prefix; }

    // Removes every object whose name starts with the prefix.
    void RemoveObjects() const {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
            const std::string name = entry.path().filename().string();
            if (name.compare(0, m_prefix.size(), m_prefix) == 0) ::shm_unlink(("/" + name).c_str());
        }
    }

private:
    static std::string MakePrefix(const std::string& tag) {
        static std::atomic<int> count{0};
        return tag + std::to_string(::getpid()) + "_" + std::to_string(count++) + "_";
    }

    std::string m_prefix;
    std::optional<std::string> m_old;
};

}  // namespace m1::norvel::testing
