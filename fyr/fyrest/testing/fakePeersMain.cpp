// m1FakePeers: stand-in peer applications on 127.0.0.1 for demonstrations.
//   m1FakePeers PORT:STATE [PORT:STATE ...]
// STATE is the text each peer answers to "m1.ReqStatus" ("RUNNING/STATE",
// "IDLE/STATE", ...), or "silent" (never answers) or "garbage" (answers what
// is no status reply). Prints "ready" once every peer listens and runs until
// SIGINT or SIGTERM; ends with 2 on bad arguments or a port it cannot bind.
#include "m1/fyrest/testing/fakePeer.hpp"

#include <log4cplus/configurator.h>
#include <log4cplus/initializer.h>

#include <csignal>
#include <iostream>
#include <list>
#include <string>

int main(int argc, char** argv) {
    log4cplus::Initializer initializer;
    log4cplus::BasicConfigurator logging(log4cplus::Logger::getDefaultHierarchy(), true);
    logging.configure();
    if (argc < 2) {
        std::cerr << "usage: m1FakePeers PORT:STATE [PORT:STATE ...]\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the servers' threads exist
    std::list<m1::fyrest::testing::FakePeer> peers;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const auto colon = arg.find(':');
            std::size_t used = 0;
            const int port = colon == std::string::npos ? -1 : std::stoi(arg.substr(0, colon), &used);
            if (colon == std::string::npos || used != colon || port <= 0 || port > 65535) {
                std::cerr << "m1FakePeers: expected PORT:STATE, got <" << arg << ">\n";
                return 2;
            }
            const std::string state = arg.substr(colon + 1);
            auto& peer = peers.emplace_back(state, static_cast<unsigned short>(port));
            if (state == "silent") peer.SetMode(m1::fyrest::testing::FakePeer::Mode::SILENT);
            if (state == "garbage") peer.SetMode(m1::fyrest::testing::FakePeer::Mode::GARBAGE);
            std::cout << "peer " << peer.Endpoint() << " answers " << state << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << "m1FakePeers: " << e.what() << "\n";
        return 2;
    }
    std::cout << "ready" << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
