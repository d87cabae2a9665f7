#include "norvel/sharedObject.hpp"

#include "norvel/mappingFault.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace m1::norvel {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& name) {
    throw std::system_error(errno, std::generic_category(), what + " " + name);
}

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "a file of another kind";
}

[[noreturn]] void FailForeign(const std::string& name, mode_t mode) {
    throw std::runtime_error("shared memory " + name + " is " + KindOf(mode) + ", not a shared-memory object");
}

// What the name refers to, without opening it for reading or writing: a
// FIFO would block that open, a device would act on it. A symbolic link is
// not followed. False when nothing has the name.
bool StatName(const std::string& name, struct stat& st) {
    const int fd = shm_open(name.c_str(), O_PATH | O_NOFOLLOW, 0);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        Fail("looking up shared memory", name);
    }
    const bool read = fstat(fd, &st) == 0;
    const int err = errno;
    close(fd);
    if (!read) {
        errno = err;
        Fail("looking up shared memory", name);
    }
    return true;
}

// Exclusive create first, so that only the creator sets the permissions;
// an object removed between the two attempts sends us round again. Only a
// shared-memory object is opened: anything else under the name throws.
int OpenOrCreate(const std::string& name) {
    for (;;) {
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            fchmod(fd, 0644);  // the umask may have taken bits away
            return fd;
        }
        if (errno != EEXIST) Fail("creating shared memory", name);
        struct stat st {};
        if (!StatName(name, st)) continue;
        if (!S_ISREG(st.st_mode)) FailForeign(name, st.st_mode);
        // Non-blocking, and looked at again once open: the name may have
        // been given to something else since.
        const int existing = shm_open(name.c_str(), O_RDWR | O_NONBLOCK, 0);
        if (existing < 0) {
            if (errno == ENOENT) continue;
            Fail("opening shared memory", name);
        }
        if (fstat(existing, &st) == 0 && !S_ISREG(st.st_mode)) {
            close(existing);
            FailForeign(name, st.st_mode);
        }
        return existing;
    }
}

}  // namespace

std::string ShmObjectName(const std::string& name) {
    const char* prefix = std::getenv(SHM_PREFIX_ENV);
    // Appended piece by piece: GCC 12 at -O3 warns falsely about the
    // concatenation of temporaries (-Wrestrict, -Wstringop-overflow).
    std::string object_name("/");
    if (prefix != nullptr) object_name.append(prefix);
    object_name.append(name);
    return object_name;
}

void RequireSharedMemoryOrNothing(const std::string& object_name) {
    struct stat st {};
    if (StatName(object_name, st) && !S_ISREG(st.st_mode)) FailForeign(object_name, st.st_mode);
}

bool RemoveSharedObject(const std::string& name) { return shm_unlink(ShmObjectName(name).c_str()) == 0; }

SharedObject::SharedObject(const std::string& name, std::size_t size, Sizing sizing) : m_name(ShmObjectName(name)) {
    InstallMappingFaultHandler();
    m_fd = OpenOrCreate(m_name);
    struct stat st {};
    if (fstat(m_fd, &st) != 0) {
        const int err = errno;
        close(m_fd);
        errno = err;
        Fail("sizing shared memory", m_name);
    }
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_size = static_cast<std::size_t>(st.st_size);
    if (m_size < size || (sizing == Sizing::EXACT && m_size != size)) {
        if (ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
            const int err = errno;
            close(m_fd);
            errno = err;
            Fail("sizing shared memory", m_name);
        }
        m_size = size;
    }
    m_data = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (m_data == MAP_FAILED) {
        const int err = errno;
        m_data = nullptr;
        close(m_fd);
        errno = err;
        Fail("mapping shared memory", m_name);
    }
}

std::size_t SharedObject::CurrentSize() const {
    struct stat st {};
    if (fstat(m_fd, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::size_t>(st.st_size);
}

SharedObject::Named SharedObject::LookUp(std::size_t& size, std::string& kind) const {
    size = 0;
    kind.clear();
    struct stat st {};
    if (!StatName(m_name, st)) return Named::NOTHING;
    if (!S_ISREG(st.st_mode)) {
        kind = KindOf(st.st_mode);
        return Named::FOREIGN;
    }
    size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    return st.st_dev == m_device && st.st_ino == m_inode ? Named::THIS : Named::OTHER;
}

SharedObject::~SharedObject() {
    if (m_data != nullptr) munmap(m_data, m_size);
    if (m_fd >= 0) close(m_fd);
}

}  // namespace m1::norvel
