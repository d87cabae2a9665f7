#include "ribbek/ActivityReceive.hpp"
#include "koprt/testing/freePort.hpp"
#include "koprt/testing/testThread.hpp"
#include "koprt/testing/waitFor.hpp"

#include "koprt/actionMgr.hpp"
#include "koprt/testing/bareApplication.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <future>
#include <mutex>
#include <stdexcept>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using m1::ribbek::ActivityReceive;

namespace {

// Keeps every time it is given, and how they were grouped in calls, so a test
// sees exactly what reached the loops. `on_trigger` runs after each call's
// times are kept, on the receiver's thread.
class RecordingNotifier {
public:
    void TriggerSync(double t) { TriggerSync(std::span<const double>(&t, 1)); }
    void TriggerSync(std::span<const double> times) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_times.insert(m_times.end(), times.begin(), times.end());
            m_calls.emplace_back(times.begin(), times.end());
        }
        if (on_trigger) on_trigger();
    }
    std::vector<double> Times() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }
    std::vector<std::vector<double>> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    std::function<void()> on_trigger;

private:
    std::mutex m_mutex;
    std::vector<double> m_times;
    std::vector<std::vector<double>> m_calls;
};

class NoActions : public kop::ActionMgr {
public:
    void CreateActions(kop::Application&) override {}
    void CreateActivities(kop::Application&) override {}
};

// A 32-byte packet (or `size` bytes) with `t` big-endian at byte 24.
std::vector<unsigned char> Packet(double t, std::size_t size = 32) {
    std::vector<unsigned char> p(std::max<std::size_t>(size, 32), 0xAA);
    std::uint64_t bits = std::bit_cast<std::uint64_t>(t);
    for (int i = 7; i >= 0; --i, bits >>= 8) p[24 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(bits);
    p.resize(size);
    return p;
}

void Send(std::uint16_t port, const std::vector<unsigned char>& packet) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    close(fd);
}

using kop::testing::WaitFor;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// The console output while it lives, readable at any time (a test that
// waits for a line reads it before the end).
class ConsoleCapture {
public:
    ConsoleCapture() : m_file(std::tmpfile()), m_console(::dup(STDOUT_FILENO)) {
        if (m_file == nullptr || m_console < 0) throw std::runtime_error("cannot capture the console");
        std::fflush(stdout);
        ::dup2(::fileno(m_file), STDOUT_FILENO);
    }
    ~ConsoleCapture() {
        std::fflush(stdout);
        ::dup2(m_console, STDOUT_FILENO);
        ::close(m_console);
        std::fclose(m_file);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string Text() const {
        std::fflush(stdout);
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(::fileno(m_file), buffer, sizeof buffer, at);
            if (n <= 0) return text;
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }

private:
    std::FILE* m_file;
    int m_console;
};

class ActivityReceiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        kop::Logger::EnableConsole() = true;
        kop::Logger::ReportingLevel() = kop::INFO;
        m_port = kop::testing::FreePort();
    }
    void TearDown() override { kop::Logger::EnableConsole() = false; }

    // A receiver of this test's port that reports to `notifier`, started with
    // the console captured; true once a good packet got through (its socket
    // is bound). The caller stops it and takes the captured output.
    bool StartCapturing(ActivityReceive<RecordingNotifier>& receiver, RecordingNotifier& notifier) {
        ::testing::internal::CaptureStdout();
        return Start(receiver, notifier);
    }
    bool Start(ActivityReceive<RecordingNotifier>& receiver, RecordingNotifier& notifier) {
        receiver.start(nullptr);
        return WaitFor([&] {
            Send(m_port, Packet(0.5));
            return !notifier.Times().empty();
        });
    }

    kop::testing::BareDataContext m_data;
    kop::testing::BareApplication m_app{"receivetest", m_data};
    std::uint16_t m_port = 0;
};

}  // namespace

TEST(SyncPacket, TimeIsReadBigEndianAtByte24AndBadPacketsAreRefused) {
    double t = -1;
    auto one = Packet(0.0);
    const unsigned char bits[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    std::copy(bits, bits + 8, one.begin() + 24);
    ASSERT_TRUE(m1::ribbek::DecodeSyncTime(reinterpret_cast<const std::byte*>(one.data()), one.size(), t));
    EXPECT_EQ(t, 1.0);
    struct Case {
        double time;
        std::size_t size;
        bool accepted;
    };
    const Case cases[] = {{2.5, 32, true},
                          {2.5, 64, true},
                          {2.5, 31, false},
                          {2.5, 0, false},
                          {std::numeric_limits<double>::quiet_NaN(), 32, false},
                          {std::numeric_limits<double>::infinity(), 32, false},
                          {-std::numeric_limits<double>::infinity(), 40, false}};
    for (const Case& c : cases) {
        auto p = Packet(c.time, c.size);
        t = -1;
        EXPECT_EQ(m1::ribbek::DecodeSyncTime(reinterpret_cast<const std::byte*>(p.data()), p.size(), t), c.accepted)
            << c.time << " " << c.size;
        EXPECT_EQ(t, c.accepted ? c.time : -1);
    }
}

TEST_F(ActivityReceiveTest, ConcurrencyEveryWaiterGetsTheTime) {
    m1::ribbek::SyncNotifier notifier;
    ActivityReceive<m1::ribbek::SyncNotifier> receiver(m_app, notifier, "127.0.0.1:" + std::to_string(m_port),
                                                       "127.0.0.1", 50, -1, -1);
    receiver.start(nullptr);
    std::atomic<int> done{0};
    double got[2] = {0, 0};
    std::vector<kop::testing::TestThread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&, i] {
            double t = 0;
            while (!notifier.WaitForSync(t, 5000ms)) {
            }
            got[i] = t;
            ++done;
        });
    }
    // A notification reaches only the loops waiting at that moment: repeat it.
    EXPECT_TRUE(WaitFor([&] {
        Send(m_port, Packet(1.0));
        return done.load() == 2;
    }));
    for (auto& w : waiters) w.join();
    receiver.stop(nullptr);
    EXPECT_EQ(got[0], 1.0);
    EXPECT_EQ(got[1], 1.0);
}

TEST_F(ActivityReceiveTest, ConcurrencyShortAndNonFinitePacketsAreDroppedWithOneWarning) {
    RecordingNotifier notifier;
    ActivityReceive<RecordingNotifier> receiver(m_app, notifier, "127.0.0.1:" + std::to_string(m_port), "127.0.0.1",
                                                1000, -1, -1);
    ASSERT_TRUE(StartCapturing(receiver, notifier));
    Send(m_port, Packet(2.0, 31));
    Send(m_port, Packet(std::numeric_limits<double>::quiet_NaN()));
    Send(m_port, Packet(std::numeric_limits<double>::infinity()));
    Send(m_port, Packet(2.5));
    Send(m_port, Packet(3.0, 48));
    EXPECT_TRUE(WaitFor([&] { return notifier.Times().size() >= 3 && notifier.Times().back() == 3.0; }));
    receiver.stop(nullptr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<double> times = notifier.Times();
    while (!times.empty() && times.front() == 0.5) times.erase(times.begin());
    EXPECT_EQ(times, (std::vector<double>{2.5, 3.0}));
    EXPECT_EQ(Count(out, "ActivityReceive - Dropped 1 SYNC msg(s)"), 1u) << out;
    EXPECT_EQ(Count(out, "Dropped"), 1u) << out;  // at most one per second
}

// Drops after the line of a second are held and counted; the first drop
// once the second has passed writes them all with it.
TEST_F(ActivityReceiveTest, ConcurrencyDropsHeldWithinASecondGoIntoTheNextLine) {
    RecordingNotifier notifier;
    ActivityReceive<RecordingNotifier> receiver(m_app, notifier, "127.0.0.1:" + std::to_string(m_port), "127.0.0.1",
                                                1000, -1, -1);
    ConsoleCapture console;
    ASSERT_TRUE(Start(receiver, notifier));
    Send(m_port, Packet(1.0, 31));
    Send(m_port, Packet(std::numeric_limits<double>::quiet_NaN()));
    Send(m_port, Packet(std::numeric_limits<double>::infinity()));
    Send(m_port, Packet(1.5));
    ASSERT_TRUE(WaitFor([&] { return notifier.Times().back() == 1.5; }));
    EXPECT_EQ(Count(console.Text(), "Dropped"), 1u) << console.Text();
    // The interval is wall time: one more drop a look, each followed by a
    // good packet that shows it was handled, until the held ones are written.
    std::uint64_t more = 0;
    double good = 1.5;
    const bool written = WaitFor(
        [&] {
            Send(m_port, Packet(-std::numeric_limits<double>::infinity()));
            ++more;
            good += 0.5;
            Send(m_port, Packet(good));
            if (!WaitFor([&] { return notifier.Times().back() == good; })) return true;
            return Count(console.Text(), "Dropped") > 1;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    receiver.stop(nullptr);
    const std::string out = console.Text();
    ASSERT_TRUE(written) << out;
    EXPECT_EQ(notifier.Times().back(), good);
    EXPECT_EQ(Count(out, "ActivityReceive - Dropped 1 SYNC msg(s)"), 1u) << out;
    EXPECT_EQ(Count(out, "ActivityReceive - Dropped " + std::to_string(2 + more) + " SYNC msg(s)"), 1u) << out;
    EXPECT_EQ(Count(out, "Dropped"), 2u) << out;
}

// A receiver kept from running (here held in its hand-over, as a loop of
// higher priority on its CPU keeps it while a cycle overruns) hands the
// packets queued meanwhile over in one call, oldest first: the loop then
// wakes with the newest time, not with each stale one in turn.
TEST_F(ActivityReceiveTest, ConcurrencyPacketsQueuedWhileHeldAreHandedOverInOneCall) {
    RecordingNotifier notifier;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    notifier.on_trigger = [&] {
        if (calls.fetch_add(1) == 0) released.wait();
    };
    ActivityReceive<RecordingNotifier> receiver(m_app, notifier, "127.0.0.1:" + std::to_string(m_port), "127.0.0.1",
                                                100, -1, -1);
    receiver.start(nullptr);
    struct Release {
        std::promise<void>& p;
        ~Release() { p.set_value(); }
    };
    {
        Release guard{release};
        // The socket is bound once the first packet gets through; the
        // receiver then holds in its first hand-over.
        ASSERT_TRUE(WaitFor([&] {
            Send(m_port, Packet(1.0));
            return calls.load() > 0;
        }));
        Send(m_port, Packet(2.0));
        Send(m_port, Packet(3.0, 31));  // garbage in the queue is still dropped
        Send(m_port, Packet(4.0));
        Send(m_port, Packet(5.0));
    }
    EXPECT_TRUE(WaitFor([&] { return !notifier.Times().empty() && notifier.Times().back() == 5.0; }));
    receiver.stop(nullptr);
    const auto all = notifier.Calls();
    ASSERT_GE(all.size(), 2u);
    std::vector<double> second = all[1];
    // Copies of the first packet sent while the socket was being bound.
    second.erase(std::remove(second.begin(), second.end(), 1.0), second.end());
    EXPECT_EQ(second, (std::vector<double>{2.0, 4.0, 5.0}));
}

TEST_F(ActivityReceiveTest, ConcurrencyWarnsOnceOnSilenceAndOnceOnResumptionAndStopsAgain) {
    RecordingNotifier notifier;
    ActivityReceive<RecordingNotifier> receiver(m_app, notifier, "127.0.0.1:" + std::to_string(m_port), "127.0.0.1", 10,
                                                -1, -1);
    ::testing::internal::CaptureStdout();
    receiver.start(nullptr);
    std::this_thread::sleep_for(100ms);  // several periods without a packet
    EXPECT_TRUE(WaitFor([&] {
        Send(m_port, Packet(4.0));
        return !notifier.Times().empty();
    }));
    receiver.stop(nullptr);
    EXPECT_TRUE(receiver.IsThreadJoined());
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Up to the resumption: the receiver may time out again before the stop.
    const std::string resumed = "ActivityReceive - Timeouts waiting for SYNC msg stopped after ";
    const std::string silence = out.substr(0, out.find(resumed));
    EXPECT_EQ(Count(silence, "ActivityReceive - Timeout waiting for SYNC msg!"), 1u) << out;
    EXPECT_EQ(Count(out, resumed), 1u) << out;

    receiver.start(nullptr);  // a stopped receiver starts again on a fresh socket
    EXPECT_TRUE(WaitFor([&] {
        Send(m_port, Packet(5.0));
        return notifier.Times().back() == 5.0;
    }));
    receiver.stop(nullptr);
}

// A stop ends a receive that would wait a minute at once, and a wait cut
// short by the stop is no time-out.
TEST_F(ActivityReceiveTest, ConcurrencyAStopEndsTheWaitWhateverTheReceivePeriod) {
    RecordingNotifier notifier;
    ActivityReceive<RecordingNotifier> receiver(m_app, notifier, "127.0.0.1:" + std::to_string(m_port), "127.0.0.1",
                                                60000, -1, -1);
    ::testing::internal::CaptureStdout();
    for (int run = 0; run < 2; ++run) {
        receiver.start(nullptr);
        // Waiting for the next packet once this one got through.
        ASSERT_TRUE(WaitFor([&] {
            Send(m_port, Packet(7.0 + run));
            return !notifier.Times().empty() && notifier.Times().back() == 7.0 + run;
        }));
        std::this_thread::sleep_for(50ms);
        const auto before = std::chrono::steady_clock::now();
        receiver.stop(nullptr);
        const auto took = std::chrono::steady_clock::now() - before;
        EXPECT_TRUE(receiver.IsThreadJoined());
        EXPECT_LT(took, kop::testing::Scaled(1s))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    // Stopped before its socket exists.
    receiver.start(nullptr);
    receiver.stop(nullptr);
    EXPECT_TRUE(receiver.IsThreadJoined());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(out, "Timeout"), 0u) << out;
    EXPECT_EQ(Count(out, "Dropped"), 0u) << out;
    // At INFO a start writes nothing: its placement lines are at DEBUG.
    EXPECT_EQ(Count(out, " runs on "), 0u) << out;
}

TEST_F(ActivityReceiveTest, ConcurrencyFailureEndsTheThreadAndPostsTheErrorEvent) {
    const auto chart = std::filesystem::temp_directory_path() / ("receive-" + std::to_string(getpid()) + ".xml");
    std::ofstream(chart) << R"(<scxml xmlns="http://www.w3.org/2005/07/scxml" version="1.0" initial="Running">
  <state id="Running"><transition event="EventsApp.Error" target="Failed"/></state>
  <state id="Failed"/>
</scxml>
)";
    NoActions actions;

    struct Case {
        std::string endpoint;
        std::int64_t period;
        std::string error;
    };
    const Case cases[] = {
        {"no-address:" + std::to_string(m_port), 10, "Invalid IPv4 address: 'no-address'"},
        {"127.0.0.1:" + std::to_string(m_port), 0, "receive period must be at least 1 msec, got 0"},
    };
    for (const Case& c : cases) {
        m_app.GetSMAdapter().Start(chart.string(), {}, actions);
        ASSERT_EQ(m_app.GetSMAdapter().GetState(), "Running");
        RecordingNotifier notifier;
        ActivityReceive<RecordingNotifier> receiver(m_app, notifier, c.endpoint, "127.0.0.1", c.period, -1, -1);
        ::testing::internal::CaptureStdout();
        receiver.start(nullptr);
        const bool ended = WaitFor([&] { return !receiver.IsRunning(); });
        const std::size_t handled = m_app.GetIoContext().poll();  // the event it posted before it ended
        m_app.GetIoContext().restart();
        receiver.stop(nullptr);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(handled, 1u);
        EXPECT_EQ(m_app.GetSMAdapter().GetState(), "Failed");
        EXPECT_TRUE(ended);
        EXPECT_EQ(Count(out, "ERROR"), 1u) << out;
        EXPECT_NE(out.find(c.error), std::string::npos) << out;
        m_app.GetSMAdapter().Stop();
    }
    std::filesystem::remove(chart);
}

TEST_F(ActivityReceiveTest, ConcurrencySettingsMapReplacesTheConstructorSettings) {
    RecordingNotifier notifier;
    ActivityReceive<RecordingNotifier> receiver(m_app, notifier, "no-address:1", "no-address", 0, 3, 4);
    m1::dovran::ConfigMap map;
    map.Set(m1::ribbek::KEY_CONFIG_SYNC_RECEIVE_CPU, "-1");
    map.Set(m1::ribbek::KEY_CONFIG_SYNC_RECEIVE_PRIORITY, "-1");
    map.Set(m1::ribbek::KEY_CONFIG_SYNC_MCAST_ENDPOINT, "127.0.0.1:" + std::to_string(m_port));
    map.Set(m1::ribbek::KEY_CONFIG_SYNC_IF_ADDRESS, "127.0.0.1");
    map.Set(m1::ribbek::KEY_CONFIG_SYNC_RECEIVE_PERIOD_MSEC, "20");
    receiver.Init(map);
    EXPECT_EQ(receiver.GetCPU(), -1);
    EXPECT_EQ(receiver.GetPriority(), -1);
    receiver.start(nullptr);
    EXPECT_TRUE(WaitFor([&] {
        Send(m_port, Packet(6.0));
        return !notifier.Times().empty();
    }));
    receiver.stop(nullptr);
    EXPECT_EQ(notifier.Times().front(), 6.0);
}
