/*
 * Checks that InstanceLock lets one holder take a shared-memory prefix at a time. Each lock, and
 * each call of the static Name, takes the prefix set in the environment at that moment, so
 * TakeWithPrefix switches it before each construction. The lock's name is an abstract Unix socket
 * name: the second test binds that name itself and checks that the lock is then refused.
 */
#include "m1/fyrctr/config/instanceLock.hpp"

#include "koprt/exception.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using m1::norvel::testing::ScopedShmPrefix;

// Overwrites the prefix in the process environment; Name() and any later lock read this prefix
// until the next call changes it.
std::unique_ptr<m1::fyrctr::InstanceLock> TakeWithPrefix(const std::string& prefix) {
    ::setenv(m1::norvel::SHM_PREFIX_ENV, prefix.c_str(), 1);
    return std::make_unique<m1::fyrctr::InstanceLock>();
}

// One lock per prefix, also for prefixes too long to appear whole in the
// lock's name; a prefix differing in its last byte is another one.
TEST(InstanceLock, OnePerPrefixWhateverItsLength) {
    const ScopedShmPrefix scope("lockTest");
    const std::string base = scope.Prefix();
    // Boundary worked out: a 93-byte prefix gives "/" + prefix + "M1FyrCtr.lock" of 1 + 93 + 13 =
    // 107 bytes, kept whole; a 94-byte prefix would give 108, so its name is hashed instead.
    const struct {
        const char* what;
        std::string first;
        std::string second;
        bool hashed;
    } cases[] = {
        {"short", base + "a_", base + "b_", false},
        {"long", base + std::string(200, 'x') + "a_", base + std::string(200, 'x') + "b_", true},
        {"longest that is not hashed", base + std::string(93 - base.size() - 1, 'y') + "a",
         base + std::string(93 - base.size() - 1, 'y') + "b", false},
        {"shortest that is hashed", base + std::string(93 - base.size(), 'z') + "a",
         base + std::string(93 - base.size(), 'z') + "b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The lock stays held until `first` goes out of scope at the end of the iteration, so the
        // third take below meets it.
        const auto first = TakeWithPrefix(c.first);
        const std::string name = m1::fyrctr::InstanceLock::Name();
        EXPECT_LE(name.size(), 107U) << name;
        EXPECT_EQ(name != "/" + c.first + "M1FyrCtr.lock", c.hashed) << name;
        // A lock on the sibling prefix must succeed alongside `first`; its presence shows the two
        // names do not collide.
        const auto other = TakeWithPrefix(c.second);
        try {
            TakeWithPrefix(c.first);
            ADD_FAILURE() << "a second lock on one prefix";
        } catch (const kop::Exception& e) {
            EXPECT_EQ(std::string(e.what()), "Another process holds the controller's lock @" + name +
                                                 " of the shared-memory prefix \"" + c.first + "\"; not starting.");
        }
    }
    // Released with its holder.
    EXPECT_NO_THROW(TakeWithPrefix(base + "a_"));
}

// The name is an abstract socket name any program may bind with a stream
// socket: the refusal says a process holds it, not that a controller runs.
TEST(InstanceLock, ANameHeldByAnotherProgramIsRefusedSayingSo) {
    const ScopedShmPrefix scope("lockTest");
    const std::string name = m1::fyrctr::InstanceLock::Name();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // sun_path[0] stays 0 from the zero-initialised address, which makes the name abstract; the
    // length counts only the bytes used, with no trailing NUL.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), length), 0);
    try {
        m1::fyrctr::InstanceLock lock;
        ADD_FAILURE() << "taken while a socket holds the name";
    } catch (const kop::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Another process holds the controller's lock @" + name +
                                             " of the shared-memory prefix \"" + scope.Prefix() +
                                             "\"; not starting.");
    }
    // Closing the socket frees the abstract name, so the lock can be taken at once.
    close(fd);
    EXPECT_NO_THROW(m1::fyrctr::InstanceLock());
}

}  // namespace
