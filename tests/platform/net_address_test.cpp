// The text by which the log and blacklist.txt name a client, for either family, and the
// addresses for clients the machine's interfaces give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net.h"

namespace tolvex::platform {
namespace {

TEST(PeerAddressText, Ipv4ClientsKeepTheirDottedFormAndIpv6OnesTheUsualText) {
    struct Case {
        const char* name;
        PeerAddress address;
        const char* text;
    };
    const std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 5};
    const std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::uint8_t documentation[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0,
                                            0,    0,    0,    0,    0, 0, 0, 1};
    const std::uint8_t full[16] = {0x20, 0x01, 0x0D, 0xB8, 0x00, 0x01, 0x00, 0x02,
                                   0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0xAB, 0xCD};
    const std::uint8_t linkLocal[16] = {0xFE, 0x80, 0, 0,    0,    0, 0, 0,
                                        0,    0xFC, 0, 0xFF, 0xFE, 0, 0, 1};
    const std::uint8_t nearlyMapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE, 10, 0, 0, 5};
    const std::vector<Case> cases = {
        {"IPv4", PeerAddress::fromIpv4(0x7F000001), "127.0.0.1"},
        {"IPv4 without leading zeros", PeerAddress::fromIpv4(0x0A000005), "10.0.0.5"},
        {"IPv4-mapped, as a dual-stack listener sees an IPv4 client", PeerAddress::fromIpv6(mapped),
         "10.0.0.5"},
        {"IPv6 loopback", PeerAddress::fromIpv6(loopback), "::1"},
        {"zeros run shortened", PeerAddress::fromIpv6(documentation), "2001:db8::1"},
        {"no zeros run, lower case, no leading zeros", PeerAddress::fromIpv6(full),
         "2001:db8:1:2:3:4:5:abcd"},
        {"link-local", PeerAddress::fromIpv6(linkLocal), "fe80::fc:ff:fe00:1"},
        {"one bit away from mapped is IPv6", PeerAddress::fromIpv6(nearlyMapped), "::fffe:a00:5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(addressText(c.address), c.text) << c.name;
    }
    EXPECT_EQ(PeerAddress::fromIpv4(0x0A000005), PeerAddress::fromIpv6(mapped))
        << "an IPv4 client is the same address however the listener took it";
}

TEST(NetworkAddresses, Ipv4FirstThenIpv6WithoutLoopbackOrLinkLocal) {
    std::vector<std::string> addresses = networkAddresses();
    bool ipv6Seen = false;
    for (const std::string& address : addresses) {
        bool ipv6 = address.find(':') != std::string::npos;
        EXPECT_FALSE(!ipv6 && ipv6Seen) << address << ": an IPv4 address after an IPv6 one";
        ipv6Seen = ipv6Seen || ipv6;
        EXPECT_FALSE(address.starts_with("127.")) << address;
        EXPECT_NE(address, "::1");
        EXPECT_FALSE(address.starts_with("fe8") || address.starts_with("fe9") ||
                     address.starts_with("fea") || address.starts_with("feb"))
            << address << ": link-local";
    }
}

// The listener's failure comes back with its cause: a port another listener holds is taken, in
// the system's words too; an opening that succeeds leaves the error as it was.
TEST(ListenerOpening, APortAnotherListenerHoldsIsTaken) {
    startSocketLayer();
    const Socket holder = openTcpListener(0, 16);
    ASSERT_NE(holder, kInvalidSocket);
    const int port = boundPort(holder);
    ListenerError error;
    error.description = "untouched";
    const Socket second = openTcpListener(port, 16, &error);
    EXPECT_EQ(second, kInvalidSocket);
    EXPECT_EQ(error.failure, ListenerFailure::PortTaken);
    EXPECT_NE(error.description, "untouched");
    EXPECT_FALSE(error.description.empty());
    closeSocket(second);
    closeSocket(holder);

    ListenerError unused;
    unused.description = "untouched";
    const Socket freed = openTcpListener(port, 16, &unused);
    EXPECT_NE(freed, kInvalidSocket) << "the port is free again";
    EXPECT_EQ(unused.description, "untouched");
    closeSocket(freed);
}

}  // namespace
}  // namespace tolvex::platform
