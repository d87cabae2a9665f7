// Objects that another process shrinks or makes anew under a mapping.
#include "norvel/SHMRef.hpp"
#include "norvel/mappingFault.hpp"
#include "norvel/sharedObject.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"
#include "norvel/watchedObject.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

using namespace m1::norvel;

namespace {

class MappingFaultTest : public ::testing::Test {
protected:
    m1::norvel::testing::ScopedShmPrefix m_shm{"faulttest"};
};

// Runs `change` in a child process, as a front end would, and waits for it.
void InOtherProcess(const std::function<bool()>& change) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(change() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

bool Truncate(const std::string& name, off_t size) {
    const int fd = shm_open(ShmObjectName(name).c_str(), O_RDWR, 0);
    const bool done = fd >= 0 && ftruncate(fd, size) == 0;
    if (fd >= 0) close(fd);
    return done;
}

bool MakeAnew(const std::string& name, off_t size) {
    if (shm_unlink(ShmObjectName(name).c_str()) != 0) return false;
    const int fd = shm_open(ShmObjectName(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    const bool done = fd >= 0 && ftruncate(fd, size) == 0;
    if (fd >= 0) close(fd);
    return done;
}

}  // namespace

TEST_F(MappingFaultTest, AnAccessBeyondAShrunkObjectFailsInsteadOfKillingTheProcess) {
    constexpr std::size_t size = 3 * 4096;
    SharedObject object("Obj", size);
    auto* bytes = static_cast<volatile char*>(object.Data());
    char copy[64];
    EXPECT_TRUE(GuardMappingFaults([&] { std::memcpy(copy, const_cast<char*>(bytes) + 8192, sizeof copy); }));
    EXPECT_EQ(object.CurrentSize(), size);

    InOtherProcess([] { return Truncate("Obj", 4096); });
    EXPECT_EQ(object.CurrentSize(), 4096U);
    struct Case {
        const char* what;
        std::function<void()> access;
        bool whole;
    };
    const Case cases[] = {
        {"read within what is left", [&] { copy[0] = bytes[100]; }, true},
        {"read beyond", [&] { std::memcpy(copy, const_cast<char*>(bytes) + 8192, sizeof copy); }, false},
        {"write beyond", [&] { bytes[4096] = 1; }, false},
        {"nested, the inner one faults",
         [&] { EXPECT_FALSE(GuardMappingFaults([&] { copy[0] = bytes[5000]; })); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GuardMappingFaults(c.access), c.whole);
    }
    // A throwing access leaves no guard behind.
    EXPECT_THROW(GuardMappingFaults([] { throw std::runtime_error("thrown"); }), std::runtime_error);
    EXPECT_EQ(detail::CurrentFaultScope(), nullptr);
}

// The writer's object as another process changes it: a watcher looks at the
// name, and the writer takes what the watcher mapped between two writes.
TEST_F(MappingFaultTest, AnObjectMadeAnewIsSeenAndMappedAgain) {
    using Finding = WatchedObject::Finding;
    SHMRef ref("Ref");
    WatchedObject& watched = ref.Watched();
    EXPECT_EQ(watched.Check(true), Finding::SAME);
    EXPECT_FALSE(ref.TakeNewMapping());
    EXPECT_TRUE(ref.Intact());
    ref.GetPtrToWrite()->sample_number = 7;

    InOtherProcess([] { return MakeAnew("Ref", sizeof(ShmRefRecord)); });
    EXPECT_EQ(ref.GetPtrToWrite()->sample_number, 7) << "the old mapping stays until mapped anew";
    EXPECT_EQ(watched.Check(true), Finding::REMAPPED);
    EXPECT_EQ(ref.GetPtrToWrite()->sample_number, 7) << "and until the writer takes the new one";
    EXPECT_EQ(watched.Check(true), Finding::NOT_TAKEN);
    EXPECT_TRUE(ref.TakeNewMapping());
    EXPECT_EQ(ref.GetPtrToWrite()->sample_number, 0);
    EXPECT_FALSE(ref.TakeNewMapping());
    EXPECT_EQ(watched.Check(true), Finding::SAME);

    // Cut short: grown back to the record, the same object.
    InOtherProcess([] { return Truncate("Ref", 16); });
    EXPECT_FALSE(ref.Intact());
    EXPECT_EQ(watched.Check(true), Finding::GROWN);
    EXPECT_TRUE(ref.Intact());
    EXPECT_TRUE(ref.TakeNewMapping());
    EXPECT_EQ(watched.Check(true), Finding::SAME);

    // Removed and not yet made anew: the mapping stays, unless the caller makes the object.
    InOtherProcess([] { return shm_unlink(ShmObjectName("Ref").c_str()) == 0; });
    EXPECT_EQ(watched.Check(false), Finding::GONE);
    EXPECT_FALSE(ref.TakeNewMapping());
    EXPECT_EQ(watched.Check(true), Finding::CREATED);
    EXPECT_TRUE(ref.TakeNewMapping());
    ref.GetPtrToWrite()->sample_number = 11;
    {
        SharedObject reader("Ref", sizeof(ShmRefRecord));
        EXPECT_EQ(static_cast<const ShmRefRecord*>(reader.Data())->sample_number, 11) << "the name refers to it";
    }
    EXPECT_EQ(watched.Check(true), Finding::SAME);

    // A mapping offered and not taken is dropped by opening by name again;
    // opening makes a removed object anew, of the record's size.
    InOtherProcess([] { return shm_unlink(ShmObjectName("Ref").c_str()) == 0; });
    EXPECT_EQ(watched.Check(true), Finding::CREATED);
    InOtherProcess([] { return shm_unlink(ShmObjectName("Ref").c_str()) == 0; });
    ref.Reopen();
    EXPECT_FALSE(ref.TakeNewMapping());
    EXPECT_TRUE(ref.Intact());
    EXPECT_EQ(watched.Check(false), Finding::SAME);
    EXPECT_EQ(ref.ObjectName(), ShmObjectName("Ref"));
}
