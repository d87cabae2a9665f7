// Subscriber in a process of its own, for the publish/subscribe tests:
//   bexTopicSubscriber <profile file> <topic address> <samples> [FyrStateVar]
// Prints "ready", then one line per sample of telvar::FyrTargetVar
// (state|clipped|last set-point|applied count|error count) or, with
// FyrStateVar, of telvar::FyrStateVar (value|description|timestamp|quality|
// header value); ends with 0 after the samples, with 1 when no sample came
// for 10 s, with 2 on an error.
#include "bex/telvar/fyrTopics.hpp"

#include <log4cplus/configurator.h>
#include <log4cplus/initializer.h>

#include <iostream>
#include <string>

namespace {

void Print(const telvar::FyrTargetVar& sample) {
    std::cout << sample.getState() << "|" << sample.getClipped() << "|" << sample.getLastSetpoint().getTime() << "|"
              << sample.getShapeApplied().size() << "|" << sample.getShapeError().size() << std::endl;
}

void Print(const telvar::FyrStateVar& sample) {
    std::cout << sample.getValue() << "|" << sample.getDescription() << "|" << sample.getHeader().getTimestamp() << "|"
              << sample.getHeader().getQuality() << "|" << sample.getHeader().getValue() << std::endl;
}

template <class T>
int Receive(const char* topic, int wanted) {
    orv::bex::ps::Subscriber<T> subscriber(orv::bex::Uri(topic), {});
    // Tells the publisher that the reader exists.
    std::cout << "ready" << std::endl;
    for (int received = 0; received < wanted; ++received) {
        T sample;
        if (!subscriber.take(sample, std::chrono::seconds(10))) {
            return 1;
        }
        Print(sample);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool stateVar = argc == 5 && std::string(argv[4]) == "FyrStateVar";
    if (argc != 4 && !stateVar) {
        std::cerr << "usage: bexTopicSubscriber <profile file> <topic address> <samples> [FyrStateVar]\n";
        return 2;
    }
    log4cplus::Initializer initializer;
    // Log lines go to stderr: stdout carries the samples.
    log4cplus::BasicConfigurator logging(log4cplus::Logger::getDefaultHierarchy(), true);
    logging.configure();
    try {
        orv::bex::ps::Configure(argv[1], orv::bex::ps::DEFAULT_PARTICIPANT);
        const int wanted = std::stoi(argv[3]);
        return stateVar ? Receive<telvar::FyrStateVar>(argv[2], wanted) : Receive<telvar::FyrTargetVar>(argv[2], wanted);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
}
