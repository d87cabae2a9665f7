// Subscriber in a process of its own, for the publish/subscribe tests:
//   bexTopicSubscriber <profile file> <topic address> <samples>
// Prints one line per sample of telvar::FyrTargetVar, then ends with 0; ends
// with 1 when no sample came for 10 s, with 2 on an error.
#include "telvar/fyrTopics.hpp"

#include <log4cplus/configurator.h>
#include <log4cplus/initializer.h>

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: bexTopicSubscriber <profile file> <topic address> <samples>\n";
        return 2;
    }
    log4cplus::Initializer initializer;
    // Log lines go to stderr: stdout carries the samples.
    log4cplus::BasicConfigurator logging(log4cplus::Logger::getDefaultHierarchy(), true);
    logging.configure();
    try {
        orv::bex::ps::Configure(argv[1], orv::bex::ps::kDefaultParticipant);
        orv::bex::ps::Subscriber<telvar::FyrTargetVar> subscriber(orv::bex::Uri(argv[2]), {});
        // Tells the publisher that the reader exists.
        std::cout << "ready" << std::endl;
        const int wanted = std::stoi(argv[3]);
        for (int received = 0; received < wanted; ++received) {
            telvar::FyrTargetVar sample;
            if (!subscriber.take(sample, std::chrono::seconds(10))) {
                return 1;
            }
            std::cout << sample.getState() << "|" << sample.getClipped() << "|" << sample.getLastSetpoint().getTime()
                      << "|" << sample.getShapeApplied().size() << "|" << sample.getShapeError().size() << std::endl;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
}
