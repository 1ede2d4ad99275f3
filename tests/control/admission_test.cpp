// Admission through the process's real server on loopback, at a sleep period of 0 (every poller
// accepts on the listener itself) and of 5 (one accept loop a pass): many clients at once, each
// announced, the black-listed refused; and Stop, after which nothing is
// accepted, with a Start after it serving on its new settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/serving_fixture.h"

namespace tolvex {
namespace {

using testing::Client;
using testing::eventually;

constexpr int kClientsAtOnce = 48;
constexpr const char* kOkRequest = "GET /ok.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

class AdmissionTest : public testing::ServingTest {
protected:
    void restartWith(int sleepMilliseconds, int maximumClients = 30) {
        stopServer();
        core::serverSettings().sleepMilliseconds = sleepMilliseconds;
        core::serverSettings().maximumClients = maximumClients;
        core::serverSettings().scriptsEnabled = 1;
        core::serverSettings().timeoutSeconds = 10;
        startServer();
    }

    // The lines logged since the mark that are text.
    std::size_t linesEqualTo(const std::string& text) {
        std::vector<std::string> lines = m_log.lines();
        return static_cast<std::size_t>(
            std::count(lines.begin() + static_cast<std::ptrdiff_t>(std::min(m_mark, lines.size())),
                       lines.end(), text));
    }
    void markLog() { m_mark = m_log.lines().size(); }
    // The lines since the mark that are neither an admission nor a request's.
    std::string otherLines() {
        std::vector<std::string> lines = m_log.lines();
        std::string other;
        for (std::size_t at = m_mark; at < lines.size(); ++at) {
            if (lines[at] != "New Client : 127.0.0.1" &&
                lines[at] != "127.0.0.1 : " + m_root + "/ok.txt") {
                other += lines[at] + "\n";
            }
        }
        return other;
    }

    std::size_t m_mark = 0;

    // Connects kClientsAtOnce clients before any sends, then has each send its request.
    std::vector<std::unique_ptr<Client>> clientsAtOnce(const std::string& request) {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < kClientsAtOnce; ++i) {
            clients.push_back(std::make_unique<Client>(m_port));
            EXPECT_TRUE(clients.back()->connected());
        }
        for (const std::unique_ptr<Client>& client : clients) {
            client->send(request);
        }
        return clients;
    }
};

struct SleepCase {
    const char* name;
    int sleepMilliseconds;
};

constexpr SleepCase kSleepCases[] = {
    {"every poller accepts", 0},
    {"one accept loop a pass", 5},
};

// Many clients at once are each announced and answered; listed in blacklist.txt they are each
// refused with their line and never answered (maximum clients at both sleep periods:
// RobustnessTest.TheClientLimitCountsRequestsBeingServed).
TEST_F(AdmissionTest, ManyClientsAtOnceAreAdmittedByTheRules) {
    writeFile("ok.txt", "fine");
    for (const SleepCase& sleepCase : kSleepCases) {
        SCOPED_TRACE(sleepCase.name);
        restartWith(sleepCase.sleepMilliseconds);
        markLog();

        // No blacklist.txt yet: whichever admission makes it, the others meet no failure.
        std::filesystem::remove("blacklist.txt");
        std::vector<std::unique_ptr<Client>> served = clientsAtOnce(kOkRequest);
        for (const std::unique_ptr<Client>& client : served) {
            EXPECT_TRUE(client->readToEnd().ends_with("\r\n\r\nfine"));
        }
        EXPECT_TRUE(eventually([&] {
            return linesEqualTo("New Client : 127.0.0.1") == kClientsAtOnce &&
                   linesEqualTo("127.0.0.1 : " + m_root + "/ok.txt") == kClientsAtOnce;
        })) << m_log.lines().size()
            << " lines";
        EXPECT_EQ(m_log.lines().size() - m_mark, 2u * kClientsAtOnce) << otherLines();

        testing::writeFile("blacklist.txt", "10.1.2.3\n127.0.0.1\n");
        std::vector<std::unique_ptr<Client>> refused = clientsAtOnce(kOkRequest);
        for (const std::unique_ptr<Client>& client : refused) {
            EXPECT_EQ(client->readToEnd(), "") << "a black-listed client was answered";
        }
        EXPECT_TRUE(eventually(
            [&] { return linesEqualTo("IP black-listed : 127.0.0.1") == kClientsAtOnce; }));
        EXPECT_EQ(linesEqualTo("New Client : 127.0.0.1"), static_cast<std::size_t>(kClientsAtOnce))
            << "a black-listed client was admitted";
        testing::writeFile("blacklist.txt", "");
    }
}

// Stop ends the listener whoever accepts on it: a connection after it is refused, never held
// or answered; a Start after it serves on the settings it was given, the same port at once.
TEST_F(AdmissionTest, NothingIsAcceptedAfterStopAndTheNextStartServesItsOwnSettings) {
    writeFile("ok.txt", "fine");
    writeFile("other/ok.txt", "other");
    const int port = m_port;
    for (const SleepCase& sleepCase : kSleepCases) {
        SCOPED_TRACE(sleepCase.name);
        core::serverSettings().port = port;
        core::setRootFolder(m_root);
        restartWith(sleepCase.sleepMilliseconds);
        ASSERT_EQ(m_port, port);
        EXPECT_TRUE(exchange(kOkRequest).ends_with("\r\n\r\nfine"));

        stopServer();
        for (int attempt = 0; attempt < 20; ++attempt) {
            Client late(port);
            if (late.connected()) {
                late.send(kOkRequest);
                EXPECT_EQ(late.readToEnd(std::chrono::milliseconds(500)), "")
                    << "answered after Stop";
            }
        }
        markLog();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(linesEqualTo("New Client : 127.0.0.1"), 0u) << "admitted after Stop";

        core::setRootFolder(m_root + "/other");
        startServer();
        ASSERT_EQ(m_port, port) << "the port was not free again";
        EXPECT_TRUE(exchange(kOkRequest).ends_with("\r\n\r\nother"));
    }
}

}  // namespace
}  // namespace tolvex
