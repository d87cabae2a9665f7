#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kop {

// A regular file opened once for reading, by the name given. What it is is
// checked on the open descriptor and everything is read through it, so a name
// given to something else meanwhile cannot change what is read; a FIFO, a
// device, a directory or a socket under the name is refused, without blocking
// on it, with a kop::Exception naming the file and saying what it is.
class RegularFile {
public:
    // What Open does when nothing has the name.
    enum class Missing { THROW, NONE };

    RegularFile() = default;
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens `path` as given (a final symbolic link is followed). Throws
    // kop::Exception naming the path when it cannot be opened or is not a
    // regular file; with Missing::NONE a name that nothing has gives a
    // RegularFile that is not open.
    static RegularFile Open(const std::string& path, Missing missing = Missing::THROW);
    // The name as Helper::FindFile searches it, the first candidate that
    // exists opened as Open does; not open when none exists.
    static RegularFile Find(const std::string& name);

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }

    // The size now; another process may change it.
    std::uint64_t Size() const;
    // `size` bytes at `offset`, without moving a shared position: threads may
    // read at once. False when the file ends sooner or a read fails.
    bool ReadAt(void* to, std::size_t size, std::uint64_t offset) const;
    // What ReadAll takes by default: a configuration document, state chart,
    // QoS profile or log properties is far smaller.
    static constexpr std::uint64_t MAX_DOCUMENT_BYTES = std::uint64_t{16} << 20;

    // The whole file. Throws kop::Exception naming it when a read fails, or,
    // before reading, when it holds more than `limit` bytes: the message
    // names its size and the limit, which `what` ("a document") takes at
    // most. Still bounded while reading, should the file grow meanwhile or
    // not know its size (/proc).
    std::string ReadAll(std::uint64_t limit = MAX_DOCUMENT_BYTES, const std::string& what = "a document") const;
    // As ReadAll, bounded alike, without holding the file: its bytes in order,
    // a block at a time, to `take`, which may end the read by throwing.
    void ReadBlocks(std::uint64_t limit, const std::string& what,
                    const std::function<void(std::string_view)>& take) const;

private:
    RegularFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

    int m_fd = -1;
    std::string m_path;
};

}  // namespace kop
