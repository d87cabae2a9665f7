// The EDC loop of the controller, both variants, at full size (798 segments;
// random P2EDC 2394 x 4788, PACT2MODES and MODES2PACT 2394 x 2394), closed over
// the fake front end: samples in shared memory, synchronisation packets over
// UDP on 127.0.0.1, references read back from "M1PactRef".
//
//   edc_loop [--variant pool|barrier|both] [--rate 500] [--workers N] [--cycles 5000] [--no-pin]
//            [--config FILE] [--fe-cpu N] [--fe-priority P] [--dma-latency-zero]
//
// --config takes the placement from a controller configuration document (the
// keys cfg/edc/cpu, priority, num_workers, workers/cpu, workers/priority,
// cfg/receive/cpu, priority), e.g. config/fyrctr/fyrctr-rt.yaml; the front end
// (this program's main thread) goes where --fe-cpu/--fe-priority say.
// --dma-latency-zero holds /dev/cpu_dma_latency at 0 for the whole run (no deep
// idle states), as a dedicated host would.
//
// Measured in the same run: the streaming floor (the workers' matrix bytes
// streamed once per cycle by as many threads on the same CPUs), the stall
// floor (trivial threads on the same CPUs at the same priorities, waking every
// period for as many periods: the periods in which one of them woke more than
// 1 ms late), the busy floor (the same CPUs kept busy for the cycle's median
// compute time every period: the periods in which one of them lost more than
// the rest of the period to the machine), the cycle's compute time with the
// workers' share and the loop thread's own steps, the latency from sending a
// synchronisation packet to its cycle's start and to its references being
// written (taken on the loop thread), packets not answered within the period
// and why (no cycle took them, their cycle started late, or ran too long),
// time-outs, missed samples and the resident memory.

#include "bench/pin.hpp"
#include "bench/quietLog.hpp"
#include "bench/streamFloor.hpp"
#include "koprt/testing/freePort.hpp"
#include "m1/fyrcore/utils.hpp"
#include "m1/fyrctr/edc/activityEdc.hpp"
#include "m1/fyrctr/edc/activityEdc2.hpp"
#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/testing/fakeFrontEnd.hpp"
#include "ribbek/ActivityReceive.hpp"

#include <cblas.h>
#include <fcntl.h>
#include <log4cplus/initializer.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using m1::fyrctr::testing::FakeFrontEnd;

constexpr int NUM_PACT = 2394;
constexpr int NUM_ES = 4788;

struct Options {
    std::string variant = "both";
    double rate_hz = 500.0;
    int workers = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    int cycles = 5000;
    bool pin = true;
    std::string config;  // placement from a controller configuration document
    int fe_cpu = -1;
    int fe_priority = -1;
    bool dma_latency_zero = false;
};

// Where each thread of the measurement runs: CPU and SCHED_FIFO priority, -1: not set.
struct Placement {
    int loop_cpu = -1, loop_priority = -1;
    std::vector<int> worker_cpus;
    int worker_priority = -1;
    int receiver_cpu = -1, receiver_priority = -1;
    int fe_cpu = -1, fe_priority = -1;
};

// Applies a CPU and a SCHED_FIFO priority to the calling thread; false when
// the priority was refused.
bool Place(int cpu, int priority) {
    m1::bench::Pin(cpu);
    if (priority < 0) return true;
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void Fill(std::vector<float>& v, unsigned seed, float scale) {
    unsigned x = seed * 2654435761U + 1U;
    for (auto& e : v) {
        x = x * 1664525U + 1013904223U;
        e = scale * (static_cast<float>(x >> 8) / 16777216.0F - 0.5F);
    }
}

struct Summary {
    double median = 0, p99 = 0, max = 0, rms = 0;
};

Summary Summarise(std::vector<double> v) {
    Summary s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
    s.median = at(0.5);
    s.p99 = at(0.99);
    s.max = v.back();
    double sq = 0;
    for (double x : v) sq += (x - s.median) * (x - s.median);
    s.rms = std::sqrt(sq / static_cast<double>(v.size()));
    return s;
}

long ResidentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return -1;
}

// Each of n threads, on the workers' CPUs at the workers' priority, streams
// its worker's matrix bytes once per cycle; the floor is the median cycle, as
// the calling thread (placed as the loop thread) sees it.
double StreamingFloorUs(const std::vector<int>& slices, const std::vector<int>& cpus, int priority, int cycles) {
    const int n = static_cast<int>(slices.size());
    std::barrier sync(n + 1);
    std::atomic<bool> done{false};
    std::vector<float> sinks(static_cast<std::size_t>(n) * 16, 0.0F);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            Place(cpus[static_cast<std::size_t>(i)], priority);
            const std::size_t s = static_cast<std::size_t>(slices[static_cast<std::size_t>(i)]);
            std::vector<float> bytes(s * NUM_ES + s * NUM_PACT + NUM_PACT * s);
            Fill(bytes, static_cast<unsigned>(i), 1.0F);
            sync.arrive_and_wait();
            while (true) {
                sync.arrive_and_wait();
                if (done.load()) break;
                sinks[static_cast<std::size_t>(i) * 16] += m1::bench::StreamFloor(bytes.data(), bytes.size());
                sync.arrive_and_wait();
            }
        });
    }
    sync.arrive_and_wait();
    std::vector<double> us;
    for (int c = 0; c < cycles; ++c) {
        const auto t0 = Clock::now();
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    done.store(true);
    sync.arrive_and_wait();
    for (auto& t : threads) t.join();
    return Summarise(us).median;
}

// Periods in which at least one thread raised its flag (flags[thread][period]).
int PeriodsFlagged(const std::vector<std::vector<std::uint8_t>>& flags) {
    const std::size_t periods = flags.empty() ? 0 : flags.front().size();
    int count = 0;
    for (std::size_t k = 0; k < periods; ++k) {
        bool any = false;
        for (const auto& thread : flags) any = any || thread[k] != 0;
        count += any ? 1 : 0;
    }
    return count;
}

// The machine's own stall floor, the cyclictest way: one trivial thread per
// (CPU, priority) pair of the measurement, waking at the same absolute times
// every period for `periods` periods; a period counts when any of them woke
// more than 1 ms late.
int StallFloor(const std::vector<std::pair<int, int>>& places, std::chrono::nanoseconds period, int periods,
               bool& refused) {
    const int n = static_cast<int>(places.size());
    std::vector<std::vector<std::uint8_t>> late(static_cast<std::size_t>(n),
                                                std::vector<std::uint8_t>(static_cast<std::size_t>(periods), 0));
    std::atomic<bool> any_refused{false};
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    start.tv_sec += 1;  // every thread placed before the first wake-up
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            const auto [cpu, priority] = places[static_cast<std::size_t>(i)];
            if (!Place(cpu, priority)) any_refused.store(true);
            const long long start_ns = start.tv_sec * 1000000000LL + start.tv_nsec;
            for (int k = 0; k < periods; ++k) {
                const long long due = start_ns + k * static_cast<long long>(period.count());
                timespec at{static_cast<time_t>(due / 1000000000LL), static_cast<long>(due % 1000000000LL)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
                }
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const long long woke = now.tv_sec * 1000000000LL + now.tv_nsec;
                late[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = woke - due > 1000000LL ? 1 : 0;
            }
        });
    }
    for (auto& t : threads) t.join();
    refused = any_refused.load();
    return PeriodsFlagged(late);
}

// What the machine alone costs a loop that keeps its CPUs busy: one thread
// per (CPU, priority) pair wakes every period as above and then computes
// (reads the clock) for `busy`; a period counts when one of them lost more
// than `slack` to a late wake-up and to gaps of more than 20 us between two
// clock reads (the CPU taken away), i.e. when a cycle of that length would
// have overrun its period on this machine with no fault of its own.
int BusyFloor(const std::vector<std::pair<int, int>>& places, std::chrono::nanoseconds period, int periods,
              std::chrono::nanoseconds busy, std::chrono::nanoseconds slack) {
    const int n = static_cast<int>(places.size());
    std::vector<std::vector<std::uint8_t>> over(static_cast<std::size_t>(n),
                                                std::vector<std::uint8_t>(static_cast<std::size_t>(periods), 0));
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    start.tv_sec += 1;
    const auto ns = [](const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            const auto [cpu, priority] = places[static_cast<std::size_t>(i)];
            Place(cpu, priority);
            for (int k = 0; k < periods; ++k) {
                const long long due = ns(start) + k * static_cast<long long>(period.count());
                timespec at{static_cast<time_t>(due / 1000000000LL), static_cast<long>(due % 1000000000LL)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
                }
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                long long last = ns(now);
                long long lost = last - due;
                while (last - due < busy.count()) {
                    clock_gettime(CLOCK_MONOTONIC, &now);
                    const long long t = ns(now);
                    if (t - last > 20000) lost += t - last;
                    last = t;
                }
                over[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = lost > slack.count() ? 1 : 0;
            }
        });
    }
    for (auto& t : threads) t.join();
    return PeriodsFlagged(over);
}

struct Matrices {
    fs::path dir;
    std::string p2edc, pact2modes, modes2pact;
};

Matrices WriteMatrices() {
    Matrices m;
    m.dir = fs::temp_directory_path() / ("edc_loop_" + std::to_string(::getpid()));
    fs::create_directories(m.dir);
    const auto write = [&](const char* name, int rows, int cols, unsigned seed) {
        std::vector<float> v(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
        Fill(v, seed, 2.0F / static_cast<float>(cols));
        const std::string file = (m.dir / (std::string(name) + ".fits")).string();
        m1::fyrcore::SaveMatrix<float>(file, name, rows, cols, v, true, m1::fyrcore::FITS_BINTABLE);
        return file;
    };
    m.p2edc = write("P2EDC", NUM_PACT, NUM_ES, 1U);
    m.pact2modes = write("PACT2MODES", NUM_PACT, NUM_PACT, 2U);
    m.modes2pact = write("MODES2PACT", NUM_PACT, NUM_PACT, 3U);
    return m;
}

std::string CpuList(int n, bool pin, int first) {
    std::ostringstream s;
    for (int i = 0; i < n; ++i) s << (i ? " " : "") << (pin ? first + i : -1);
    return s.str();
}

template <class Activity>
void RunVariant(const char* name, Options o, const Matrices& m) {
    const std::uint16_t port = kop::testing::FreePort();
    // Fresh objects: no stamp of the previous run may look like an answer.
    FakeFrontEnd::RemoveObjects();
    m1::fyrctr::DataContext data;
    // The configuration turns the controller's logger to DEBUG; an operational
    // host's log properties keep the cycle's lines off.
    log4cplus::Logger::getInstance(m1::fyrctr::LOGGER_NAME).setLogLevel(log4cplus::WARN_LOG_LEVEL);
    m1::fyrctr::Config& c = data.GetConfig();
    using namespace m1::fyrctr;
    Placement place;
    if (!o.config.empty()) {
        c.LoadConfig(o.config);
        o.workers = std::max(1, c.GetParam<int>(KEY_CFG_EDC_NUM_WORKERS));
        place.loop_cpu = c.GetParam<int>(KEY_CFG_EDC_CPU);
        place.loop_priority = c.GetParam<int>(KEY_CFG_EDC_PRIORITY);
        for (int i = 0; i < o.workers; ++i) place.worker_cpus.push_back(c.GetValueFromList(KEY_CFG_EDC_WORKERS_CPU, i));
        place.worker_priority = c.GetParam<int>(KEY_CFG_EDC_WORKERS_PRIORITY);
        place.receiver_cpu = c.GetParam<int>(KEY_CFG_RECEIVE_CPU);
        place.receiver_priority = c.GetParam<int>(KEY_CFG_RECEIVE_PRIORITY);
    } else {
        place.loop_cpu = o.pin ? 0 : -1;
        for (int i = 0; i < o.workers; ++i) place.worker_cpus.push_back(o.pin ? 1 + i : -1);
        c.AddParam<int>(KEY_CFG_EDC_NUM_WORKERS, o.workers);
        c.AddParam<std::string>(KEY_CFG_EDC_WORKERS_CPU, CpuList(o.workers, o.pin, 1));
        c.AddParam<std::string>(KEY_CFG_EDC_WORKERS_NUMA, CpuList(o.workers, false, 0));
    }
    place.fe_cpu = o.fe_cpu;
    place.fe_priority = o.fe_priority;
    c.AddParam<bool>(KEY_CFG_EDC_SYNC_DRIVEN, true);
    c.AddParam<int>(KEY_CFG_EDC_WORKERS_START_TIME_MSEC, 10000);
    c.AddParam<std::string>(KEY_CFG_EDC_P2EDC, m.p2edc);
    c.AddParam<std::string>(KEY_CFG_EDC_PACT2MODES, m.pact2modes);
    c.AddParam<std::string>(KEY_CFG_EDC_MODES2PACT, m.modes2pact);
    data.Init();
    quor::app::Application app("fyrctr", data);
    m1::ribbek::ActivityReceive<m1::ribbek::SyncNotifier> receiver(
        app, data.SyncNotifier(), "127.0.0.1:" + std::to_string(port), "127.0.0.1", 100, place.receiver_cpu,
        place.receiver_priority);
    receiver.start(nullptr);

    m1::fyrctr::testing::FakeFrontEndOptions fo;
    fo.rate_hz = o.rate_hz;
    fo.sync_port = port;
    fo.start_time = 1000.0;
    FakeFrontEnd fe(fo);

    // Ended (its workers with it) before the floors are measured: no thread
    // of the loop may compete with them.
    auto owned_loop = std::make_unique<Activity>(name, app, data);
    Activity& loop = *owned_loop;
    constexpr bool barrier = std::is_same_v<Activity, m1::fyrctr::ActivityEdc2>;
    const int warmup = std::max(50, o.cycles / 20);
    const int ticks = warmup + o.cycles + 2;
    const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / o.rate_hz));
    std::vector<std::int64_t> sent(static_cast<std::size_t>(ticks), 0);
    // Written by the loop thread right after the cycle that wrote packet k's references.
    std::vector<std::int64_t> answered(static_cast<std::size_t>(ticks), 0);
    // ... and when that cycle had started (its synchronisation wait returned).
    std::vector<std::int64_t> started(static_cast<std::size_t>(ticks), 0);
    std::vector<double> cycle_us;
    std::vector<double> workers_us;
    // The loop thread's own steps: sample copy, input preparation, worker
    // updates, combination and write.
    std::vector<double> steps_us[5];
    cycle_us.reserve(static_cast<std::size_t>(ticks));
    workers_us.reserve(static_cast<std::size_t>(ticks));
    for (auto& v : steps_us) v.reserve(static_cast<std::size_t>(ticks));
    std::atomic<bool> ready{false};
    std::atomic<bool> stop_poll{false};
    std::atomic<bool> refused{false};
    // Packet k is answered with the sample of tick k - 1; the barrier variant
    // stamps it with the packet's time, the worker-pool variant with the sample's.
    const auto packet_of = [&](double stamp) {
        return std::llround((stamp - fo.start_time) * o.rate_hz) + (barrier ? 0 : 1);
    };

    std::thread loop_thread([&] {
        if (!Place(place.loop_cpu, place.loop_priority)) refused.store(true);
        openblas_set_num_threads(1);
        loop.StartRun(true);
        ready.store(true);
        std::uint64_t done = 0;
        while (!loop.IsStopRequested()) {
            if constexpr (barrier) {
                if (!loop.Cycle()) break;
            } else {
                loop.Cycle();
            }
            if (loop.GetIterations() != done) {
                const auto now = Clock::now().time_since_epoch().count();
                done = loop.GetIterations();
                const auto& stats = loop.GetStats();
                cycle_us.push_back(static_cast<double>(stats.cycle_time.count()) / 1e3);
                workers_us.push_back(static_cast<double>(stats.workers_time.count()) / 1e3);
                const std::chrono::nanoseconds steps[5] = {stats.wait_meas_time, stats.read_meas_time,
                                                           stats.update_time, stats.combine_time, stats.write_time};
                for (int i = 0; i < 5; ++i) steps_us[i].push_back(static_cast<double>(steps[i].count()) / 1e3);
                const auto k = packet_of(fe.ReferenceStamp());
                if (k > 0 && k < ticks && answered[static_cast<std::size_t>(k)] == 0) {
                    answered[static_cast<std::size_t>(k)] = now;
                    started[static_cast<std::size_t>(k)] = now - stats.cycle_time.count();
                }
            }
        }
        loop.EndRun();
    });
    while (!ready.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // An outside reader as the front end would have one, as a cross-check of
    // the loop's own count: it polls a few times per period, so it sleeps most
    // of the time and only misses what is overwritten within a poll.
    int polled = 0;
    std::thread poller([&] {
        double last = 0.0;
        std::vector<std::uint8_t> seen(static_cast<std::size_t>(ticks), 0);
        while (!stop_poll.load()) {
            const double stamp = fe.ReferenceStamp();
            if (stamp != 0.0 && stamp != last) {
                last = stamp;
                const auto k = packet_of(stamp);
                if (k >= warmup && k < warmup + o.cycles && seen[static_cast<std::size_t>(k)] == 0) {
                    seen[static_cast<std::size_t>(k)] = 1;
                    ++polled;
                }
            }
            std::this_thread::sleep_for(period / 8);
        }
    });

    // The front end: this thread, placed as asked.
    if (!Place(place.fe_cpu, place.fe_priority)) refused.store(true);
    const auto t0 = Clock::now() + std::chrono::milliseconds(10);
    for (int k = 0; k < ticks; ++k) {
        std::this_thread::sleep_until(t0 + k * period);
        const float value = 0.001F * static_cast<float>(k % 100);
        fe.WriteHalf(k % 2, static_cast<std::uint64_t>(k + 1), fe.TimeOfTick(k), value, value);
        sent[static_cast<std::size_t>(k)] = Clock::now().time_since_epoch().count();
        fe.SendSync(fe.TimeOfTick(k));
    }
    Place(-1, -1);
    {
        sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.RequestStop();
    data.SyncNotifier().TriggerSync(0.0);
    loop_thread.join();
    stop_poll.store(true);
    poller.join();
    receiver.stop(nullptr);

    // Answered means: references written within one period of the packet.
    std::vector<double> latency;
    std::vector<double> wake_us;  // packet sent -> its cycle started
    int unanswered = 0;
    // Why a packet went unanswered: no cycle took it (passed over or a
    // time-out), its cycle started late (more than half a period after it),
    // or its cycle started in time and ran too long.
    int never = 0, late_start = 0, long_cycle = 0;
    const auto half = period.count() / 2;
    for (int k = warmup; k < warmup + o.cycles; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (answered[i] == 0 || answered[i] < sent[i]) {
            ++unanswered;
            ++never;
            continue;
        }
        const double us = static_cast<double>(answered[i] - sent[i]) / 1e3;
        latency.push_back(us);
        wake_us.push_back(static_cast<double>(started[i] - sent[i]) / 1e3);
        if (us * 1e3 > static_cast<double>(period.count())) {
            ++unanswered;
            ++(started[i] - sent[i] > half ? late_start : long_cycle);
        }
    }
    const auto skip = std::min<std::size_t>(cycle_us.size(), warmup);
    std::vector<double> compute(cycle_us.begin() + static_cast<std::ptrdiff_t>(skip), cycle_us.end());
    std::vector<double> workers(workers_us.begin() + static_cast<std::ptrdiff_t>(skip), workers_us.end());
    const auto over_period = std::count_if(compute.begin(), compute.end(),
                                           [&](double us) { return us * 1e3 > static_cast<double>(period.count()); });
    const Summary lat = Summarise(latency);
    const Summary cyc = Summarise(compute);
    const Summary wrk = Summarise(workers);
    const Summary wake = Summarise(wake_us);
    const m1::fyrctr::StatsEdc s = loop.GetStats();
    const std::vector<int> worker_sizes = data.Edc().Setup().worker_sizes;
    owned_loop.reset();

    // The floors, each with the placement and priorities of what it bounds and
    // no other real-time thread of this program alive: the streaming floor's
    // threads where the workers are, driven from a thread placed as the loop
    // thread.
    double floor_us = 0.0;
    std::thread floor_thread([&] {
        if (!Place(place.loop_cpu, place.loop_priority)) refused.store(true);
        floor_us = StreamingFloorUs(worker_sizes, place.worker_cpus, place.worker_priority, 500);
    });
    floor_thread.join();

    // The stall floor on the same CPUs at the same priorities.
    std::vector<std::pair<int, int>> places{{place.loop_cpu, place.loop_priority},
                                            {place.receiver_cpu, place.receiver_priority},
                                            {place.fe_cpu, place.fe_priority}};
    for (int cpu : place.worker_cpus) places.emplace_back(cpu, place.worker_priority);
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    bool stall_refused = false;
    const int stall = StallFloor(places, period, o.cycles, stall_refused);
    std::vector<std::pair<int, int>> busy_places{{place.loop_cpu, place.loop_priority}};
    for (int cpu : place.worker_cpus) busy_places.emplace_back(cpu, place.worker_priority);
    const auto busy = std::chrono::nanoseconds(static_cast<std::int64_t>(cyc.median * 1e3));
    const auto slack = period - busy;
    const int busy_floor = slack.count() > 0 ? BusyFloor(busy_places, period, o.cycles, busy, slack) : o.cycles;

    std::printf("\n== %s: %d workers, %.0f Hz, %d cycles measured (after %d warm-up)\n", name, o.workers, o.rate_hz,
                o.cycles, warmup);
    std::printf("placement: loop CPU %d prio %d, workers CPUs %s prio %d, receiver CPU %d prio %d, front end CPU %d "
                "prio %d%s\n",
                place.loop_cpu, place.loop_priority,
                [&] {
                    std::string t;
                    for (int cpu : place.worker_cpus) t += (t.empty() ? "" : ",") + std::to_string(cpu);
                    return t;
                }()
                    .c_str(),
                place.worker_priority, place.receiver_cpu, place.receiver_priority, place.fe_cpu, place.fe_priority,
                refused.load() || stall_refused ? "  (SCHED_FIFO REFUSED: normal scheduling)" : "");
    std::printf("streaming floor (same bytes, %d threads)   median %8.1f us\n", o.workers, floor_us);
    std::printf("stall floor (%zu threads, same CPUs/prio)   %d of %d periods with a wake-up > 1 ms late\n",
                places.size(), stall, o.cycles);
    if (slack.count() > 0) {
        std::printf("busy floor (%zu threads busy %.0f us a period)  %d periods in which one lost more than %.0f us "
                    "(late wake-up or CPU taken away)\n",
                    busy_places.size(), cyc.median, busy_floor, static_cast<double>(slack.count()) / 1e3);
    } else {
        std::printf("busy floor: not judged (the cycle's median compute time, %.0f us, leaves no rest of the %.0f us "
                    "period)\n",
                    cyc.median, static_cast<double>(period.count()) / 1e3);
    }
    std::printf("cycle compute time                         median %8.1f us   p99 %8.1f us   longer than the "
                "period: %td\n",
                cyc.median, cyc.p99, over_period);
    std::printf("  of which the workers                     median %8.1f us   p99 %8.1f us\n", wrk.median, wrk.p99);
    {
        const char* names[5] = {"copy", "prepare", "update", "combine", "write"};
        std::printf("  the loop thread's steps (median/p99 us)");
        for (int i = 0; i < 5; ++i) {
            std::vector<double> v(steps_us[i].begin() + static_cast<std::ptrdiff_t>(skip), steps_us[i].end());
            const Summary st = Summarise(v);
            std::printf("  %s %.0f/%.0f", names[i], st.median, st.p99);
        }
        std::printf("\n");
    }
    std::printf("sync packet -> cycle start                 median %8.1f us   p99 %8.1f us   max %8.1f us\n",
                wake.median, wake.p99, wake.max);
    std::printf("sync packet -> references written          median %8.1f us   p99 %8.1f us   max %8.1f us\n",
                lat.median, lat.p99, lat.max);
    std::printf("jitter (RMS about the median)                     %8.1f us\n", lat.rms);
    std::printf("unanswered (no references within %.0f us)   %d of %d  (an outside reader polling at period/8 saw %d)\n",
                1e6 / o.rate_hz, unanswered, o.cycles, polled);
    std::printf("  not taken by any cycle %d, cycle started > half a period late %d, cycle ran too long %d\n", never,
                late_start, long_cycle);
    std::printf("missed samples (loop's count, whole run)   %llu\n", static_cast<unsigned long long>(s.missed_samples));
    const double median_target = 1.3 * floor_us + 150.0;
    const double median_ratio = lat.median / median_target;
    const double unanswered_ratio = static_cast<double>(unanswered) / (stall + 10.0);
    // A floor above the cycle's own compute time bounds nothing: its
    // measurement was disturbed, and no target is judged against it.
    if (floor_us > cyc.median) {
        std::printf("ratio median / (1.3 x streaming floor + 150 us) = %.2f  (target <= 1: NOT JUDGED: the streaming "
                    "floor, %.1f us, is above the cycle's median compute time, %.1f us, so it is no floor)\n",
                    median_ratio, floor_us, cyc.median);
    } else {
        std::printf("ratio median / (1.3 x streaming floor + 150 us) = %.2f  (target <= 1: %s)\n", median_ratio,
                    median_ratio <= 1.0 ? "met" : "MISSED");
    }
    std::printf("ratio unanswered / (stall floor + 10)         = %.2f  (target <= 1.5: %s)\n", unanswered_ratio,
                unanswered_ratio <= 1.5 ? "met" : "MISSED");
    std::printf("run totals: sync time-outs %llu, measurement time-outs %llu (1 at the start by design), slow cycles "
                "%llu\n",
                static_cast<unsigned long long>(s.sync_timeouts), static_cast<unsigned long long>(s.meas_timeouts),
                static_cast<unsigned long long>(s.slow_cycles));
    std::printf("resident memory: %ld MiB (peak %ld MiB)\n", ResidentKiB("VmRSS:") / 1024, ResidentKiB("VmHWM:") / 1024);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    log4cplus::Initializer log_init;
    m1::bench::QuietLogging();

    Options o;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const bool more = i + 1 < argc;
            if (arg == "--variant" && more) {
                o.variant = argv[++i];
            } else if (arg == "--rate" && more) {
                o.rate_hz = std::max(1.0, std::stod(argv[++i]));
            } else if (arg == "--workers" && more) {
                o.workers = std::max(1, std::stoi(argv[++i]));
            } else if (arg == "--cycles" && more) {
                o.cycles = std::max(1, std::stoi(argv[++i]));
            } else if (arg == "--no-pin") {
                o.pin = false;
            } else if (arg == "--config" && more) {
                o.config = argv[++i];
            } else if (arg == "--fe-cpu" && more) {
                o.fe_cpu = std::stoi(argv[++i]);
            } else if (arg == "--fe-priority" && more) {
                o.fe_priority = std::stoi(argv[++i]);
            } else if (arg == "--dma-latency-zero") {
                o.dma_latency_zero = true;
            } else {
                std::fprintf(stderr, "usage: %s [--variant pool|barrier|both] [--rate 500] [--workers N] [--cycles 5000] "
                                     "[--no-pin] [--config FILE] [--fe-cpu N] [--fe-priority P] "
                                     "[--dma-latency-zero]\n", argv[0]);
                return arg == "--help" || arg == "-h" ? 0 : 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: bad option value (%s)\n", argv[0], e.what());
        return 1;
    }
    if (o.config.empty() && o.workers + 1 > static_cast<int>(std::thread::hardware_concurrency())) o.pin = false;
    const std::string prefix = "edc_loop_" + std::to_string(::getpid()) + "_";
    ::setenv("M1_SHM_PREFIX", prefix.c_str(), 1);
    std::printf("BLAS: %s (%s)\n", openblas_get_corename(), openblas_get_config());

    // The request holds while the file stays open.
    int dma_latency = -1;
    if (o.dma_latency_zero) {
        dma_latency = ::open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
        const std::int32_t zero = 0;
        const bool held = dma_latency >= 0 && ::write(dma_latency, &zero, sizeof zero) == sizeof zero;
        std::printf("/dev/cpu_dma_latency held at 0: %s\n", held ? "yes" : "NO (refused)");
    }
    const Matrices m = WriteMatrices();
    int status = 0;
    try {
        if (o.variant == "pool" || o.variant == "both") RunVariant<m1::fyrctr::ActivityEdc>("ActivityEdc", o, m);
        if (o.variant == "barrier" || o.variant == "both") RunVariant<m1::fyrctr::ActivityEdc2>("ActivityEdc2", o, m);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        status = 1;
    }
    FakeFrontEnd::RemoveObjects();
    fs::remove_all(m.dir);
    if (dma_latency >= 0) ::close(dma_latency);
    return status;
}
