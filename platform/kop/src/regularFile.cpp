/*
 * Opens files for reading only once they are known to be regular files, and reads them whole or
 * block by block within a byte limit. Failures throw an Exception that quotes a printable excerpt
 * of the path. OpenChecked serves both Open, for one path, and Find, over the search-path
 * candidates. RegularFile owns the descriptor, and every read uses pread at an explicit offset.
 */
#include "koprt/regularFile.hpp"

#include "koprt/exception.hpp"
#include "koprt/helper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kop {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "a file of another kind";
}

// Takes the error as a value, saved by callers before close can change errno.
[[noreturn]] void FailRead(const std::string& path, int error) {
    throw Exception("Not able to read file <" + Helper::Excerpt(path) + ">: " + std::strerror(error) + ".");
}

[[noreturn]] void FailSize(const std::string& path, const std::string& size, std::uint64_t limit,
                           const std::string& what) {
    throw Exception("File <" + Helper::Excerpt(path) + "> holds " + size + " bytes; " + what + " takes at most " +
                    std::to_string(limit) + ".");
}

[[noreturn]] void FailKind(const std::string& path, mode_t mode) {
    throw Exception("File <" + Helper::Excerpt(path) + "> is " + KindOf(mode) + ", not a regular file.");
}

// -1 with errno ENOENT or ENOTDIR when nothing has the name.
int OpenChecked(const std::string& path) {
    // Non-blocking: opening a FIFO for reading would wait for a writer. No
    // controlling terminal either, should the name be a terminal's.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // Only a missing name gives -1; Open and Find decide what that means.
        if (error == ENOENT || error == ENOTDIR) return -1;
        // A socket cannot be opened at all (ENXIO): say what it is, all the
        // same; nothing is read by this name.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) FailKind(path, st.st_mode);
        FailRead(path, error);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        FailRead(path, error);
    }
    // Checked on the descriptor, so the kind is that of the object actually opened.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        FailKind(path, st.st_mode);
    }
    // Reads of a regular file never wait on others; blocking mode all the
    // same, so that no read can come back short with EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        FailRead(path, error);
    }
    return fd;
}

}  // namespace

RegularFile::~RegularFile() {
    if (m_fd >= 0) ::close(m_fd);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    // A self-move is left alone, so the descriptor is not closed under itself.
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

RegularFile RegularFile::Open(const std::string& path, Missing missing) {
    // An empty path counts as missing without an open. With Missing::THROW a missing file throws
    // with ENOENT, also after ENOTDIR; otherwise an empty object comes back.
    const int fd = path.empty() ? -1 : OpenChecked(path);
    if (fd < 0 && missing == Missing::THROW) FailRead(path, ENOENT);
    return fd < 0 ? RegularFile() : RegularFile(fd, path);
}

RegularFile RegularFile::Find(const std::string& name) {
    for (const std::string& candidate : Helper::Candidates(name)) {
        // A candidate that exists but is not a readable regular file throws at once; only missing
        // names move on to the next.
        const int fd = OpenChecked(candidate);
        if (fd >= 0) return RegularFile(fd, candidate);
    }
    return {};
}

std::uint64_t RegularFile::Size() const {
    struct stat st {};
    // Zero also for a closed object or a failed fstat, so 0 does not prove the file is empty.
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool RegularFile::ReadAt(void* to, std::size_t size, std::uint64_t offset) const {
    auto* p = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t n = ::pread(m_fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // False on an error or on end of file before all bytes came, leaving the buffer partly
        // filled. Example: 10 bytes at offset 95 of a 100-byte file read 5, then hit 0.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::string RegularFile::ReadAll(std::uint64_t limit, const std::string& what) const {
    std::string text;
    const std::uint64_t size = Size();
    if (size <= limit) text.reserve(static_cast<std::size_t>(size));
    ReadBlocks(limit, what, [&](std::string_view block) { text.append(block); });
    return text;
}

void RegularFile::ReadBlocks(std::uint64_t limit, const std::string& what,
                             const std::function<void(std::string_view)>& take) const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) FailRead(m_path, errno);
    const auto size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
    // Checked first against the current size, then again while reading, since the file can grow in
    // the meantime.
    if (size > limit) FailSize(m_path, std::to_string(size), limit, what);
    char block[1 << 16];
    // One byte past the limit tells a file that grew beyond it.
    for (std::uint64_t offset = 0;;) {
        const std::uint64_t left = limit - offset;
        // Within one block of the limit, one byte more than what remains is asked for. Example:
        // limit 100 with 100 bytes read gives left 0 and wanted 1. Another byte makes the offset
        // 101 and throws, while a read of 0 ends normally.
        const std::uint64_t wanted = left >= sizeof block ? sizeof block : left + 1;
        const ssize_t n = ::pread(m_fd, block, static_cast<std::size_t>(wanted), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) FailRead(m_path, errno);
        if (n == 0) return;
        offset += static_cast<std::uint64_t>(n);
        if (offset > limit) FailSize(m_path, "more than " + std::to_string(limit), limit, what);
        // Blocks reach take only after the limit check; the view points into the local buffer and
        // lasts only for the call.
        take(std::string_view(block, static_cast<std::size_t>(n)));
    }
}

}  // namespace kop
