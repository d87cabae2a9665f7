/*
 * Tests address parsing, the socket's binding and joining rules, and the receiver's time-out,
 * truncation and one-packet-at-a-time behaviour over loopback UDP. The multicast test skips
 * instead of failing where the host cannot join or route a group on loopback.
 */
#include "wendrik/vessk/receiver.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

using namespace std::chrono_literals;
using namespace wendrik;

namespace {

// Sends one datagram from a fresh socket; IP_MULTICAST_IF sends group traffic out through
// loopback. Send errors are ignored, so a lost packet shows up only as a receive time-out.
void SendTo(const std::string& address, std::uint16_t port, const std::string& payload) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = Ipv4(address).NetworkOrder();
    sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    close(fd);
}

}  // namespace

TEST(Ipv4, ParsesDottedAddressesOnly) {
    EXPECT_EQ(Ipv4("127.0.0.1").ToString(), "127.0.0.1");
    EXPECT_TRUE(Ipv4("239.1.2.3").IsMulticast());
    EXPECT_FALSE(Ipv4("127.0.0.1").IsMulticast());
    // Empty text, a host name, too few parts, an octet above 255 and a trailing blank are each
    // refused.
    for (const char* bad : {"", "localhost", "1.2.3", "1.2.3.256", "127.0.0.1 "}) {
        EXPECT_THROW(Ipv4{bad}, std::runtime_error) << bad;
    }
}

TEST(Receiver, UnicastPacketsArriveAndSilenceTimesOut) {
    UdpRxSocketConfig config;  // 127.0.0.1, any port
    UdpRxSocket socket(config, nullptr);
    ASSERT_NE(socket.LocalPort(), 0);
    vessk::ReceiverConfig rc;
    rc.max_packet_size = 8;
    vessk::Receiver receiver(rc, socket, nullptr);

    auto none = receiver.ReceivePacket(1ms);
    EXPECT_FALSE(none.error);
    EXPECT_EQ(none.packet, nullptr);

    SendTo("127.0.0.1", socket.LocalPort(), "0123456789");
    auto got = receiver.ReceivePacket(5s);
    ASSERT_FALSE(got.error);
    ASSERT_NE(got.packet, nullptr);
    // Ten bytes sent into an 8-byte buffer come back as their first eight.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.packet->data), got.packet->size), "01234567");
    // The first packet is still held, so this receive is refused before it polls.
    EXPECT_EQ(receiver.ReceivePacket(0ns).error, std::errc::device_or_resource_busy);  // still held
    got.packet.reset();
    // After the release, a 0 ns wait polls once and returns no error, whether or not a packet is
    // waiting.
    EXPECT_FALSE(receiver.ReceivePacket(0ns).error);
}

TEST(Receiver, MulticastGroupIsJoinedOnLoopback) {
    UdpRxSocketConfig config;
    config.address = Ipv4("239.255.42.99");
    config.if_address = Ipv4("127.0.0.1");
    std::unique_ptr<UdpRxSocket> socket;
    try {
        socket = std::make_unique<UdpRxSocket>(config, nullptr);
    } catch (const std::system_error& e) {
        GTEST_SKIP() << "no multicast on loopback here: " << e.what();
    }
    vessk::Receiver receiver(vessk::ReceiverConfig{}, *socket, nullptr);
    SendTo("239.255.42.99", socket->LocalPort(), "sync");
    auto got = receiver.ReceivePacket(2s);
    if (!got.packet) GTEST_SKIP() << "multicast is not routed over loopback here";
    EXPECT_EQ(got.packet->size, 4u);
}

TEST(Receiver, BindingAForeignAddressOrATakenUnicastPortFails) {
    UdpRxSocketConfig config;
    config.address = Ipv4("192.0.2.1");  // not ours: bind refuses it
    EXPECT_THROW((UdpRxSocket{config, nullptr}), std::system_error);
    UdpRxSocket first(UdpRxSocketConfig{}, nullptr);
    UdpRxSocketConfig same;
    same.port = first.LocalPort();
    // The second socket asks for the first one's unicast port without SO_REUSEADDR, so its bind
    // fails.
    EXPECT_THROW((UdpRxSocket{same, nullptr}), std::system_error);
}
