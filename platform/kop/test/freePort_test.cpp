#include "koprt/testing/freePort.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

// Never a port the kernel may give a client socket meanwhile, and no port
// twice to the servers of one test.
TEST(FreePort, BelowTheOutgoingRangeAndNeverTwice) {
    int low = 0;
    int high = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    ASSERT_GT(low, 11024) << "the machine's outgoing range leaves no room below it";
    std::set<std::uint16_t> seen;
    for (int pick = 0; pick < 200; ++pick) {
        const std::uint16_t port = kop::testing::FreePort();
        EXPECT_GE(port, 10000);
        EXPECT_LT(port, low);
        EXPECT_TRUE(seen.insert(port).second) << "port " << port << " handed out twice";
    }
}

}  // namespace
