// Requests per second and round-trip time of the request/reply transport on
// loopback: one client in sequence, and 8 clients at once, against services
// that answer at once ("Echo") or from another thread ("Later", the path of
// commands answered by the state machine). Beside them, the floor: a bare
// ZeroMQ request/reply round trip of the same payload from the same client
// threads to one answering thread, and at the end the ratios of the
// transport's median and p99 round trips to the floor's.
#include "bex/rr/client.hpp"
#include "bex/rr/server.hpp"
#include "bench/quietLog.hpp"

#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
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

// The floor's server: one thread answering every request on a ROUTER socket
// with its own payload.
class BareServer {
public:
    BareServer() : m_socket(m_context, zmq::socket_type::router) {
        m_socket.bind("tcp://127.0.0.1:0");
        m_endpoint = m_socket.get(zmq::sockopt::last_endpoint);
        m_thread = std::thread([this] { Loop(); });
    }
    ~BareServer() {
        m_stop.store(true);
        m_thread.join();
    }
    const std::string& Endpoint() const { return m_endpoint; }
    zmq::context_t& Context() { return m_context; }

private:
    void Loop() {
        zmq::pollitem_t item{static_cast<void*>(m_socket), 0, ZMQ_POLLIN, 0};
        std::vector<zmq::message_t> parts;
        while (!m_stop.load()) {
            if (zmq::poll(&item, 1, std::chrono::milliseconds(100)) == 0) continue;
            parts.clear();
            if (!zmq::recv_multipart(m_socket, std::back_inserter(parts))) continue;
            zmq::send_multipart(m_socket, parts);
        }
    }

    zmq::context_t m_context;
    zmq::socket_t m_socket;
    std::string m_endpoint;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

BareServer& Bare() {
    static BareServer server;
    return server;
}

// Every round trip of every run, by benchmark and thread count, for the ratios.
std::mutex g_samples_mutex;
std::map<std::string, std::vector<double>> g_samples;

void Record(benchmark::State& state, const std::string& name, std::vector<double>& micros) {
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) {
        return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
    };
    state.counters["median_rtt_us"] = benchmark::Counter(at(0.5), benchmark::Counter::kAvgThreads);
    state.counters["p99_rtt_us"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
    state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::lock_guard lock(g_samples_mutex);
    auto& all = g_samples[name + "/threads:" + std::to_string(state.threads())];
    all.insert(all.end(), micros.begin(), micros.end());
}

const std::string PAYLOAD(64, 'x');

void RoundTrips(benchmark::State& state, const std::string& service) {
    rr::Client client(Uri("yod.rr://127.0.0.1:" + std::to_string(Shared().server.GetPort()) + "/"));
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto reply = client.Call(service, "Op", PAYLOAD);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (reply.error || reply.data != PAYLOAD) {
            state.SkipWithError("wrong reply");
            break;
        }
    }
    Record(state, service, micros);
}

void BM_Echo(benchmark::State& state) { RoundTrips(state, "Echo"); }
void BM_Later(benchmark::State& state) { RoundTrips(state, "Later"); }

// The floor: the same payload, a REQ socket on this thread.
void BM_BareZmq(benchmark::State& state) {
    zmq::socket_t socket(Bare().Context(), zmq::socket_type::req);
    socket.connect(Bare().Endpoint());
    std::vector<double> micros;
    micros.reserve(1 << 20);
    zmq::message_t reply;
    for (auto _ : state) {
        const auto start = Clock::now();
        socket.send(zmq::buffer(PAYLOAD), zmq::send_flags::none);
        const auto got = socket.recv(reply, zmq::recv_flags::none);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!got || reply.to_string_view() != PAYLOAD) {
            state.SkipWithError("wrong reply");
            break;
        }
    }
    Record(state, "BareZmq", micros);
}

// Median and p99 round trip of each transport run over the floor's run with
// as many threads.
void PrintRatios() {
    const auto quantile = [](std::vector<double> v, double q) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
    };
    std::printf("\nround trip over the bare ZeroMQ round trip (same payload, same client threads):\n");
    for (const auto& [name, samples] : g_samples) {
        if (name.rfind("BareZmq", 0) == 0) continue;
        const auto threads = name.substr(name.find('/'));
        const auto floor = g_samples.find("BareZmq" + threads);
        if (floor == g_samples.end() || floor->second.empty() || samples.empty()) continue;
        const double median = quantile(samples, 0.5), p99 = quantile(samples, 0.99);
        const double floor_median = quantile(floor->second, 0.5), floor_p99 = quantile(floor->second, 0.99);
        std::printf("  %-16s median %7.1f us / %7.1f us = %5.2f   p99 %8.1f us / %8.1f us = %5.2f\n", name.c_str(),
                    median, floor_median, median / floor_median, p99, floor_p99, p99 / floor_p99);
    }
}

}  // namespace

BENCHMARK(BM_Echo)->Iterations(10000)->UseRealTime();
BENCHMARK(BM_Echo)->Threads(8)->Iterations(10000)->UseRealTime();
BENCHMARK(BM_Later)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_Later)->Threads(8)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_BareZmq)->Iterations(10000)->UseRealTime();
BENCHMARK(BM_BareZmq)->Threads(8)->Iterations(10000)->UseRealTime();

int main(int argc, char** argv) {
    log4cplus::Initializer initializer;
    m1::bench::QuietLogging();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PrintRatios();
    benchmark::Shutdown();
    return 0;
}
