#include "fileReplacement.hpp"

#include <tavbase/exceptionBuilder.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace m1::fyrcore {

namespace {

std::string UniqueName(const std::string& target, const char* kind) {
    static std::atomic<unsigned> counter{0};
    return target + kind + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

FileReplacement::FileReplacement(const std::string& target) : m_target(target) {
    // A directory in the target's place would only refuse the rename, after
    // the data has been written (and, for a pair, after the first file has
    // been replaced): refuse it before anything is written.
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        Fail("Not able to replace file");
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temp = UniqueName(target, ".tmp-");
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0) return;
        if (errno != EEXIST) break;
    }
    m_temp.clear();
    Fail("Not able to create file");
}

FileReplacement::~FileReplacement() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_committed && !m_temp.empty()) ::unlink(m_temp.c_str());
}

void FileReplacement::Write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("Not able to write file");
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void FileReplacement::WriteZeros(std::size_t size) {
    static const char ZEROS[4096] = {};
    while (size > 0) {
        const std::size_t n = std::min(size, sizeof(ZEROS));
        Write(ZEROS, n);
        size -= n;
    }
}

// Durable before visible: without the fsync a crash after the rename could
// leave an empty file in place of both the old and the new one.
void FileReplacement::Finish() {
    if (::fsync(m_fd) != 0) Fail("Not able to write file");
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) Fail("Not able to write file");
}

void FileReplacement::Rename() {
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) Fail("Not able to replace file");
    m_committed = true;
}

void FileReplacement::Commit() {
    Finish();
    Rename();
    SyncDirectory();
}

void FileReplacement::CommitBoth(FileReplacement& first, FileReplacement& second) {
    first.Finish();
    second.Finish();
    // The first target's old file stays reachable under a second name until
    // the second replacement has succeeded.
    // A file system without hard links gets the old file moved aside instead.
    std::string keep = UniqueName(first.m_target, ".old-");
    struct stat info {};
    if (::lstat(first.m_target.c_str(), &info) != 0) {
        keep.clear();
    } else if (::link(first.m_target.c_str(), keep.c_str()) != 0 &&
               ::rename(first.m_target.c_str(), keep.c_str()) != 0) {
        first.Fail("Not able to replace file");
    }
    try {
        first.Rename();
        second.Rename();
    } catch (...) {
        if (keep.empty()) {
            if (first.m_committed) ::unlink(first.m_target.c_str());
        } else {
            ::rename(keep.c_str(), first.m_target.c_str());
        }
        first.SyncDirectory();
        throw;
    }
    if (!keep.empty()) ::unlink(keep.c_str());
    first.SyncDirectory();
    if (std::filesystem::path(first.m_target).parent_path() != std::filesystem::path(second.m_target).parent_path()) {
        second.SyncDirectory();
    }
}

void FileReplacement::Fail(const char* what) const {
    const int error = errno;
    KOP_THROW(std::string(what) + " <" + m_target + ">: " + std::strerror(error));
}

void FileReplacement::SyncDirectory() const {
    std::string dir = std::filesystem::path(m_target).parent_path().string();
    if (dir.empty()) dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace m1::fyrcore
