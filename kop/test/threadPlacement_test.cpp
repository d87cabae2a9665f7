/*
 * Checks that kop::NameLibraryThreads renames only the threads that still carry the process's
 * name, read from /proc/self/comm. An idle thread left unnamed takes the new name, while one given
 * its own name and the calling thread keep theirs. NameOf finds a thread by kernel id among the
 * process's threads, giving "(gone)" for one that has exited. Idle records its id from inside the
 * thread and sleeps in 1 ms steps until destroyed.
 */
#include "kop/threadPlacement.hpp"

#include "koprt/testing/testThread.hpp"
#include "koprt/testing/threadList.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

namespace {

std::string NameOf(pid_t tid) {
    for (const auto& thread : kop::testing::ThreadsOf(getpid())) {
        if (thread.tid == tid) return thread.name;
    }
    return "(gone)";
}

// A thread that keeps the name it was started with: the process's.
class Idle {
public:
    Idle() : m_thread([this] {
        m_tid.store(gettid());
        while (!m_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }) {}
    ~Idle() {
        m_stop.store(true);
        m_thread.join();
    }
    Idle(const Idle&) = delete;
    Idle& operator=(const Idle&) = delete;

    // Waits until the thread has stored its id, since the thread may not have run yet.
    pid_t Tid() const {
        while (m_tid.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return m_tid.load();
    }
    pthread_t Handle() { return m_thread.native_handle(); }

private:
    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(NameLibraryThreads, NamesTheThreadsStillCarryingTheProcessNameOnly) {
    std::string own;
    std::getline(std::ifstream("/proc/self/comm"), own);
    Idle unnamed;
    Idle named;
    ASSERT_EQ(pthread_setname_np(named.Handle(), "OwnName"), 0);
    const pid_t unnamed_tid = unnamed.Tid();
    const pid_t named_tid = named.Tid();
    ASSERT_EQ(NameOf(unnamed_tid), own);

    kop::NameLibraryThreads("LibraryPool");

    EXPECT_EQ(NameOf(unnamed_tid), "LibraryPool");
    EXPECT_EQ(NameOf(named_tid), "OwnName");
    EXPECT_EQ(NameOf(gettid()), own);
}

}  // namespace
