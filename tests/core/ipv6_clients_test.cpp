// Clients of either family on the one listener: an IPv6 client on ::1 is served, logged and
// matched by blacklist.txt in its IPv6 text, an IPv4 one on 127.0.0.1 in its dotted form, and
// the addresses for clients show the IPv6 ones in brackets after the IPv4 ones.
#include <string>
#include <vector>

#include "platform/net.h"
#include "support/serving_fixture.h"

namespace tolvex::testing {
namespace {

constexpr const char* kBlacklistHeader =
    "Please enter IP adresses to banish (only one by ligne):\n\n";

class Ipv6ClientsTest : public ServingTest {
protected:
    void SetUp() override {
        if (!hasIpv6Loopback()) {
            GTEST_SKIP() << "this machine has no ::1";
        }
        ServingTest::SetUp();
        writeFile("ok.txt", "fine");
    }

    bool served(Loopback loopback) {
        return exchange("GET /ok.txt HTTP/1.1\r\nHost: x\r\n\r\n", loopback)
            .starts_with("HTTP/1.1 200");
    }
};

TEST_F(Ipv6ClientsTest, EachFamilyIsServedAndLoggedInItsOwnText) {
    struct Case {
        const char* name;
        Loopback loopback;
        std::string address;
    };
    const std::vector<Case> cases = {
        {"IPv6 client", Loopback::Ipv6, "::1"},
        {"IPv4 client on the dual-stack listener", Loopback::Ipv4, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(served(c.loopback)) << c.name;
        EXPECT_TRUE(eventually([&] { return m_log.contains("New Client : " + c.address); }))
            << c.name;
        EXPECT_TRUE(eventually([&] {
            return m_log.contains(c.address + " : " + m_root + "/ok.txt");
        })) << c.name;
    }
}

TEST_F(Ipv6ClientsTest, BlacklistLineMatchesItsOwnFamilyOnly) {
    struct Case {
        const char* name;
        std::string line;
        Loopback refused;
        Loopback served;
    };
    const std::vector<Case> cases = {
        {"IPv6 line", "::1", Loopback::Ipv6, Loopback::Ipv4},
        {"dotted line, the IPv4 client arriving mapped", "127.0.0.1", Loopback::Ipv4,
         Loopback::Ipv6},
    };
    for (const Case& c : cases) {
        testing::writeFile("blacklist.txt", std::string(kBlacklistHeader) + c.line + "\n");
        EXPECT_EQ(exchange("GET /ok.txt HTTP/1.1\r\nHost: x\r\n\r\n", c.refused), "") << c.name;
        EXPECT_TRUE(eventually([&] { return m_log.contains("IP black-listed : " + c.line); }))
            << c.name;
        EXPECT_TRUE(served(c.served)) << c.name << ": the other family is not listed";
    }
}

TEST_F(Ipv6ClientsTest, AddressesForClientsShowIpv6InBracketsAfterIpv4) {
    std::vector<std::string> expected = {
        "Address for clients: http://127.0.0.1:" + std::to_string(m_port) + "/"};
    for (const std::string& address : platform::networkAddresses()) {
        std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
        expected.push_back("Address for clients: http://" + host + ":" + std::to_string(m_port) +
                           "/");
    }
    std::vector<std::string> shown;
    for (const std::string& line : m_log.lines()) {
        if (line.starts_with("Address for clients: ")) {
            shown.push_back(line);
        }
    }
    EXPECT_EQ(shown, expected);
}

}  // namespace
}  // namespace tolvex::testing
