// Requests per second and round-trip time of the request/reply transport on
// loopback: one client in sequence, and 8 clients at once, against services
// that answer at once ("Echo") or from another thread ("Later", the path of
// commands answered by the state machine).
#include "bex/rr/client.hpp"
#include "bex/rr/server.hpp"

#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace orv::bex;
using Clock = std::chrono::steady_clock;

// Answers "Later" requests from one thread, like the event loop of an application.
class Answerer {
public:
    Answerer() : m_thread([this] { Loop(); }) {}
    ~Answerer() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_ready.notify_one();
        m_thread.join();
    }
    rr::PendingReply Queue(const std::string& payload) {
        auto promise = std::make_shared<boost::promise<std::string>>();
        auto result = promise->get_future();
        {
            std::lock_guard lock(m_mutex);
            m_queue.emplace_back(std::move(promise), payload);
        }
        m_ready.notify_one();
        return rr::PendingReply(std::move(result), [](std::string v) { return rr::Reply::Value(std::move(v)); });
    }

private:
    void Loop() {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_ready.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) {
                return;
            }
            auto [promise, payload] = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            promise->set_value(payload);
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::pair<std::shared_ptr<boost::promise<std::string>>, std::string>> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

struct Fixture {
    Fixture() {
        server.RegisterService("Echo", [](const std::string&, const std::string& p) { return rr::Reply::Value(p); });
        server.RegisterService("Later", [this](const std::string&, const std::string& p) { return answerer.Queue(p); });
    }
    Answerer answerer;
    rr::Server server{Uri("yod.rr://127.0.0.1:0/")};
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void RoundTrips(benchmark::State& state, const std::string& service) {
    rr::Client client(Uri("yod.rr://127.0.0.1:" + std::to_string(Shared().server.GetPort()) + "/"));
    const std::string payload(64, 'x');
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto reply = client.Call(service, "Op", payload);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (reply.error || reply.data != payload) {
            state.SkipWithError("wrong reply");
            break;
        }
    }
    std::nth_element(micros.begin(), micros.begin() + static_cast<long>(micros.size() / 2), micros.end());
    state.counters["median_rtt_us"] =
        benchmark::Counter(micros.empty() ? 0.0 : micros[micros.size() / 2], benchmark::Counter::kAvgThreads);
    state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Echo(benchmark::State& state) { RoundTrips(state, "Echo"); }
void BM_Later(benchmark::State& state) { RoundTrips(state, "Later"); }

}  // namespace

BENCHMARK(BM_Echo)->Iterations(10000)->UseRealTime();
BENCHMARK(BM_Echo)->Threads(8)->Iterations(10000)->UseRealTime();
BENCHMARK(BM_Later)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_Later)->Threads(8)->Iterations(1000)->UseRealTime();

int main(int argc, char** argv) {
    log4cplus::Initializer initializer;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
