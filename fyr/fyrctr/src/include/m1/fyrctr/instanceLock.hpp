#pragma once

#include <string>

namespace m1::fyrctr {

// Keeps a second controller off the shared memory (and so the online-database
// points) of a running one: an exclusive lock on a shared-memory file named by
// $M1_SHM_PREFIX. The kernel releases it when its holder ends, however it
// ends, so a crashed controller never blocks the next start.
class InstanceLock {
public:
    // Throws kop::Exception naming the lock file when another process holds it.
    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The file's name under /dev/shm.
    static std::string Name();

private:
    int m_fd = -1;
};

}  // namespace m1::fyrctr
