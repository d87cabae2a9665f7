#pragma once

#include <string>

namespace m1::fyrctr {

// Keeps a second controller off the shared memory (and so the online-database
// points) of a running one: a name in the abstract Unix socket namespace,
// derived from $M1_SHM_PREFIX and bound by the holder. No file stands for it,
// so nothing removed or replaced in a file system frees it while the holder
// lives, and the kernel frees it when the holder ends, however it ends. The
// namespace belongs to the network namespace: controllers in different ones
// do not see each other's lock.
class InstanceLock {
public:
    // Throws kop::Exception naming the lock when another process holds it.
    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The abstract name, without its leading NUL byte.
    static std::string Name();

private:
    int m_fd = -1;
};

}  // namespace m1::fyrctr
