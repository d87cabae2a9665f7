// m1FakePeers: stand-in peer applications on 127.0.0.1 for demonstrations.
//   m1FakePeers PORT:STATE [PORT:STATE ...]
// STATE is the text each peer answers to "m1.ReqStatus" ("RUNNING/STATE",
// "IDLE/STATE", ...), or "silent" (never answers) or "garbage" (answers what
// is no status reply). Prints "ready" once every peer listens and runs until
// SIGINT or SIGTERM; ends with 2 on bad arguments or a port it cannot bind.
#include "m1/fyrest/testing/fakePeer.hpp"

#include <log4cplus/configurator.h>
#include <log4cplus/initializer.h>

#include <charconv>
#include <csignal>
#include <iostream>
#include <list>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int USAGE = 2;

const char* const USAGE_TEXT =
    "Usage: m1FakePeers PORT:STATE [PORT:STATE ...]\n"
    "  Serves \"m1.ReqStatus\" at yod.rr://127.0.0.1:PORT/ for each argument, answering STATE\n"
    "  (\"RUNNING/STATE\", \"IDLE/STATE\", \"ERROR/STATE\", any text), or never answering (silent), or\n"
    "  answering what is no status reply (garbage). Prints \"ready\" once every peer listens; runs\n"
    "  until SIGINT or SIGTERM.\n";

struct PeerArg {
    unsigned short port;
    std::string state;
};

// "26001:RUNNING/STATE"; nothing when the argument is not of that form.
std::optional<PeerArg> Parse(const std::string& arg) {
    const auto colon = arg.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == arg.size()) return std::nullopt;
    int port = 0;
    const auto [end, error] = std::from_chars(arg.data(), arg.data() + colon, port);
    if (error != std::errc() || end != arg.data() + colon || port < 1 || port > 65535) return std::nullopt;
    return PeerArg{static_cast<unsigned short>(port), arg.substr(colon + 1)};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::cout << USAGE_TEXT;
        return 0;
    }
    if (args.empty()) {
        std::cerr << USAGE_TEXT;
        return USAGE;
    }
    // Every argument is checked before any peer binds.
    std::vector<PeerArg> wanted;
    for (const std::string& arg : args) {
        const auto peer = Parse(arg);
        if (!peer) {
            std::cerr << "m1FakePeers: <" << arg << "> is not PORT:STATE (PORT 1 to 65535, STATE not empty)\n"
                      << USAGE_TEXT;
            return USAGE;
        }
        wanted.push_back(*peer);
    }
    log4cplus::Initializer initializer;
    log4cplus::BasicConfigurator logging(log4cplus::Logger::getDefaultHierarchy(), true);
    logging.configure();
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the servers' threads exist
    std::list<m1::fyrest::testing::FakePeer> peers;
    try {
        for (const PeerArg& wanted_peer : wanted) {
            auto& peer = peers.emplace_back(wanted_peer.state, wanted_peer.port);
            if (wanted_peer.state == "silent") peer.SetMode(m1::fyrest::testing::FakePeer::Mode::SILENT);
            if (wanted_peer.state == "garbage") peer.SetMode(m1::fyrest::testing::FakePeer::Mode::GARBAGE);
            std::cout << "peer " << peer.Endpoint() << " answers " << wanted_peer.state << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << "m1FakePeers: " << e.what() << "\n";
        return USAGE;
    }
    std::cout << "ready" << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
