// Full-size EDC cycle: N pinned workers each run their TaskEdc slice per start
// signal; the coordinator then sums the slices. The floor is measured in the
// same run by the same threads streaming the same matrix bytes once per cycle.
//
//   edc_cycle [--workers 1,2,4,8] [--cycles 1000]
//
// The BLAS kernels are chosen by OpenBLAS at load time; where it does not know
// the CPU it falls back to generic ones, which OPENBLAS_CORETYPE overrides
// (e.g. OPENBLAS_CORETYPE=SkylakeX).

#include "bench/quietLog.hpp"
#include "bench/streamFloor.hpp"
#include "m1/fyrcore/activityWorker.hpp"
#include "m1/fyrcore/taskEdc.hpp"

#include <cblas.h>
#include <log4cplus/initializer.h>
#include <numa.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using m1::fyrcore::ActivityWorker;
using m1::fyrcore::ActivityWorkerConfig;
using m1::fyrcore::ActivityWorkerControl;

constexpr int NUM_SEGMENTS = 798;
constexpr int NUM_ES = 6 * NUM_SEGMENTS;    // 4788 pistons
constexpr int NUM_PACT = 3 * NUM_SEGMENTS;  // 2394 actuators
constexpr int NUM_MODES = NUM_PACT;

// Fills without a shared generator so each worker writes its own pages fast.
void Fill(std::vector<float>& v, unsigned seed, float scale) {
    unsigned x = seed * 2654435761U + 1U;
    for (auto& e : v) {
        x = x * 1664525U + 1013904223U;
        e = scale * (static_cast<float>(x >> 8) / 16777216.0F - 0.5F);
    }
}

// The EDC task, or in floor mode a plain read of the same three matrices.
class BenchTask : public m1::fyrcore::TaskEdc {
public:
    using TaskEdc::TaskEdc;

    void Initialize() override {
        // Runs on the pinned worker thread: allocation and first touch happen here.
        TaskEdc::Initialize();
        const unsigned seed = static_cast<unsigned>(m_index) * 3U;
        Fill(m_p2edc, seed, 2.0F / NUM_ES);
        Fill(m_pact2modes, seed + 1U, 2.0F / NUM_PACT);
        Fill(m_modes2pact, seed + 2U, 2.0F / NUM_MODES);
    }

    void Execute(double timestamp, bool is_first_execution) override {
        if (floor_mode) {
            sink = Stream(m_p2edc) + Stream(m_pact2modes) + Stream(m_modes2pact);
        } else {
            TaskEdc::Execute(timestamp, is_first_execution);
        }
    }

    std::size_t MatrixBytes() const {
        return (m_p2edc.size() + m_pact2modes.size() + m_modes2pact.size()) * sizeof(float);
    }

    bool floor_mode = false;  // set by the coordinator between cycles only
    float sink = 0.0F;

private:
    static float Stream(const std::vector<float>& v) { return m1::bench::StreamFloor(v.data(), v.size()); }
};

struct Stats {
    double median_us;
    double p99_us;
    double max_us;
};

Stats Summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
    return {at(0.5), at(0.99), us.back()};
}

std::vector<int> ParseList(const std::string& text) {
    std::vector<int> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) out.push_back(std::stoi(item));
    return out;
}

void RunOne(int num_workers, int cycles) {
    m1::fyrcore::ActivityWorkerHandshake handshake;
    const ActivityWorkerControl control = handshake.Control();

    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    const bool numa = numa_available() >= 0;
    std::vector<m1::fyrcore::Recorder> recorders(2 * static_cast<std::size_t>(num_workers));
    std::vector<std::unique_ptr<BenchTask>> tasks;
    std::vector<std::unique_ptr<ActivityWorker>> workers;
    std::vector<float> pistons(NUM_ES);
    Fill(pistons, 99U, 1.0F);

    for (int i = 0; i < num_workers; ++i) {
        const int first = NUM_MODES * i / num_workers;
        const int modes = NUM_MODES * (i + 1) / num_workers - first;
        tasks.push_back(std::make_unique<BenchTask>(i, NUM_PACT, NUM_ES, modes, recorders[2 * i], recorders[2 * i + 1], 1));
        ActivityWorkerConfig config;
        config.name = "EdcBench" + std::to_string(i);
        config.num_workers = num_workers;
        config.index = i;
        config.cpu = num_workers <= cpus ? i : -1;
        config.numa_node = numa && config.cpu >= 0 ? numa_node_of_cpu(config.cpu) : -1;
        config.start_timeout_ms = 600'000;
        workers.push_back(std::make_unique<ActivityWorker>(config, control, *tasks.back()));
    }
    for (auto& w : workers) w->start(nullptr);
    if (!WaitWorkersReady(control, num_workers, std::chrono::minutes(2))) {
        std::fprintf(stderr, "workers did not get ready\n");
        SignalWorkersStop(control);
        return;
    }
    for (auto& t : tasks) t->SetEsPistonMeas(pistons.data());

    std::vector<float> pact_ref(NUM_PACT);
    const auto measure = [&](bool floor_mode, int n) {
        for (auto& t : tasks) t->floor_mode = floor_mode;
        std::vector<double> us;
        us.reserve(static_cast<std::size_t>(n));
        for (int c = 0; c < n; ++c) {
            const auto t0 = Clock::now();
            SignalWorkersStart(control);
            WaitWorkersReady(control, num_workers, std::chrono::minutes(1));
            if (!floor_mode) {
                std::fill(pact_ref.begin(), pact_ref.end(), 0.0F);
                for (auto& t : tasks) t->CombinePactRef(pact_ref);
            }
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        return us;
    };

    const int warmup = std::max(20, cycles / 20);
    measure(false, warmup);
    measure(true, warmup);
    // Alternating blocks so both see the same machine conditions.
    std::vector<double> cycle_us, floor_us;
    const int block = 100;
    for (int done = 0; done < cycles; done += block) {
        const int n = std::min(block, cycles - done);
        auto c = measure(false, n);
        auto f = measure(true, n);
        cycle_us.insert(cycle_us.end(), c.begin(), c.end());
        floor_us.insert(floor_us.end(), f.begin(), f.end());
    }
    SignalWorkersStop(control);
    workers.clear();

    std::size_t bytes = 0;
    for (auto& t : tasks) bytes += t->MatrixBytes();
    const Stats c = Summarise(cycle_us);
    const Stats f = Summarise(floor_us);
    std::printf("%7d %7d %9.1f %9.1f %9.1f   %9.1f %9.1f %9.1f   %7.1f   %6.3f\n", num_workers, cycles, c.median_us,
                c.p99_us, c.max_us, f.median_us, f.p99_us, f.max_us, static_cast<double>(bytes) / f.median_us / 1e3,
                c.median_us / f.median_us);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    log4cplus::Initializer log_init;
    m1::bench::QuietLogging();

    std::vector<int> workers{8};
    int cycles = 1000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--workers" && i + 1 < argc) {
            workers = ParseList(argv[++i]);
        } else if (arg == "--cycles" && i + 1 < argc) {
            cycles = std::max(1, std::stoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--workers 1,2,4,8] [--cycles 1000]\n", argv[0]);
            return arg == "--help" || arg == "-h" ? 0 : 1;
        }
    }
    std::printf("EDC cycle, %d segments: P2EDC %dx%d, PACT2MODES and MODES2PACT %dx%d (%.1f MB per cycle)\n",
                NUM_SEGMENTS, NUM_MODES, NUM_ES, NUM_PACT, NUM_MODES,
                (static_cast<double>(NUM_MODES) * NUM_ES + 2.0 * NUM_PACT * NUM_MODES) * 4 / 1e6);
    // An OpenBLAS that does not know the CPU falls back to generic kernels;
    // OPENBLAS_CORETYPE names the kernels to use instead.
    std::printf("BLAS core %s (%s)\n", openblas_get_corename(), openblas_get_config());
    std::printf("times in us; floor = same threads streaming the same bytes\n");
    std::printf("%7s %7s %9s %9s %9s   %9s %9s %9s   %7s   %6s\n", "workers", "cycles", "median", "p99", "max",
                "fl.med", "fl.p99", "fl.max", "GB/s", "ratio");
    for (int n : workers) {
        if (n < 1 || n > NUM_MODES) {
            std::fprintf(stderr, "invalid worker count %d\n", n);
            return 1;
        }
        RunOne(n, cycles);
    }
    return 0;
}
