// Full-size PDC and FDC cycles with random matrices. The floor is measured in
// the same run by the same thread streaming the same matrix bytes once.
//
//   slow_loops [--cycles 50] [--cpu N] [--numa N]
//   slow_loops --fdc-background SECONDS [--cpu N] [--numa N]
//
// The second form runs only the FDC loop, at its default period of 1 s, fed
// by a fake front end at 500 Hz: start it beside bench/edc_loop to see how
// much the FDC's streaming disturbs the EDC cycle. --cpu and --numa pin the
// loop as "cfg/fdc/cpu" and "cfg/fdc/numa" would.
//
// The matrices are written once as files into a temporary directory and read
// by the loops' own start, as in operation; the directory is removed at the end.

#include "bench/scratchRun.hpp"
#include "bench/pin.hpp"
#include "bench/streamFloor.hpp"
#include "m1/fyrctr/slow/activityFdc.hpp"
#include "m1/fyrctr/slow/activityPdc.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/testing/fakeFrontEnd.hpp"

#include "m1/fyrcore/feMeas.hpp"
#include "m1/fyrcore/utils.hpp"
#include "quor/app/application.hpp"

#include <cblas.h>
#include <log4cplus/configurator.h>
#include <log4cplus/initializer.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using m1::fyrctr::ActivityFdc;
using m1::fyrctr::ActivityPdc;
using m1::fyrctr::DataContext;

// The segment count from which every dimension below is derived. With them, PACT2PDC is 2394x2394,
// SG2P is 4788x9576 and PSG2FDC is 2394x14364 floats.
constexpr int NUM_SEGMENTS = 798;
constexpr int NUM_ES = 6 * NUM_SEGMENTS;     // 4788 edge sensors
constexpr int NUM_VALUES = 3 * NUM_ES;       // 14364 values per sample
constexpr int NUM_PACT = 3 * NUM_SEGMENTS;  // 2394 actuators

// Fills v with a repeatable pseudo-random sequence. Each step advances a 32-bit state with
// unsigned wrap-around, then divides its top 24 bits by 2^24 to get a fraction in [0, 1). Centring
// and scaling that fraction puts every element in [-scale/2, scale/2). The same seed always gives
// the same matrix, and each matrix below gets its own seed.
void Fill(std::vector<float>& v, unsigned seed, float scale) {
    unsigned x = seed * 2654435761U + 1U;
    for (auto& e : v) {
        x = x * 1664525U + 1013904223U;
        e = scale * (static_cast<float>(x >> 8) / 16777216.0F - 0.5F);
    }
}

// Writes a rows x cols random matrix to a FITS file named after it and returns the path for the
// configuration. With scale 2/cols every element lies within ±1/cols (e.g. ±1/2394 for PACT2PDC).
// A row times a vector with entries of magnitude at most 1 therefore stays within ±1.
std::string WriteRandom(const fs::path& dir, const std::string& name, int rows, int cols, unsigned seed) {
    // The element count is taken in size_t so that rows * cols cannot overflow int.
    std::vector<float> values(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    Fill(values, seed, 2.0F / static_cast<float>(cols));
    const std::string file = (dir / (name + ".fits")).string();
    m1::fyrcore::SaveMatrix<float>(file, name, rows, cols, values, true, m1::fyrcore::FITS_BINTABLE);
    return file;
}

float Stream(const std::vector<float>& v) { return m1::bench::StreamFloor(v.data(), v.size()); }

struct Summary {
    double median_us;
    double p99_us;
    double max_us;
};

// Sorts a copy of the samples. Quantile q picks index floor(q * size), clamped to the last
// element. With 50 samples the median is index 25 (the 26th smallest), and p99 is index 49, the
// maximum itself. There must be at least one sample, which main ensures by keeping cycles at 1 or
// more.
Summary Summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
    return {at(0.5), at(0.99), us.back()};
}

// Times `cycle` against `floor`, in alternating blocks so that both see the same machine.
void Compare(const char* name, std::size_t bytes, int cycles, const std::function<void()>& cycle,
             const std::function<void()>& floor) {
    const auto measure = [](const std::function<void()>& f, int n, std::vector<double>& out) {
        for (int i = 0; i < n; ++i) {
            const auto t0 = Clock::now();
            f();
            out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    };
    // Three calls of each warm up first; their times go into warm and are thrown away.
    std::vector<double> warm;
    measure(cycle, 3, warm);
    measure(floor, 3, warm);
    std::vector<double> cycle_us;
    std::vector<double> floor_us;
    const int block = 10;
    // Blocks of at most ten cycles alternate with as many floor passes, so clock or load drift
    // hits both series alike. With --cycles 25 the blocks are 10, 10 and 5.
    for (int done = 0; done < cycles; done += block) {
        const int n = std::min(block, cycles - done);
        measure(cycle, n, cycle_us);
        measure(floor, n, floor_us);
    }
    const Summary c = Summarise(cycle_us);
    const Summary f = Summarise(floor_us);
    // MB is bytes / 1e6. GB/s is bytes over the floor median in microseconds (that is MB/s),
    // divided by 1e3: 22,924,944 bytes in 5000 us gives 4.6. The ratio is cycle median over floor
    // median, so 1.0 means the cycle runs at streaming speed.
    std::printf("%-4s %8.1f %7d %10.0f %10.0f %10.0f   %10.0f %10.0f %10.0f   %6.1f   %6.3f\n", name,
                static_cast<double>(bytes) / 1e6, cycles, c.median_us, c.p99_us, c.max_us, f.median_us, f.p99_us,
                f.max_us, static_cast<double>(bytes) / f.median_us / 1e3, c.median_us / f.median_us);
    std::fflush(stdout);
}

struct Options {
    int cycles = 50;
    int cpu = -1;
    int numa = -1;
    int background_seconds = 0;
};

// Builds the data context and application and registers the matrix files and pinning values as
// configuration after data.Init(). It then either runs the FDC on its own thread for a fixed time,
// or times both loops on this thread.
int Run(const Options& o, const fs::path& dir) {
    std::printf("writing random matrices to %s ...\n", dir.c_str());
    std::fflush(stdout);
    DataContext data;
    // The configuration sets the controller's logger to DEBUG.
    log4cplus::Logger::getInstance("fyrctr").setLogLevel(log4cplus::WARN_LOG_LEVEL);
    quor::app::Application app("fyrctr", data);
    data.Init();
    auto& config = data.GetConfig();
    config.AddParam<std::string>("cfg/pdc/pact2pdc", WriteRandom(dir, "PACT2PDC", NUM_PACT, NUM_PACT, 1U));
    config.AddParam<std::string>("cfg/fdc/sg2p", WriteRandom(dir, "SG2P", NUM_ES, 2 * NUM_ES, 2U));
    config.AddParam<std::string>("cfg/fdc/psg2fdc", WriteRandom(dir, "PSG2FDC", NUM_PACT, NUM_VALUES, 3U));
    config.AddParam<int>("cfg/fdc/cpu", o.cpu);
    config.AddParam<int>("cfg/fdc/numa", o.numa);
    // Only the FDC gets a CPU entry; the PDC only gets a NUMA node. In the timed form this thread
    // is pinned to o.cpu by the caller below instead.
    config.AddParam<int>("cfg/pdc/numa", o.numa);

    // In this branch the front end feeds samples at 500 Hz while the FDC runs on its own thread
    // and this thread only sleeps. The FDC is stopped before its front end.
    if (o.background_seconds > 0) {
        m1::fyrctr::testing::FakeFrontEndOptions fe_options;
        fe_options.rate_hz = 500.0;
        fe_options.es_value = 1.0F;
        fe_options.value_step = 0.001F;
        m1::fyrctr::testing::FakeFrontEnd fe(fe_options);
        fe.Start();
        ActivityFdc fdc("ActivityFdc", app, data);
        fdc.start(nullptr);
        std::printf("FDC loop running at its default period (cpu %d, numa %d) for %d s\n", o.cpu, o.numa,
                    o.background_seconds);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(o.background_seconds));
        fdc.stop(nullptr);
        fe.Stop();
        std::printf("FDC cycles: %llu, last cycle time %.0f us (period included)\n",
                    static_cast<unsigned long long>(fdc.GetIterations()),
                    std::chrono::duration<double, std::micro>(fdc.GetStats().cycle_time).count());
        return 0;
    }

    // The measurements run on this thread, pinned as the loop thread would be.
    m1::bench::Pin(o.cpu);
    // Single-threaded BLAS, so that the cycle and its one-thread floor are measured with the same
    // number of threads.
    openblas_set_num_threads(1);
    ActivityPdc pdc("ActivityPdc", app, data);
    ActivityFdc fdc("ActivityFdc", app, data);
    // Both loops are begun before their Setup() is read below, so the byte counts come from the
    // matrices the loops hold.
    pdc.Begin();
    fdc.Begin();
    auto pact = std::make_unique<ActivityPdc::Record>();
    auto es = std::make_unique<ActivityFdc::Record>();
    m1::fyrcore::InitFeMeasRandom(*pact, 1, 1.0);
    m1::fyrcore::InitFeMeasRandom(*es, 1, 1.0);

    const auto& pdc_data = data.Pdc().Setup();
    const auto& fdc_data = data.Fdc().Setup();
    // Bytes read per cycle: 2394·2394·4 = 22,924,944 for the PDC, and (4788·9576 + 2394·14364)·4 =
    // 320,949,216 for the FDC.
    const std::size_t pdc_bytes = pdc_data.pact2pdc.size() * sizeof(float);
    const std::size_t fdc_bytes = (fdc_data.sg2p.size() + fdc_data.psg2fdc.size()) * sizeof(float);
    std::printf("PDC: PACT2PDC %dx%d; FDC: SG2P %dx%d + PSG2FDC %dx%d\n", NUM_PACT, NUM_PACT, NUM_ES, 2 * NUM_ES,
                NUM_PACT, NUM_VALUES);
    std::printf("BLAS core %s (%s)\n", openblas_get_corename(), openblas_get_config());
    std::printf("times in us, one thread; floor = the same thread streaming the same bytes\n");
    std::printf("%-4s %8s %7s %10s %10s %10s   %10s %10s %10s   %6s   %6s\n", "loop", "MB", "cycles", "median", "p99",
                "max", "fl.med", "fl.p99", "fl.max", "GB/s", "ratio");
    // Storing each floor sum into a volatile forces the reads to happen. Both loops share t, which
    // advances 2 ms per cycle, so the FDC's time stamps continue where the PDC's stopped.
    volatile float sink = 0.0F;
    double t = 1.0;
    Compare(
        "PDC", pdc_bytes, o.cycles, [&] { pdc.Process(*pact, t, t); t += 0.002; },
        [&] { sink = Stream(pdc_data.pact2pdc); });
    // The FDC floor streams both matrices, the same bytes counted in fdc_bytes.
    Compare(
        "FDC", fdc_bytes, o.cycles, [&] { fdc.Process(*es, t); t += 0.002; },
        [&] { sink = Stream(fdc_data.sg2p) + Stream(fdc_data.psg2fdc); });
    (void)sink;
    return 0;
}

}  // namespace

// Every flag needs a following value. A flag at the end, an unknown argument, --help or -h prints
// the usage and exits with 0 for help and 1 otherwise. --cycles and --fdc-background are raised to
// at least 1.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (arg == "--cycles" && value) {
            o.cycles = std::max(1, std::stoi(argv[++i]));
        } else if (arg == "--cpu" && value) {
            o.cpu = std::stoi(argv[++i]);
        } else if (arg == "--numa" && value) {
            o.numa = std::stoi(argv[++i]);
        } else if (arg == "--fdc-background" && value) {
            o.background_seconds = std::max(1, std::stoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--cycles 50] [--cpu N] [--numa N]\n"
                         "       %s --fdc-background SECONDS [--cpu N] [--numa N]\n",
                         argv[0], argv[0]);
            return arg == "--help" || arg == "-h" ? 0 : 1;
        }
    }
    // Run receives a per-process scratch directory, which is removed whether Run returns or
    // throws.
    return m1::bench::RunWithScratch("slow-loops", [&o](const fs::path& dir) { return Run(o, dir); });
}
