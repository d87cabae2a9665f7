// One-way latencies of the controller's inputs on loopback:
//  - UdpRoundTrip: a bare 32-byte UDP round trip between two threads, the
//    floor (its half is the one-way floor the others are compared with);
//  - SyncToWaiter: a synchronisation packet sent until a loop waiting on the
//    notifier wakes, through the synchronisation receiver;
//  - StampToRead: the fake front end stamping a half of "M1EsMeas" until
//    GetPtrToRead of a waiting reader returns it, with the kernel's default
//    timer slack and with the 1 ns slack a real-time thread runs with.
// The sender puts its steady-clock time in the packet or the stamp, the
// receiving side subtracts it from its own: one clock, no skew.
#include "bench/quietLog.hpp"
#include "m1/fyrctr/testing/fakeFrontEnd.hpp"
#include "norvel/SHMMeas.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"
#include "ribbek/ActivityReceive.hpp"
#include "ribbek/syncNotifier.hpp"

#include "koprt/testing/bareApplication.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

double g_floor_one_way_us = 0.0;  // half the median UDP round trip of this run

struct Stats {
    double median = 0.0;
    double p99 = 0.0;
};

Stats Summarise(std::vector<double>& us) {
    Stats s;
    if (us.empty()) return s;
    std::sort(us.begin(), us.end());
    s.median = us[us.size() / 2];
    s.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    return s;
}

void Report(benchmark::State& state, std::vector<double>& us) {
    const Stats s = Summarise(us);
    state.counters["median_us"] = s.median;
    state.counters["p99_us"] = s.p99;
    if (g_floor_one_way_us > 0.0) state.counters["x_udp_one_way"] = s.median / g_floor_one_way_us;
}

int BoundSocket(std::uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

void SendTo(int fd, std::uint16_t port, const unsigned char* data, std::size_t size) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

void BM_UdpRoundTrip(benchmark::State& state) {
    std::uint16_t a_port = 0;
    std::uint16_t b_port = 0;
    const int a = BoundSocket(a_port);
    const int b = BoundSocket(b_port);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        unsigned char buf[64];
        timeval tv{0, 100000};
        setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        while (!stop) {
            const ssize_t n = recv(b, buf, sizeof(buf), 0);
            if (n > 0) SendTo(b, a_port, buf, static_cast<std::size_t>(n));
        }
    });
    unsigned char packet[32] = {};
    unsigned char reply[64];
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = Clock::now();
        SendTo(a, b_port, packet, sizeof(packet));
        recv(a, reply, sizeof(reply), 0);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    stop = true;
    echo.join();
    close(a);
    close(b);
    std::vector<double> copy = us;
    g_floor_one_way_us = Summarise(copy).median / 2.0;
    Report(state, us);
    state.counters["one_way_floor_us"] = g_floor_one_way_us;
}

void BM_SyncToWaiter(benchmark::State& state) {
    std::uint16_t port = 0;
    close(BoundSocket(port));  // a free port for the receiver
    kop::testing::BareDataContext data;
    kop::testing::BareApplication app("shmsync", data);
    m1::ribbek::SyncNotifier notifier;
    m1::ribbek::ActivityReceive<m1::ribbek::SyncNotifier> receiver(app, notifier, "127.0.0.1:" + std::to_string(port),
                                                                   "127.0.0.1", 100, -1, -1);
    receiver.start(nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> woken{0};
    std::atomic<bool> waiting{false};
    std::vector<double> us;
    us.reserve(100000);
    std::thread loop([&] {
        while (!stop) {
            double t = 0.0;
            waiting = true;
            if (notifier.WaitForSync(t, 100ms)) {
                us.push_back((Now() - t) * 1e6);
                waiting = false;
                woken.fetch_add(1);
            }
        }
    });
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    for (auto _ : state) {
        // Send only to a loop that waits, as the timing source does once per
        // cycle; a packet that came just before the wait began is sent again.
        const int target = woken.load() + 1;
        bool delivered = false;
        for (int attempt = 0; attempt < 100 && !delivered; ++attempt) {
            while (!waiting) std::this_thread::yield();
            std::this_thread::sleep_for(50us);
            unsigned char packet[32] = {};
            std::uint64_t bits = std::bit_cast<std::uint64_t>(Now());
            for (int i = 7; i >= 0; --i, bits >>= 8) packet[24 + i] = static_cast<unsigned char>(bits);
            SendTo(sender, port, packet, sizeof(packet));
            const auto give_up = Clock::now() + 20ms;
            while (woken.load() < target && Clock::now() < give_up) std::this_thread::yield();
            delivered = woken.load() >= target;
        }
        if (!delivered) {
            state.SkipWithError("packets are not delivered");
            break;
        }
    }
    stop = true;
    loop.join();
    receiver.stop(nullptr);
    close(sender);
    Report(state, us);
}

void BM_StampToRead(benchmark::State& state) {
    const m1::norvel::testing::ScopedShmPrefix shm("shmsync");
    {
        m1::fyrctr::testing::FakeFrontEnd front_end(m1::fyrctr::testing::FakeFrontEndOptions{});
        m1::norvel::SHMMeas<m1::norvel::FE_TYPES_COLLECT_ES_MEAS> reader(m1::norvel::NORVEL_IPC_NAME_SHMMEAS_ES);
        std::atomic<bool> stop{false};
        std::atomic<int> read{0};
        std::atomic<bool> waiting{false};
        std::vector<double> us;
        us.reserve(100000);
        const bool tight_slack = state.range(0) != 0;
        std::thread loop([&] {
            // The kernel lets a normal thread's 1 us sleep run 50 us late; a
            // real-time thread has no such slack.
            if (tight_slack) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
            double last = 0.0;
            while (!stop) {
                waiting = true;
                const auto* half = reader.GetPtrToRead(last, 100ms);
                if (half == nullptr) continue;
                const double stamp = m1::norvel::LoadStampAcquire(half->timestamp);
                us.push_back((Now() - stamp) * 1e6);
                waiting = false;
                last = stamp;
                read.fetch_add(1);
            }
        });
        std::int64_t k = 0;
        for (auto _ : state) {
            while (!waiting) std::this_thread::yield();
            std::this_thread::sleep_for(50us);
            front_end.WriteHalf(static_cast<int>(k % 2), static_cast<std::uint64_t>(k), Now(), 1.0f, 1.0f);
            ++k;
            const auto give_up = Clock::now() + 1s;
            while (read.load() < k && Clock::now() < give_up) std::this_thread::yield();
            if (read.load() < k) {
                state.SkipWithError("a half was not picked up");
                break;
            }
        }
        stop = true;
        loop.join();
        Report(state, us);
    }
}

}  // namespace

BENCHMARK(BM_UdpRoundTrip)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_SyncToWaiter)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_StampToRead)->ArgName("tight_slack")->Arg(0)->Arg(1)->Iterations(5000)->UseRealTime();

int main(int argc, char** argv) {
    log4cplus::Initializer initializer;
    m1::bench::QuietLogging();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
