// The fake front end as a program, for the demonstration: writes samples and
// sends synchronisation packets until its ticks are sent or it is signalled.
#include "m1/fyrctr/testing/fakeFrontEnd.hpp"

#include <boost/program_options.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>

namespace po = boost::program_options;

namespace {
// Written only by the handler and polled by main; volatile sig_atomic_t is the type a signal
// handler may set.
volatile std::sig_atomic_t g_signalled = 0;
void OnSignal(int) { g_signalled = 1; }
}  // namespace

int main(int argc, char** argv) {
    m1::fyrctr::testing::FakeFrontEndOptions options;
    std::string prefix;
    bool keep = false;
    int port = 0;
    po::options_description desc("m1FakeFrontEnd: fake front end for tests and demonstrations");
    // Each value is bound straight to its option field; the prefix has no default, so vm.count
    // shows whether it was given.
    desc.add_options()("help,h", "this help")(
        "rate,r", po::value<double>(&options.rate_hz)->default_value(500.0), "ticks per second")(
        "ticks,n", po::value<std::int64_t>(&options.ticks)->default_value(0), "ticks to send, 0: until signalled")(
        "es-value", po::value<float>(&options.es_value)->default_value(0.0f), "edge-sensor value of tick 0")(
        "pact-value", po::value<float>(&options.pact_value)->default_value(0.0f), "actuator value of tick 0")(
        "step", po::value<float>(&options.value_step)->default_value(0.0f), "added to both values every tick")(
        "shm-prefix", po::value<std::string>(&prefix), "shared-memory name prefix (else $M1_SHM_PREFIX)")(
        "port,p", po::value<int>(&port)->default_value(0), "UDP port on 127.0.0.1 for sync packets, 0: none")(
        "keep", po::bool_switch(&keep), "leave the shared-memory objects when ending");
    po::variables_map vm;
    try {
        po::store(po::parse_command_line(argc, argv, desc), vm);
        po::notify(vm);
    } catch (const std::exception& e) {
        std::cerr << "m1FakeFrontEnd: " << e.what() << "\n" << desc;
        return 2;
    }
    if (vm.count("help")) {
        std::cout << desc;
        return 0;
    }
    // The port is checked before it is narrowed to 16 bits; `!(rate > 0)` also rejects NaN, and an
    // infinite rate is replaced with 500 by the constructor.
    if (port < 0 || port > 65535 || !(options.rate_hz > 0.0)) {
        std::cerr << "m1FakeFrontEnd: the port must be 0 to 65535 and the rate above 0\n";
        return 2;
    }
    options.sync_port = static_cast<std::uint16_t>(port);
    // Set before the front end is built, since the objects' names are formed from this variable
    // when they are opened.
    if (vm.count("shm-prefix")) setenv(m1::norvel::SHM_PREFIX_ENV, prefix.c_str(), 1);

    // The handlers are installed before the thread starts, so an early signal still ends the loop
    // below.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    try {
        m1::fyrctr::testing::FakeFrontEnd front_end(options);
        front_end.Start();
        // Polls every 20 ms; with no tick count only a signal ends the wait.
        while (!g_signalled && (options.ticks <= 0 || front_end.TicksSent() < options.ticks)) {
            usleep(20000);
        }
        // Stop joins the thread, so the counts printed after it are final.
        front_end.Stop();
        std::cout << "m1FakeFrontEnd: " << front_end.TicksSent() << " ticks sent, " << front_end.ReferencesSeen()
                  << " references read back" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "m1FakeFrontEnd: " << e.what() << std::endl;
        // The objects are removed on failure as well, unless --keep was given; this path exits
        // with 1.
        if (!keep) m1::fyrctr::testing::FakeFrontEnd::RemoveObjects();
        return 1;
    }
    if (!keep) m1::fyrctr::testing::FakeFrontEnd::RemoveObjects();
    return 0;
}
