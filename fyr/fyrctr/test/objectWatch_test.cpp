/*
 * Tests ObjectWatch against shared-memory objects that other code removes, shrinks, remakes or
 * replaces with a FIFO or a directory. Mappings are registered with Add, each with a flag telling
 * whether the watch may make the object anew itself, and unregistered with Remove. Check returns
 * what the watch is waiting for, an empty string when all is in order, and sets a flag that the
 * steps show false with nothing registered and true otherwise. After each look the WatchedObjects
 * take any new mapping with TakeOffered, and each change is reported once as a warning on the
 * captured logger. The first test calls Check by hand; the second lets the watch's own thread look
 * every 5 ms.
 */
#include "m1/fyrctr/shared/objectWatch.hpp"

#include "koprt/testing/captureAppender.hpp"
#include "koprt/testing/testThread.hpp"
#include "koprt/testing/waitFor.hpp"
#include "m1/fyrctr/shared/statsMailbox.hpp"
#include "norvel/sharedObject.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace m1::fyrctr {
namespace {

using namespace std::chrono_literals;

class ObjectWatchTest : public ::testing::Test {
protected:
    norvel::testing::ScopedShmPrefix m_shm{"objwatch"};
    // The health value's writer, never started: what the watch hands on stays pending.
    kop::SildAsyncWriter m_writer{1s, 1000ms};
    // Target variable for the mailbox; the mailbox and the writer feed the health value that the
    // concurrency test counts in the writer's pending queue.
    kop::DoubleMap<kop::DbValue> m_target_var;
    StatsMailbox m_mailbox{m_writer, m_target_var, 1h};  // hands on nothing by itself here
};

// Two loops map "Meas", one writes "Ref", which the controller makes; another
// process changes the objects between two looks, or puts something else
// under their names.
TEST_F(ObjectWatchTest, SaysOnceWhatItDidAndNamesWhatItWaitsFor) {
    // Size each object is made with and grown back to; the shrink message names these 4096 bytes.
    constexpr std::size_t SIZE = 4096;
    norvel::WatchedObject edc_meas("Meas", SIZE);
    // A second mapping of the same name: after a remap, each of the two mappings logs its own
    // line.
    norvel::WatchedObject fdc_meas("Meas", SIZE);
    norvel::WatchedObject ref("Ref", SIZE);
    auto logger = log4cplus::Logger::getInstance("fyrctr.test.objectWatch");
    auto capture = kop::testing::CaptureAppender::Attach(logger);
    // With a period of one hour the watch's thread does not look on its own within the test, so
    // only the Check calls below drive it.
    ObjectWatch watch(m_mailbox, 1h);  // looked at by hand here
    bool watching = true;
    // With nothing registered, Check awaits nothing and clears the flag.
    EXPECT_EQ(watch.Check(watching), "");
    EXPECT_FALSE(watching);
    watch.Add(edc_meas, false, logger);
    // A second Add of the same object is ignored: the remap steps log two lines, one per mapping,
    // not three.
    watch.Add(edc_meas, false, logger);  // once
    watch.Add(fdc_meas, false, logger);
    watch.Add(ref, true, logger);

    // The name as the object appears under /dev/shm; the steps build paths as "/dev/shm" plus this
    // name.
    const std::string meas = norvel::ShmObjectName("Meas");
    const std::string ref_name = norvel::ShmObjectName("Ref");
    const auto foreign = [](const std::string& name, const char* kind) {
        return name + " is " + kind + ", not a shared-memory object, waiting for it to be replaced";
    };
    // Check returns this text in lower case and without the "looked at again every second" ending
    // that the warning carries.
    const std::string waiting = "shared memory " + meas + " was removed, waiting for it to be made anew";
    // Each step makes its change, then one Check must return waited_for and add exactly the
    // warning lines listed, no more.
    const struct Step {
        const char* what;
        std::function<void()> change;
        std::string waited_for;
        std::vector<std::string> lines;
    } steps[] = {
        {"in order", [] {}, "", {}},
        {"removed", [] { norvel::RemoveSharedObject("Meas"); }, waiting, {"Shared memory " + meas +
                                                                             " was removed, waiting for it to be made anew (looked at again every second)."}},
        {"still removed: said once", [] {}, waiting, {}},
        {"made anew: each mapping follows",
         [] { norvel::SharedObject other("Meas", SIZE); },
         "",
         {"Shared memory " + meas + " was made anew by another process: mapped the new object.",
          "Shared memory " + meas + " was made anew by another process: mapped the new object."}},
        {"cut short: grown back once, both mappings whole again",
         [&] {
             // Cuts the object down to 16 bytes under both live mappings; the watch grows it back
             // to SIZE once, and both mappings are whole again.
             const int fd = shm_open(meas.c_str(), O_RDWR, 0);
             ASSERT_EQ(ftruncate(fd, 16), 0);
             close(fd);
         },
         "",
         {"Shared memory " + meas + " had shrunk below its 4096 bytes: grown back to them and mapped again."}},
        {"the controller's own removed: made anew", [] { norvel::RemoveSharedObject("Ref"); }, "",
         {"Shared memory " + norvel::ShmObjectName("Ref") + " was removed: made it anew."}},
        {"a FIFO in its place: named once, the mappings kept",
         [&] {
             norvel::RemoveSharedObject("Meas");
             // A FIFO under the object's name: the watch names it and waits, keeping the old
             // mappings instead of mapping the FIFO.
             ASSERT_EQ(mkfifo(("/dev/shm" + meas).c_str(), 0644), 0);
         },
         "shared memory " + foreign(meas, "a FIFO"),
         {"Shared memory " + foreign(meas, "a FIFO") + " (looked at again every second)."}},
        {"an object in its place again: each mapping follows",
         [&] {
             // Removing the FIFO and making a real object lets both mappings follow, as in the
             // earlier remake.
             ASSERT_EQ(unlink(("/dev/shm" + meas).c_str()), 0);
             norvel::SharedObject other("Meas", SIZE);
         },
         "",
         {"Shared memory " + meas + " was made anew by another process: mapped the new object.",
          "Shared memory " + meas + " was made anew by another process: mapped the new object."}},
        {"a directory in the place of the controller's own: named, not made anew",
         [&] {
             norvel::RemoveSharedObject("Ref");
             // A directory under the name of the object this watch may make itself: it is named
             // and waited for, not overwritten.
             ASSERT_EQ(mkdir(("/dev/shm" + ref_name).c_str(), 0755), 0);
         },
         "shared memory " + foreign(ref_name, "a directory"),
         {"Shared memory " + foreign(ref_name, "a directory") + " (looked at again every second)."}},
        {"the directory gone: made anew", [&] { ASSERT_EQ(rmdir(("/dev/shm" + ref_name).c_str()), 0); }, "",
         {"Shared memory " + ref_name + " was removed: made it anew."}},
        {"in order again", [] {}, "", {}},
    };
    // Index of the first captured event not yet compared, so each step counts only the lines it
    // added.
    std::size_t seen = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(watch.Check(watching), step.waited_for);
        EXPECT_TRUE(watching);
        // The loops take what was mapped for them between two looks.
        edc_meas.TakeOffered();
        fdc_meas.TakeOffered();
        ref.TakeOffered();
        const auto& events = kop::testing::CaptureAppender::Events(capture);
        // An exact count is what shows a lasting state is not reported again, as in the "still
        // removed" step.
        ASSERT_EQ(events.size(), seen + step.lines.size());
        for (const std::string& line : step.lines) {
            EXPECT_EQ(events[seen].getLogLevel(), log4cplus::WARN_LOG_LEVEL);
            EXPECT_EQ(events[seen++].getMessage(), line);
        }
    }
    // The shrink and the replacements must not leave either mapping broken.
    EXPECT_TRUE(edc_meas.Intact());
    EXPECT_TRUE(fdc_meas.Intact());

    watch.Remove(edc_meas);
    watch.Remove(fdc_meas);
    watch.Remove(ref);
    // With every mapping removed, Check awaits nothing even though the Meas object is gone.
    norvel::RemoveSharedObject("Meas");
    EXPECT_EQ(watch.Check(watching), "");
    EXPECT_FALSE(watching);
    kop::testing::CaptureAppender::Detach(logger, capture);
}

// The watch's own thread looks without being asked while a loop registers,
// leaves and takes the new mappings; what it waits for reaches the health
// value at once, without a pass of the mailbox. Stopping waits for no period.
TEST_F(ObjectWatchTest, ConcurrencyItsThreadLooksWhileALoopComesAndGoes) {
    constexpr std::size_t SIZE = 4096;
    norvel::WatchedObject meas("Meas", SIZE);
    auto logger = log4cplus::Logger::getInstance("fyrctr.test.objectWatchThread");
    auto capture = kop::testing::CaptureAppender::Attach(logger);
    const std::string name = norvel::ShmObjectName("Meas");
    const auto said = [&](const std::string& line) {
        std::size_t n = 0;
        for (const auto& event : kop::testing::CaptureAppender::Events(capture)) n += event.getMessage() == line;
        return n;
    };
    const std::string waiting = "Shared memory " + name + " was removed, waiting for it to be made anew (looked at again every second).";
    const std::string remapped = "Shared memory " + name + " was made anew by another process: mapped the new object.";
    {
        // A period of 5 ms makes the watch's own thread look repeatedly while the loop below races
        // it.
        ObjectWatch watch(m_mailbox, 5ms);
        std::atomic<bool> stop{false};
        // The loop adds, takes and removes over and over, then adds once more, so it ends
        // registered for good.
        kop::testing::TestThread loop([&] {
            while (!stop.load()) {
                watch.Add(meas, false, logger);
                meas.TakeOffered();
                watch.Remove(meas);
            }
            watch.Add(meas, false, logger);
        });
        norvel::RemoveSharedObject("Meas");
        // Only the watch's thread can notice the removal here, since the test never calls Check.
        EXPECT_TRUE(kop::testing::WaitFor([&] { return said(waiting) > 0; }, 10s));
        stop = true;
        loop.join();
        // Registered for good now: said once more at most, and the health value handed on.
        EXPECT_TRUE(kop::testing::WaitFor([&] { return m_writer.PendingCount() == 2; }, 10s))
            << "health and reason";
        // The loop's last Add may report the missing object once more, so at most one more waiting
        // line is allowed after this count.
        const std::size_t waits = said(waiting);
        { norvel::SharedObject other("Meas", SIZE); }
        // The remake is noticed by the thread alone, and the mapping follows it.
        EXPECT_TRUE(kop::testing::WaitFor([&] { return said(remapped) > 0; }, 10s));
        EXPECT_LE(said(waiting), waits + 1);
        meas.TakeOffered();
        watch.Remove(meas);
    }
    EXPECT_TRUE(meas.Intact());

    const auto before = std::chrono::steady_clock::now();
    { ObjectWatch idle(m_mailbox, 1h); }
    // Destroying an idle watch with a one-hour period must return promptly, so stopping does not
    // wait out a period.
    EXPECT_LT(std::chrono::steady_clock::now() - before, kop::testing::Scaled(1s)) << "the join waited for the period";
    kop::testing::CaptureAppender::Detach(logger, capture);
}

}  // namespace
}  // namespace m1::fyrctr
