/*
 * Checks that SplitAddrPort splits at the colon and throws kop::Exception on a missing, empty,
 * out-of-range, non-numeric or negative port, and that two CreateIdentity calls differ.
 */
#include "koprt/exception.hpp"
#include "koprt/helper.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HelperEndpoint, SplitsAtTheLastColonAndRefusesBadPorts) {
    std::string address;
    int port = 0;
    kop::Helper::SplitAddrPort("239.1.2.3:57000", address, port);
    EXPECT_EQ(address, "239.1.2.3");
    EXPECT_EQ(port, 57000);
    for (const char* bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:70000", "127.0.0.1:12a", "host:-1"}) {
        EXPECT_THROW(kop::Helper::SplitAddrPort(bad, address, port), kop::Exception) << bad;
    }
    EXPECT_NE(kop::Helper::CreateIdentity(), kop::Helper::CreateIdentity());
}

}  // namespace
