// Save and load of the full-size P2EDC matrix (2394 x 4788 floats) as a FITS
// binary table, against a plain write and read of the same number of bytes.
// Both writes end with fsync, as a save does before it replaces the old file.
// Files go to $TMPDIR (default /tmp). The ratios save / plain write and
// load / plain read are printed at the end.

#include <m1/fyrcore/utils.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int ROWS = 2394;
constexpr int COLS = 4788;
constexpr std::size_t BYTES = static_cast<std::size_t>(ROWS) * COLS * sizeof(float);

std::string BenchFile(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

std::vector<float> Matrix() {
    std::vector<float> values(static_cast<std::size_t>(ROWS) * COLS);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 9973) * 1e-3f - 4.0f;
    return values;
}

void ReportMegabytes(benchmark::State& state) {
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(BYTES) / 1e6,
                           benchmark::Counter::kIsRate);
}

void SaveBinTable(benchmark::State& state) {
    const auto values = Matrix();
    const std::string file = BenchFile("m1-bench-p2edc.fits");
    for (auto _ : state) {
        m1::fyrcore::SaveMatrix(file, "P2EDC", ROWS, COLS, values, true, m1::fyrcore::FITS_BINTABLE);
    }
    ReportMegabytes(state);
    std::filesystem::remove(file);
}

void LoadBinTable(benchmark::State& state) {
    const std::string file = BenchFile("m1-bench-p2edc-load.fits");
    m1::fyrcore::SaveMatrix(file, "P2EDC", ROWS, COLS, Matrix(), true, m1::fyrcore::FITS_BINTABLE);
    // Loaded once before timing: the plain read's buffer is in place before
    // its loop too, and the first touch of fresh memory is not what is measured.
    std::vector<float> values;
    int rows = ROWS;
    int cols = COLS;
    m1::fyrcore::LoadMatrix(file, "P2EDC", rows, cols, values, m1::fyrcore::FITS_BINTABLE);
    for (auto _ : state) {
        rows = ROWS;
        cols = COLS;
        m1::fyrcore::LoadMatrix(file, "P2EDC", rows, cols, values, m1::fyrcore::FITS_BINTABLE);
        benchmark::DoNotOptimize(values.data());
    }
    ReportMegabytes(state);
    std::filesystem::remove(file);
}

void PlainWrite(benchmark::State& state) {
    const auto values = Matrix();
    const std::string file = BenchFile("m1-bench-plain.bin");
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) throw std::runtime_error("cannot open " + file);
        const char* p = reinterpret_cast<const char*>(values.data());
        std::size_t left = BYTES;
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n <= 0) throw std::runtime_error("cannot write " + file);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::fsync(fd);
        ::close(fd);
    }
    ReportMegabytes(state);
    std::filesystem::remove(file);
}

void PlainRead(benchmark::State& state) {
    const std::string file = BenchFile("m1-bench-plain-read.bin");
    m1::fyrcore::SaveMatrix(file, "P2EDC", ROWS, COLS, Matrix(), true, m1::fyrcore::FITS_BINTABLE);
    std::vector<float> values(static_cast<std::size_t>(ROWS) * COLS);
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0) throw std::runtime_error("cannot open " + file);
        char* p = reinterpret_cast<char*>(values.data());
        std::size_t left = BYTES;
        while (left > 0) {
            const ssize_t n = ::read(fd, p, left);
            if (n <= 0) throw std::runtime_error("cannot read " + file);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(values.data());
    }
    ReportMegabytes(state);
    std::filesystem::remove(file);
}

}  // namespace

BENCHMARK(SaveBinTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadBinTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

// Prints the benchmarks as usual, then the ratios of a save to a plain write
// and of a load to a plain read measured in this same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_ms[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        PrintRatio("save / plain write", "SaveBinTable", "PlainWrite");
        PrintRatio("load / plain read", "LoadBinTable", "PlainRead");
    }

private:
    void PrintRatio(const char* what, const std::string& measured, const std::string& plain) {
        const auto m = m_ms.find(measured);
        const auto p = m_ms.find(plain);
        if (m == m_ms.end() || p == m_ms.end() || p->second <= 0.0) return;
        std::printf("%-20s %6.2fx  (%.2f ms / %.2f ms)\n", what, m->second / p->second, m->second, p->second);
    }

    std::map<std::string, double> m_ms;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
