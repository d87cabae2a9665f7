#pragma once

#include "koprt/testing/testThread.hpp"
#include "koprt/testing/waitFor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace kop::testing {

// Exchanges what two names refer to (a FIFO and a good file, say) many times
// a second from a thread of its own, so that whatever a reader checks by name
// may be the other thing by the time it opens the name again.
class SwapLoop {
public:
    // Both names must exist, on one file system.
    SwapLoop(std::string first, std::string second) : m_first(std::move(first)), m_second(std::move(second)) {
        m_thread = TestThread([this] { Run(); });
        WaitFor([this] { return m_swaps.load() > 0 || m_failed.load(); });
    }
    ~SwapLoop() { Stop(); }
    SwapLoop(const SwapLoop&) = delete;
    SwapLoop& operator=(const SwapLoop&) = delete;

    std::uint64_t Swaps() const { return m_swaps.load(); }
    // Ends the exchanges with each name back on what it named at the start,
    // so that the next loop over either name starts from a good file.
    void Stop() {
        if (m_stop.exchange(true)) return;
        m_thread.join();
        if (m_swaps.load() % 2 == 1 &&
            ::renameat2(AT_FDCWD, m_first.c_str(), AT_FDCWD, m_second.c_str(), RENAME_EXCHANGE) == 0) {
            m_swaps.fetch_add(1);
        }
    }

    // Runs `body` on a thread while the names are exchanged; true when it
    // returned within `limit` (scaled). Past the limit the exchanges stop and
    // a reader held in the open or a read of a FIFO under either name is let
    // go (a writer opens and closes it), so that a reader that blocks fails
    // the test instead of hanging it.
    bool RunsWithin(std::chrono::milliseconds limit, const std::function<void()>& body) {
        std::atomic<bool> done{false};
        TestThread thread([&] {
            body();
            done.store(true);
        });
        const bool in_time = WaitFor([&] { return done.load(); }, limit);
        Stop();
        while (!done.load()) {
            for (const std::string* name : {&m_first, &m_second}) {
                const int fd = ::open(name->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return in_time;
    }

private:
    void Run() {
        while (!m_stop.load()) {
            if (::renameat2(AT_FDCWD, m_first.c_str(), AT_FDCWD, m_second.c_str(), RENAME_EXCHANGE) != 0) {
                m_failed.store(true);
                ADD_FAILURE() << "cannot exchange " << m_first << " and " << m_second;
                return;
            }
            m_swaps.fetch_add(1);
            // Hundreds of times a second, and the machine left to the reader.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    std::string m_first;
    std::string m_second;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<std::uint64_t> m_swaps{0};
    TestThread m_thread;
};

}  // namespace kop::testing
