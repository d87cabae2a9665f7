#include "norvel/sharedObject.hpp"

#include "norvel/mappingFault.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace m1::norvel {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& name) {
    throw std::system_error(errno, std::generic_category(), what + " " + name);
}

// Exclusive create first, so that only the creator sets the permissions;
// an object removed between the two attempts sends us round again.
int OpenOrCreate(const std::string& name) {
    for (;;) {
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            fchmod(fd, 0644);  // the umask may have taken bits away
            return fd;
        }
        if (errno != EEXIST) Fail("creating shared memory", name);
        const int existing = shm_open(name.c_str(), O_RDWR, 0);
        if (existing >= 0) return existing;
        if (errno != ENOENT) Fail("opening shared memory", name);
    }
}

}  // namespace

std::string ShmObjectName(const std::string& name) {
    const char* prefix = std::getenv(SHM_PREFIX_ENV);
    return "/" + std::string(prefix != nullptr ? prefix : "") + name;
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

SharedObject::Named SharedObject::LookUp(std::size_t& size) const {
    size = 0;
    const int fd = shm_open(m_name.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        if (errno == ENOENT) return Named::NOTHING;
        Fail("looking up shared memory", m_name);
    }
    struct stat st {};
    const bool read = fstat(fd, &st) == 0;
    const int err = errno;
    close(fd);
    if (!read) {
        errno = err;
        Fail("looking up shared memory", m_name);
    }
    size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    return st.st_dev == m_device && st.st_ino == m_inode ? Named::THIS : Named::OTHER;
}

SharedObject::~SharedObject() {
    if (m_data != nullptr) munmap(m_data, m_size);
    if (m_fd >= 0) close(m_fd);
}

}  // namespace m1::norvel
