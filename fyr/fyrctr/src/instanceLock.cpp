/*
 * Holds an exclusive flock on a shared-memory object for as long as an InstanceLock lives, so a
 * second controller with the same shared-memory prefix fails in its constructor instead of running
 * beside the first. The constructor opens or creates the object and throws on any failure; the
 * destructor closes the descriptor, which releases the lock.
 */
#include "m1/fyrctr/instanceLock.hpp"

#include "tavbase/exceptionBuilder.hpp"
#include "norvel/sharedObject.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace m1::fyrctr {

namespace {

const std::string LOCK_OBJECT = "M1FyrCtr.lock";

}  // namespace

std::string InstanceLock::Name() { return norvel::ShmObjectName(LOCK_OBJECT); }

InstanceLock::InstanceLock() {
    const std::string name = Name();
    // Never unlinked: removing it while a starting controller opens it would
    // let two of them hold locks on different files.
    m_fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        KOP_THROW("Cannot open the controller's lock file /dev/shm" + name + ": " + std::strerror(errno));
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK rather than wait. errno is saved
    // first because close may overwrite it.
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(m_fd);
        m_fd = -1;
        if (err == EWOULDBLOCK) {
            // The prefix is the name with its first character and the trailing lock-object name
            // cut off: "/abM1FyrCtr.lock" (16 characters) gives substr(1, 2), that is "ab".
            KOP_THROW("Another controller is running with the shared-memory prefix \"" +
                      name.substr(1, name.size() - 1 - LOCK_OBJECT.size()) + "\" (it holds /dev/shm" + name +
                      "); not starting.");
        }
        KOP_THROW("Cannot lock the controller's lock file /dev/shm" + name + ": " + std::strerror(err));
    }
}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) close(m_fd);
}

}  // namespace m1::fyrctr
