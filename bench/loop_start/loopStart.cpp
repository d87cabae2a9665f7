// Start of the controller's loops at full size, as Enable does it: the EDC
// (threaded, its workers building their tasks), PDC and FDC loops each load
// their matrices in their own thread. Printed: the time until all three are
// ready to cycle, each loop's own start, and a plain read of the same files.
//
//   loop_start [--runs 3] [--workers N] [--rec-samples 15000]
//
// The matrix files (about 390 MB, random values) are written once into a
// temporary directory, removed at the end. Every run after the first is a
// restart of loops that already hold their matrices, as a second Enable.

#include "bench/scratchRun.hpp"
#include "m1/fyrcore/utils.hpp"
#include "m1/fyrctr/edc/activityEdc.hpp"
#include "m1/fyrctr/slow/activityFdc.hpp"
#include "m1/fyrctr/slow/activityPdc.hpp"
#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/testing/fakeFrontEnd.hpp"
#include "quor/app/application.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace m1::fyrctr;

constexpr int NUM_SEGMENTS = 798;
constexpr int NUM_ES = 6 * NUM_SEGMENTS;
constexpr int NUM_VALUES = 3 * NUM_ES;
constexpr int NUM_PACT = 3 * NUM_SEGMENTS;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

std::string Write(const fs::path& dir, const std::string& name, int rows, int cols, unsigned seed) {
    std::vector<float> v(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    unsigned x = seed * 2654435761U + 1U;
    for (auto& e : v) {
        x = x * 1664525U + 1013904223U;
        e = static_cast<float>(x >> 8) / 16777216.0F - 0.5F;
    }
    const std::string file = (dir / (name + ".fits")).string();
    m1::fyrcore::SaveMatrix<float>(file, name, rows, cols, v, true, m1::fyrcore::FITS_BINTABLE);
    return file;
}

// Reads every file through one 1 MiB buffer, as cat does.
double PlainRead(const std::vector<std::string>& files) {
    std::vector<char> buffer(std::size_t{1} << 20);
    const auto t0 = Clock::now();
    for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY);
        if (fd < 0) continue;
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
    return Ms(t0);
}

int Run(int runs, int workers, int rec_samples, const fs::path& dir) {
    std::printf("writing random matrices to %s ...\n", dir.c_str());
    std::fflush(stdout);
    DataContext data;
    log4cplus::Logger::getInstance(LOGGER_NAME).setLogLevel(log4cplus::WARN_LOG_LEVEL);
    Config& c = data.GetConfig();
    std::vector<std::string> files;
    const auto add = [&](const std::string& key, const std::string& name, int rows, int cols) {
        files.push_back(Write(dir, name, rows, cols, static_cast<unsigned>(files.size() + 1)));
        c.AddParam<std::string>(key, files.back());
    };
    add(KEY_CFG_EDC_P2EDC, "P2EDC", NUM_PACT, NUM_ES);
    add(KEY_CFG_EDC_PACT2MODES, "PACT2MODES", NUM_PACT, NUM_PACT);
    add(KEY_CFG_EDC_MODES2PACT, "MODES2PACT", NUM_PACT, NUM_PACT);
    add(KEY_CFG_PDC_PACT2PDC, "PACT2PDC", NUM_PACT, NUM_PACT);
    add(KEY_CFG_FDC_SG2P, "SG2P", NUM_ES, 2 * NUM_ES);
    add(KEY_CFG_FDC_PSG2FDC, "PSG2FDC", NUM_PACT, NUM_VALUES);
    c.AddParam<int>(KEY_CFG_EDC_NUM_WORKERS, workers);
    c.AddParam<int>(KEY_CFG_EDC_WORKERS_START_TIME_MSEC, 60000);
    c.AddParam<int>(KEY_CFG_REC_NUM_SAMPLES, rec_samples);
    data.Init();
    quor::app::Application app("fyrctr", data);
    std::uintmax_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    std::printf("%zu files, %.0f MB; EDC with %d workers; recorders of %d samples\n", files.size(),
                static_cast<double>(bytes) / 1e6, workers, rec_samples);
    std::printf("%4s %10s %10s %10s %10s %12s\n", "run", "all (ms)", "EDC", "PDC", "FDC", "plain read");

    ActivityEdc edc("ActivityEdc", app, data);
    ActivityPdc pdc("ActivityPdc", app, data);
    ActivityFdc fdc("ActivityFdc", app, data);
    for (int run = 0; run < runs; ++run) {
        double edc_ms = 0, pdc_ms = 0, fdc_ms = 0;
        const auto t0 = Clock::now();
        std::thread e([&] {
            const auto t = Clock::now();
            edc.StartRun(true);
            edc_ms = Ms(t);
        });
        std::thread p([&] {
            const auto t = Clock::now();
            pdc.Begin();
            pdc_ms = Ms(t);
        });
        std::thread f([&] {
            const auto t = Clock::now();
            fdc.Begin();
            fdc_ms = Ms(t);
        });
        e.join();
        p.join();
        f.join();
        const double all_ms = Ms(t0);
        edc.EndRun();
        std::printf("%4d %10.0f %10.0f %10.0f %10.0f %12.0f\n", run + 1, all_ms, edc_ms, pdc_ms, fdc_ms,
                    PlainRead(files));
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    int workers = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 2);
    int rec_samples = CONFIG_DEFAULT_REC_NUM_SAMPLES;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::stoi(argv[++i]));
        } else if (arg == "--workers" && i + 1 < argc) {
            workers = std::max(1, std::stoi(argv[++i]));
        } else if (arg == "--rec-samples" && i + 1 < argc) {
            rec_samples = std::max(1, std::stoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--runs 3] [--workers N] [--rec-samples 15000]\n", argv[0]);
            return arg == "--help" || arg == "-h" ? 0 : 1;
        }
    }
    return m1::bench::RunWithScratch("loop-start",
                                     [&](const fs::path& dir) { return Run(runs, workers, rec_samples, dir); });
}
