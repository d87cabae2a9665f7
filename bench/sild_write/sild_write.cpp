// Writes per second and round trips per write of TrySet against a private
// redis-server on 127.0.0.1 (started and stopped here).

#include "kop/tav/sildAdapter.hpp"
#include "tav/sild/redisConnection.hpp"
#include "tav/testing/redisServer.hpp"

#include <benchmark/benchmark.h>

namespace {

orv::testing::RedisServer& Server() {
    static orv::testing::RedisServer server;
    server.Start();
    return server;
}

template <typename T>
T Sample(std::int64_t i) {
    if constexpr (std::is_same_v<T, std::string>) return "value " + std::to_string(i);
    else if constexpr (std::is_same_v<T, bool>) return (i & 1) != 0;
    else return static_cast<T>(i);
}

// A data point already in the adapter's cache: the steady state of the
// configuration mirror and of the asynchronous writer.
template <typename T>
void BM_CachedWrite(benchmark::State& state) {
    Server();
    kop::tav::SildAdapter adapter;
    const std::string key = "tav.sild:/bench/cached/" + orv::common::basicDataTypeToString(orv::sild::BasicDataTypeOf<T>());
    if (!adapter.TrySet<T>(key, Sample<T>(0), 0)) state.SkipWithError("first write failed");
    const auto trips = orv::sild::DefaultConnection().RoundTrips();
    std::int64_t i = 0;
    bool ok = true;
    for (auto _ : state) {
        ++i;
        ok &= adapter.TrySet<T>(key, Sample<T>(i), i);
    }
    if (!ok) state.SkipWithError("a write failed");
    state.SetItemsProcessed(state.iterations());
    state.counters["round_trips_per_write"] = benchmark::Counter(
        static_cast<double>(orv::sild::DefaultConnection().RoundTrips() - trips) / static_cast<double>(state.iterations()));
}

// A new key every time: existence check, creation from the default metadata,
// default value, announcement and the value.
void BM_FirstWrite(benchmark::State& state) {
    Server();
    kop::tav::SildAdapter adapter;
    adapter.TrySet<int>("tav.sild:/bench/warmup", 0, 0);
    const auto trips = orv::sild::DefaultConnection().RoundTrips();
    static std::int64_t i = 0;  // keys stay new across the runs of the benchmark
    for (auto _ : state) {
        ++i;
        adapter.TrySet<int>("tav.sild:/bench/new/" + std::to_string(i), 1, i);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["round_trips_per_write"] = benchmark::Counter(
        static_cast<double>(orv::sild::DefaultConnection().RoundTrips() - trips) / static_cast<double>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_CachedWrite<int>)->UseRealTime();
BENCHMARK(BM_CachedWrite<float>)->UseRealTime();
BENCHMARK(BM_CachedWrite<bool>)->UseRealTime();
BENCHMARK(BM_CachedWrite<std::string>)->UseRealTime();
BENCHMARK(BM_FirstWrite)->UseRealTime();

BENCHMARK_MAIN();
