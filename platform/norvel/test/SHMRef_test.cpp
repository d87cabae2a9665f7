/*
 * Tests of the shared-memory layer, each run under its own prefix from ScopedShmPrefix, so objects
 * a test leaves behind are removed before the next one starts. They cover how SharedObject names
 * and shares an object, growth without shrinking, and error messages that name the object. They
 * also cover a watcher that meets a FIFO, a directory, a link or a socket under the name, and the
 * SHMRef record's Clear and stamps.
 */
#include "norvel/SHMRef.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"
#include "norvel/watchedObject.hpp"
#include "scaled.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>

using namespace m1::norvel;

namespace {

class NorvelTest : public ::testing::Test {
protected:
    m1::norvel::testing::ScopedShmPrefix m_shm{"norveltest"};
};

// Reads the size through /dev/shm plus the prefixed name; 0 when stat fails, so a missing object
// and an empty one look alike.
std::size_t SizeOf(const std::string& name) {
    struct stat st {};
    return stat(("/dev/shm" + ShmObjectName(name)).c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

}  // namespace

// Two mappings of one name share bytes, the object keeps its size after both are unmapped, and
// removing the name a second time fails.
TEST_F(NorvelTest, ObjectNameCarriesThePrefixAndTheObjectOutlivesItsMappings) {
    EXPECT_EQ(ShmObjectName("Obj"), "/" + m_shm.Prefix() + "Obj");
    {
        SharedObject a("Obj", 100);
        SharedObject b("Obj", 100);
        static_cast<char*>(a.Data())[5] = 42;
        EXPECT_EQ(static_cast<char*>(b.Data())[5], 42);
    }
    EXPECT_EQ(SizeOf("Obj"), 100u);
    EXPECT_TRUE(RemoveSharedObject("Obj"));
    EXPECT_FALSE(RemoveSharedObject("Obj"));
}

// Opening with 10 and then 4096 grows the object; opening with 100 under the default sizing leaves
// it at 4096, and the first 10-byte mapping still reaches the same bytes.
TEST_F(NorvelTest, SmallObjectGrowsAndLargerOneIsNeverShrunk) {
    {
        SharedObject small("Obj", 10);
        static_cast<char*>(small.Data())[9] = 7;
        SharedObject grown("Obj", 4096);  // another process may still map the 10 bytes
        EXPECT_EQ(grown.Size(), 4096u);
        EXPECT_EQ(static_cast<char*>(grown.Data())[9], 7);
        SharedObject again("Obj", 100);
        EXPECT_EQ(again.Size(), 4096u);
        static_cast<char*>(small.Data())[9] = 8;  // the first mapping is still valid
        EXPECT_EQ(static_cast<char*>(again.Data())[9], 8);
    }
    EXPECT_EQ(SizeOf("Obj"), 4096u);
}

TEST_F(NorvelTest, OpeningFailuresNameTheObject) {
    // A prefix naming directories that do not exist makes the create fail, and the message must
    // carry the full object name.
    setenv(SHM_PREFIX_ENV, "no/such/dir/", 1);
    try {
        SharedObject bad("Obj", 10);
        FAIL() << "expected an error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("/no/such/dir/Obj"), std::string::npos) << e.what();
    }
}

// Another program may leave anything under a name. It is never opened for
// reading or writing (a FIFO would wait for a writer), and it is said for
// what it is: to the watcher, which keeps its mapping, and to a new opener.
TEST_F(NorvelTest, ANameThatRefersToSomethingElseIsSaidForWhatItIsAndBlocksNothing) {
    using namespace std::chrono_literals;
    const std::string path = "/dev/shm" + ShmObjectName("Obj");
    int socket_fd = -1;
    // Each case puts a file that is not a shared-memory object under the name; socket_fd lives
    // outside the lambda so the socket can be closed after its case.
    const struct {
        const char* kind;
        std::function<int()> make;
    } cases[] = {
        {"a FIFO", [&] { return mkfifo(path.c_str(), 0644); }},
        {"a directory", [&] { return mkdir(path.c_str(), 0755); }},
        {"a symbolic link", [&] { return symlink(("/dev/shm" + ShmObjectName("Ref")).c_str(), path.c_str()); }},
        {"a socket",
         [&] {
             socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
             return bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
         }},
    };
    // Held for the whole loop so the symbolic link points at an existing object.
    const SharedObject target("Ref", 100);  // where the link points
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        WatchedObject watched("Obj", 100);
        // The watcher's own object is removed first, so the name is free for the foreign file.
        ASSERT_TRUE(RemoveSharedObject("Obj"));
        ASSERT_EQ(c.make(), 0) << std::strerror(errno);
        // Run on another thread with a deadline, so a lookup that blocks on a FIFO fails the test
        // instead of hanging it.
        auto look = std::async(std::launch::async, [&] { return watched.Check(true); });
        if (look.wait_for(Scaled(2s)) != std::future_status::ready) {
            ADD_FAILURE() << "the look waits on " << c.kind;
            // Opening the FIFO for writing releases a reader stuck in its open, so look.get() can
            // return.
            close(open(path.c_str(), O_WRONLY | O_NONBLOCK));  // lets a reader of a FIFO go
        }
        EXPECT_EQ(look.get(), WatchedObject::Finding::FOREIGN);
        EXPECT_EQ(watched.ForeignKind(), c.kind);
        static_cast<char*>(watched.Data())[99] = 1;  // the mapping kept
        const std::string said = "shared memory " + ShmObjectName("Obj") + " is " + c.kind + ", not a shared-memory object";
        // A fresh SharedObject and Reopen must both throw the runtime_error built by FailForeign,
        // with exactly this text.
        for (const auto& open_anew : std::initializer_list<std::function<void()>>{
                 [] { SharedObject("Obj", 100); }, [&] { watched.Reopen(); }}) {
            try {
                open_anew();
                ADD_FAILURE() << "opened " << c.kind;
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), said);
            }
        }
        if (socket_fd >= 0) close(socket_fd);
        socket_fd = -1;
        std::filesystem::remove(path);
        // With the foreign file removed, a Check that may create makes a new object and offers it.
        EXPECT_EQ(watched.Check(true), WatchedObject::Finding::CREATED);
    }
}

TEST_F(NorvelTest, RefWriterCreatesTheRecordAndClearKeepsTheStamps) {
    SHMRef ref("Ref");
    ShmRefRecord* record = ref.GetPtrToWrite();
    ASSERT_NE(record, nullptr);
    EXPECT_GE(SizeOf("Ref"), sizeof(ShmRefRecord));
    record->reference[2393] = 3.0f;
    record->sample_number = 9;
    StoreStampRelease(record->timestamp, 4.5);
    bool flags[SHMREF_NUM_SEGMENTS];
    // Odd segments are enabled: segment 0 is off, while segments 1 and 797 are on.
    for (std::size_t s = 0; s < SHMREF_NUM_SEGMENTS; ++s) flags[s] = s % 2 == 1;
    ref.Clear(flags);
    EXPECT_EQ(record->reference[2393], 0.0f);
    EXPECT_FALSE(record->segment_enabled[0]);
    EXPECT_TRUE(record->segment_enabled[797]);
    EXPECT_EQ(record->sample_number, 9);
    EXPECT_EQ(LoadStampAcquire(record->timestamp), 4.5);

    // Opens the existing record, so it sees the flags and the stamp written through ref.
    SHMRef reader("Ref");  // a second opener sees the same record
    EXPECT_TRUE(reader.GetPtrToWrite()->segment_enabled[1]);
    EXPECT_TRUE(StampUnchanged(reader.GetPtrToWrite()->timestamp, 4.5));
    EXPECT_FALSE(StampUnchanged(reader.GetPtrToWrite()->timestamp, 4.0));
    // StampUnchanged then reports false for 0.0 even though the value matches.
    StoreStampRelease(record->timestamp, 0.0);  // a writer in the middle of a rewrite
    EXPECT_FALSE(StampUnchanged(reader.GetPtrToWrite()->timestamp, 0.0));
}
