// Clients the server waits on for their bodies, against the real server on loopback: a client
// silent for the time-out, or slower than the minimum rate, is cut with the line that says why;
// spooled bodies stay private and leave nothing behind, answered or stopped.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/stat.h>
#endif

#include "core/server_settings.h"
#include "core/transfer_pace.h"
#include "support/serving_fixture.h"

namespace tolvex::testing {
namespace {

using namespace std::chrono_literals;

// Runs a step every period on a thread of its own until destroyed.
class Every {
public:
    Every(std::chrono::milliseconds period, std::function<void()> step)
        : m_thread([this, period, step = std::move(step)] {
              while (!m_done.load()) {
                  step();
                  std::this_thread::sleep_for(period);
              }
          }) {}
    ~Every() {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

class SlowClientsTest : public ServingTest {
protected:
    void SetUp() override {
        ServingTest::SetUp();
        writeFile("ok.txt", "fine");
    }
    void restartWith(int timeoutSeconds, int sleepMilliseconds = 1, int maximumClients = 30) {
        stopServer();
        core::serverSettings().timeoutSeconds = timeoutSeconds;
        core::serverSettings().sleepMilliseconds = sleepMilliseconds;
        core::serverSettings().maximumClients = maximumClients;
        startServer();
    }
    long linesOf(const std::string& line) {
        std::vector<std::string> lines = m_log.lines();
        return static_cast<long>(std::count(lines.begin(), lines.end(), line));
    }
    bool logged(const std::string& line) {
        return eventually([&] { return m_log.contains(line); }, 60s);
    }
};

// The time-out ends a client that stops sending its body with the time-out line, and one
// that sends it slower than the minimum rate with the line that says so.
TEST_F(SlowClientsTest, ClientsSilentOrBelowTheMinimumRateAreCutWithTheirLine) {
    const std::string rate = std::to_string(core::kMinimumClientBytesPerSecond);
    {
        SCOPED_TRACE("a body that stops");
        restartWith(1);
        Client client(m_port);
        client.send("POST /ok.txt HTTP/1.1\r\nContent-Length: 100\r\n\r\nhalf");
        EXPECT_TRUE(client.closedByServer(10s));
        EXPECT_TRUE(logged("127.0.0.1 : TimeOut"));
    }
    {
        SCOPED_TRACE("a body sent at 100 bytes a second");
        restartWith(2);
        Client client(m_port);
        client.send("POST /ok.txt HTTP/1.1\r\nContent-Length: 100000\r\n\r\n");
        std::atomic<bool> closed{false};
        Every trickle(100ms, [&] {
            if (!closed.load()) {
                sendOn(client.descriptor(), "0123456789", 10);
            }
        });
        EXPECT_TRUE(client.closedByServer(20s));
        closed = true;
        EXPECT_TRUE(
            logged("127.0.0.1 : Client too slow (under " + rate + " bytes/s), request cut"));
        EXPECT_EQ(linesOf("127.0.0.1 : TimeOut"), 1) << "only the body that stopped timed out";
    }
}

#ifdef __linux__
// The spool files of this process: the paths their descriptors were opened under.
std::vector<std::string> openSpoolFiles() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.find("SPOOLtemp") != std::string::npos) {
            found.push_back(entry.path().string() + " -> " + target);
        }
    }
    return found;
}

// A body past what memory holds goes to a spool file that no name leads to, private to the
// user, and gone once the request is answered; so is the spool of a body still coming when the
// server stops.
TEST_F(SlowClientsTest, SpoolsArePrivateNamedNowhereAndGoWithTheirRequestOrTheStop) {
    restartWith(30);
    Client client(m_port);
    client.send("POST /ok.txt HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" +
                std::string(500000, 's'));
    ASSERT_TRUE(eventually([] { return openSpoolFiles().size() == 1; })) << "no spool";
    const std::string spool = openSpoolFiles()[0];
    EXPECT_NE(spool.find(" (deleted)"), std::string::npos) << spool;
    struct stat status {};
    ASSERT_EQ(::stat(spool.substr(0, spool.find(" -> ")).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    for (const auto& entry : std::filesystem::directory_iterator(m_workDir)) {
        EXPECT_EQ(entry.path().filename().string().find("SPOOLtemp"), std::string::npos);
    }
    client.send(std::string(500000, 's'));
    EXPECT_TRUE(client.readAnswer().ends_with("\r\n\r\nfine"));
    EXPECT_TRUE(eventually([] { return openSpoolFiles().empty(); })) << "a spool outlived its body";

    // A body half sent, waiting in a spool, at the stop.
    Client body(m_port);
    body.send("POST /ok.txt HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" +
              std::string(500000, 's'));
    ASSERT_TRUE(eventually([] { return openSpoolFiles().size() == 1; }));
    auto stopping = std::chrono::steady_clock::now();
    stopServer();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s);
    EXPECT_TRUE(openSpoolFiles().empty());
    EXPECT_TRUE(body.closedByServer(5s));
    startServer();
}
#endif

}  // namespace
}  // namespace tolvex::testing
