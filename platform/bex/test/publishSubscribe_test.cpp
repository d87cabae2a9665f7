/*
 * Tests the DDS publish-subscribe layer. One test runs a subscriber program in a child process,
 * publishes a filled FyrTargetVar sample until the subscriber has printed two samples, and
 * compares its output. Another checks that bad topic addresses and malformed QoS profile files
 * raise BexException with a message naming the problem, and that a missing profile file fails only
 * when a publisher is created. The last checks how a Timestamp splits a time into whole seconds
 * and nanoseconds. Each test that writes files does so under a fresh temporary directory.
 */
#include "bex/ps/qosProfiles.hpp"
#include "bex/testing/ddsDomain.hpp"
#include "bex/telvar/fyrTopics.hpp"
#include "koprt/testing/testThread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace orv::bex;
using namespace std::chrono_literals;

// The process id plus a random number keep parallel test runs from sharing a directory.
fs::path FreshDir() {
    auto dir = fs::temp_directory_path() / ("bex-ps-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    return dir;
}

// The shipped profiles and loopback configuration, on a domain of the
// test's own so that parallel runs do not hear each other.
fs::path ProfileWithOwnDomain(const fs::path& dir) {
    return orv::bex::testing::WriteOwnDomainProfile(M1_SOURCE_DIR, dir);
}

TEST(PublishSubscribe, SubscriberInAnotherProcessReceivesWhatIsPublished) {
    const auto dir = FreshDir();
    const auto profile = ProfileWithOwnDomain(dir);
    ps::Configure(profile.string(), ps::DEFAULT_PARTICIPANT);
    const Uri topic("dds.ps:///fyr_tv_test");

    const std::string command = std::string(M1_BINARY_DIR) + "/platform/bex/bexTopicSubscriber " + profile.string() +
                                " " + topic.string() + " 2";
    // The subscriber's standard output is read through the pipe. Its first line must be ready
    // before the test starts publishing.
    FILE* subscriber = ::popen(command.c_str(), "r");
    ASSERT_NE(subscriber, nullptr);
    char line[256];
    ASSERT_NE(std::fgets(line, sizeof line, subscriber), nullptr);
    EXPECT_STREQ(line, "ready\n");

    // What the controller's publisher passes.
    const Properties qos = {{"dds.qos.profile.name.publisher", "Default_Publisher"},
                            {"dds.qos.profile.name.writer", "Default_Writer"},
                            {"dds.qos.profile.name.topic", "Default_Topic"}};
    ps::Publisher<telvar::FyrTargetVar> publisher(topic, qos);
    auto sample = publisher.createDataEntity();
    sample->setState("On::Operational");
    sample->setClipped(true);
    auto time = std::make_shared<types::Timestamp>();
    time->setTime(812.5);
    sample->setLastSetpoint(time);
    // 2394 shape values and 2 error values appear as counts in the subscriber's line, so sizes are
    // checked rather than each value.
    sample->setShapeApplied(std::vector<float>(2394, 1.5F));
    sample->setShapeError({0.25F, -0.5F});

    // Discovery takes a moment: publish until the subscriber has had two
    // samples, within a bound.
    std::atomic<bool> done{false};
    // Publishes every 50 ms, at most 200 times (about 10 s), because early samples may be sent
    // before the subscriber is matched. done stops the loop once the subscriber has exited.
    kop::testing::TestThread feeder([&publisher, &sample, &done] {
        for (int i = 0; i < 200 && !done.load(); ++i) {
            publisher.publish(*sample);
            std::this_thread::sleep_for(50ms);
        }
    });
    std::string output;
    // Reading to end of file blocks until the subscriber closes its output.
    while (std::fgets(line, sizeof line, subscriber) != nullptr) {
        output += line;
    }
    // pclose waits for the child and returns its wait status, which WIFEXITED and WEXITSTATUS
    // decode below.
    const int status = ::pclose(subscriber);
    done.store(true);
    feeder.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Each line holds the state, the clipped flag, the setpoint time and the two vector sizes.
    EXPECT_EQ(output, "On::Operational|1|812.5|2394|2\nOn::Operational|1|812.5|2394|2\n");
    fs::remove_all(dir);
}

TEST(PublishSubscribe, BadAddressesAndProfilesAreClearErrors) {
    // Only dds.ps addresses with a non-empty path name a topic; the name is the path without its
    // leading slash.
    EXPECT_THROW(ps::TopicName(Uri("yod.rr://127.0.0.1:1/x")), BexException);
    EXPECT_THROW(ps::TopicName(Uri("dds.ps:///")), BexException);
    EXPECT_EQ(ps::TopicName(Uri("dds.ps:///fyr_sv")), "fyr_sv");

    const auto dir = FreshDir();
    struct Case {
        std::string xml, message;
    };
    const Case cases[] = {
        {"<qos_profiles><writer name='W'>", "offset"},
        {"<profiles/>", "no <qos_profiles> element"},
        {"<qos_profiles><gadget name='G'/></qos_profiles>", "unknown profile kind <gadget>"},
        {"<qos_profiles><writer/></qos_profiles>", "a <writer> profile has no name"},
        {"<qos_profiles><writer name='W'><reliability kind='sure'/></writer></qos_profiles>", "reliability of W"},
        {"<qos_profiles><writer name='W'><history kind='keep_last' depth='-1'/></writer></qos_profiles>",
         "attribute depth of <history> is not a count"},
        {"<qos_profiles><writer name='W'/><reader name='W'/></qos_profiles>", "profile W is defined twice"},
    };
    for (const auto& c : cases) {
        // The temporary stream is flushed and closed at the end of the statement, before Load
        // reads the file.
        std::ofstream(dir / "p.xml") << c.xml;
        try {
            ps::QosProfiles::Load((dir / "p.xml").string());
            ADD_FAILURE() << c.xml;
        } catch (const BexException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    std::ofstream(dir / "p.xml") << "<qos_profiles><writer name='W'/></qos_profiles>";
    const auto profiles = ps::QosProfiles::Load((dir / "p.xml").string());
    // A profile is looked up by both name and kind, so W fails as a reader, and an unknown name
    // fails as well.
    EXPECT_THROW(profiles.Get("W", "reader"), BexException);
    EXPECT_THROW(profiles.Get("X", "writer"), BexException);

    // Configuring with a missing file does not throw here; the error appears when the publisher is
    // created.
    ps::Configure((dir / "missing.xml").string(), ps::DEFAULT_PARTICIPANT);
    EXPECT_THROW((ps::Publisher<telvar::FyrStateVar>(Uri("dds.ps:///fyr_sv"), {})), BexException);
    fs::remove_all(dir);
}

TEST(PublishSubscribe, TimestampCarriesSecondsAndNanoseconds) {
    types::Timestamp time;
    // Rounding to the nearest nanosecond carries 1.9999999999 up to 2 s and 0 ns.
    time.setTime(1.9999999999);
    EXPECT_EQ(time.getSec(), 2);
    EXPECT_EQ(time.getNanosec(), 0U);
    // Nanoseconds stay non-negative, so -0.25 s becomes -1 s plus 750000000 ns.
    time.setTime(-0.25);
    EXPECT_EQ(time.getSec(), -1);
    EXPECT_EQ(time.getNanosec(), 750000000U);
}

}  // namespace
