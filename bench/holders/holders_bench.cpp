// Per-call cost of the operations the control loops run every cycle, for a
// full edge-sensor sample (14364 floats) and the 2394 modes. Run by hand:
//   build/bench/holders/bench_holders
#include "m1/fyrcore/doubleBuffer.hpp"
#include "m1/fyrcore/doubleMap.hpp"
#include "m1/fyrcore/lazyBuffer.hpp"
#include "m1/fyrcore/modulation.hpp"
#include "m1/fyrcore/recorder.hpp"

#include <benchmark/benchmark.h>

#include <vector>

using namespace m1::fyrcore;

namespace {

constexpr int WIDTH = 14364;
constexpr int MODES = 2394;

void RecorderAddSample(benchmark::State& state) {
    Recorder recorder("es-p-meas");
    // The recorder is sized for 1000 samples of WIDTH floats; the second Start argument comes from
    // the benchmark argument, so the same loop is timed once with 0 and once with 10.
    recorder.Init(1000, WIDTH);
    recorder.Start(true, static_cast<int>(state.range(0)));
    std::vector<float> sample(WIDTH, 1.0f);
    double t = 0.0;
    for (auto _ : state) {
        recorder.AddSample(t, sample.data());
        // Each added sample gets a time 0.002 later than the one before, so the timestamps passed
        // in keep increasing.
        t += 0.002;
    }
}
BENCHMARK(RecorderAddSample)->Arg(0)->Arg(10);

// Init is called but Start never is, so this times AddSample on a recorder that is not recording,
// against the started case above.
void RecorderAddSampleStopped(benchmark::State& state) {
    Recorder recorder("es-p-meas");
    recorder.Init(1000, WIDTH);
    std::vector<float> sample(WIDTH, 1.0f);
    for (auto _ : state) recorder.AddSample(0.0, sample.data());
}
BENCHMARK(RecorderAddSampleStopped);

// The loop adds the row it gets into its own vector, as the controller does.
void ModulationGetNextSampleAndAdd(benchmark::State& state) {
    Modulation modulation("modulation-p", WIDTH, 0.0f);
    // The modulation holds 100 rows of WIDTH ones; argument 0 leaves it unstarted and argument 1
    // starts it, so GetNextSample is timed in both states.
    modulation.Set(std::vector<float>(static_cast<std::size_t>(WIDTH) * 100, 1.0f));
    if (state.range(0) != 0) modulation.Start(true, 0);
    std::vector<float> p(WIDTH, 0.0f);
    int number = 0;
    for (auto _ : state) {
        const float* row = modulation.GetNextSample(number);
        for (int i = 0; i < WIDTH; ++i) p[i] += row[i];
        // p is never read after the loop, so this keeps the additions from being optimised away.
        benchmark::DoNotOptimize(p.data());
    }
}
BENCHMARK(ModulationGetNextSampleAndAdd)->Arg(0)->Arg(1);

void DoubleBufferSet(benchmark::State& state) {
    DoubleBuffer buffer("offset-p", WIDTH);
    std::vector<float> values(WIDTH, 1.0f);
    for (auto _ : state) buffer.Set(values);
}
BENCHMARK(DoubleBufferSet);

void DoubleBufferAddTo(benchmark::State& state) {
    DoubleBuffer buffer("offset-p", WIDTH);
    std::vector<float> p(WIDTH, 0.0f);
    for (auto _ : state) {
        buffer.AddTo(p);
        benchmark::DoNotOptimize(p.data());
    }
}
BENCHMARK(DoubleBufferAddTo);

void DoubleBufferCopyTo(benchmark::State& state) {
    DoubleBuffer buffer("offset-p", WIDTH);
    std::vector<float> p(WIDTH, 0.0f);
    for (auto _ : state) {
        buffer.CopyTo(p);
        benchmark::DoNotOptimize(p.data());
    }
}
BENCHMARK(DoubleBufferCopyTo);

void DoubleMapSetVector(benchmark::State& state) {
    DoubleMap map("fig-ref");
    std::vector<float> modes(MODES, 0.5f);
    // Set is called twice before timing, so the timed calls are never the map's first or second
    // Set.
    map.Set(modes);
    map.Set(modes);
    for (auto _ : state) map.Set(modes);
}
BENCHMARK(DoubleMapSetVector);

void DoubleMapMergeInto(benchmark::State& state) {
    DoubleMap map("fig-ref");
    std::vector<float> modes(MODES, 0.5f);
    // The map holds a vector before MergeInto is timed.
    map.Set(modes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.MergeInto(modes));
    }
}
BENCHMARK(DoubleMapMergeInto);

void LazyBufferWriteAndTryRead(benchmark::State& state) {
    LazyBuffer buffer("modes-pdc", MODES);
    std::vector<float> in(MODES, 1.0f);
    std::vector<float> out(MODES);
    bool fresh = false;
    for (auto _ : state) {
        // Write and TryRead are timed as one pair, so every read follows a fresh write; their
        // separate costs are not shown.
        buffer.Write(in, 1.0);
        benchmark::DoNotOptimize(buffer.TryRead(out, fresh));
    }
}
BENCHMARK(LazyBufferWriteAndTryRead);

}  // namespace
