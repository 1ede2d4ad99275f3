// Clients the server waits on, against the real server on loopback: slow readers, slow bodies,
// pipelined requests nobody reads and floods of empty connections take no place from honest
// clients; a client silent for the time-out, or slower than the minimum rate, is cut with the
// line that says why; spooled bodies stay private and leave nothing behind, answered or stopped.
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

void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        long sent = sendOn(fd, bytes.data(), bytes.size());
        if (sent <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Sockets the test owns, closed at the end.
class Sockets {
public:
    ~Sockets() {
        for (int fd : m_fds) {
            closeSocketOf(fd);
        }
    }
    int add(int fd) {
        m_fds.push_back(fd);
        return fd;
    }
    const std::vector<int>& all() const { return m_fds; }

private:
    std::vector<int> m_fds;
};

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
    // An honest client's exchange; the limit only catches a hang.
    bool honestClientIsAnswered() {
        Client client(m_port);
        client.send("GET /ok.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        return client.readToEnd(10s).ends_with("\r\n\r\nfine");
    }
    long linesOf(const std::string& line) {
        std::vector<std::string> lines = m_log.lines();
        return static_cast<long>(std::count(lines.begin(), lines.end(), line));
    }
    bool logged(const std::string& line) {
        return eventually([&] { return m_log.contains(line); }, 60s);
    }
};

// Thirty clients reading a large file at 16 KiB/s and thirty sending a page's body a byte a
// second, against a maximum of thirty: none of them holds a place, and honest clients are
// answered at once.
TEST_F(SlowClientsTest, SlowReadersAndSlowBodiesHoldNoPlace) {
    restartWith(30);
    writeFile("big.bin", std::string(std::size_t{64} << 20, 'b'));
    writeFile("form.php", "<?php echo 'ran'; ?>");
    Sockets readers;
    Sockets senders;
    for (int i = 0; i < 30; ++i) {
        int reader = readers.add(connectLoopback(m_port, 64 * 1024));
        ASSERT_GE(reader, 0);
        sendAll(reader, "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        makeNonBlocking(reader);
        int sender = senders.add(connectLoopback(m_port));
        ASSERT_GE(sender, 0);
        sendAll(sender, "POST /form.php HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" +
                            std::string(4096, 'a'));
    }
    Every readSlowly(100ms, [&] {
        char buffer[1638];
        for (int fd : readers.all()) {
            receiveOn(fd, buffer, sizeof buffer);
        }
    });
    Every trickle(1s, [&] {
        for (int fd : senders.all()) {
            sendOn(fd, "a", 1);
        }
    });
    ASSERT_TRUE(eventually([&] {
        std::vector<std::string> lines = m_log.lines();
        return std::count(lines.begin(), lines.end(), "127.0.0.1 : " + m_root + "/big.bin") == 30;
    }));
    EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }));
    for (int honest = 0; honest < 8; ++honest) {
        EXPECT_TRUE(honestClientIsAnswered()) << honest;
    }
    EXPECT_FALSE(m_log.contains("127.0.0.1 : " + m_root + "/form.php"))
        << "a page was served before its body came";
}

// Three hundred connections that each pipeline two thousand requests and never read an
// answer: their answers wait in the pollers without a place, and an honest client is answered.
TEST_F(SlowClientsTest, PipelinedRequestsNobodyReadsHoldNoPlace) {
#ifdef _WIN32
    // Wine moves a Windows program's socket bytes many times slower than the system does: the
    // answers the sockets' buffers take before they are full would outlast the test (at 200
    // requests each, 24 MiB of answers kept the first honest client waiting past 10 s on a
    // loaded machine). Still more connections than places.
    constexpr int kConnections = 30;
    constexpr int kRequests = 60;
#else
    constexpr int kConnections = 300;
    constexpr int kRequests = 2000;
#endif
    restartWith(30);
    writeFile("page.txt", std::string(4096, 'p'));
    std::string requests;
    for (int i = 0; i < kRequests; ++i) {
        requests += "GET /page.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    Sockets flood;
    for (int i = 0; i < kConnections; ++i) {
        int fd = flood.add(connectLoopback(m_port, 16 * 1024));
        ASSERT_GE(fd, 0);
        makeNonBlocking(fd);
        // What the server does not read yet stays in its socket's buffer.
        sendOn(fd, requests.data(), requests.size());
    }
    for (int honest = 0; honest < 5; ++honest) {
        EXPECT_TRUE(honestClientIsAnswered()) << honest;
    }
    EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }));
}

// The time-out ends a client that stops sending its body with the time-out line, and one
// that sends it, or takes its answer, slower than the minimum rate with the line that says so.
TEST_F(SlowClientsTest, ClientsSilentOrBelowTheMinimumRateAreCutWithTheirLine) {
    const std::string rate = std::to_string(core::kMinimumClientBytesPerSecond);
    {
        SCOPED_TRACE("a body that stops");
        restartWith(1);
        Client client(m_port);
        client.send("POST /ok.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nhalf");
        EXPECT_TRUE(client.closedByServer(10s));
        EXPECT_TRUE(logged("127.0.0.1 : TimeOut"));
    }
    {
        SCOPED_TRACE("a body sent at 100 bytes a second");
        restartWith(2);
        Client client(m_port);
        client.send("POST /ok.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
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
    {
        // The system frees the server's buffer in steps of a couple of KiB as the client reads:
        // a time-out of 12 s sees such a step in every window at 250 bytes a second, each
        // window below the 6 KiB the minimum rate asks for it.
        SCOPED_TRACE("an answer read at 250 bytes a second");
        restartWith(12);
        writeFile("big.bin", std::string(std::size_t{64} << 20, 'x'));
        Sockets reader;
        int fd = reader.add(connectLoopback(m_port, 4096));
        ASSERT_GE(fd, 0);
        sendAll(fd, "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        makeNonBlocking(fd);
        Every readSlowly(100ms, [&] {
            char buffer[25];
            receiveOn(fd, buffer, sizeof buffer);
        });
#ifdef _WIN32
        // Wine's sockets tell of room only once much more of the buffer is free: a window of
        // 12 s may see no step at all on a loaded machine, and the server then rightly says the
        // client took nothing. Either way the slow reader is cut with its line.
        EXPECT_TRUE(eventually(
            [&] {
                return m_log.contains("127.0.0.1 : Client too slow (under " + rate +
                                      " bytes/s), answer cut") ||
                       m_log.contains("127.0.0.1 : Client took nothing for 12 s, answer cut");
            },
            60s));
#else
        EXPECT_TRUE(logged("127.0.0.1 : Client too slow (under " + rate + " bytes/s), answer cut"));
        EXPECT_FALSE(m_log.contains("127.0.0.1 : Client took nothing for 12 s, answer cut"));
#endif
    }
}

// Each pass of the accept loop admits every connection waiting, however long its sleep period:
// a hundred clients that connect at once are all answered within a pass or two, where one a
// pass would take a hundred of them.
TEST_F(SlowClientsTest, EveryConnectionWaitingIsAdmittedAtEachPass) {
    restartWith(30, 1000);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<Client>(m_port));
        clients.back()->send("GET /ok.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    }
    // The limit only catches clients left for later passes, one a second.
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        EXPECT_TRUE(clients[i]->readToEnd(std::max(left, 1ms)).ends_with("\r\n\r\nfine")) << i;
    }
}

// A flood of connections that close at once: every one waiting is admitted at each pass, so
// the flood never buys the honest clients' turn, at either sleep period.
TEST_F(SlowClientsTest, AFloodOfEmptyConnectionsTakesNoHonestClientsTurn) {
    for (int sleep : {5, 0}) {
        SCOPED_TRACE("sleep " + std::to_string(sleep));
        restartWith(30, sleep);
        std::atomic<bool> flooding{true};
        std::atomic<int> connections{0};
        std::vector<std::thread> flood;
        for (int i = 0; i < 4; ++i) {
            flood.emplace_back([&] {
                while (flooding.load()) {
                    int fd = connectLoopback(m_port);
                    if (fd >= 0) {
                        closeSocketOf(fd);
                        ++connections;
                    }
                }
            });
        }
        ASSERT_TRUE(eventually([&] { return connections.load() > 2000; }));
        for (int honest = 0; honest < 10; ++honest) {
            EXPECT_TRUE(honestClientIsAnswered()) << honest;
        }
        flooding = false;
        for (std::thread& each : flood) {
            each.join();
        }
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
// user, and gone once the request is answered; so are the spools of a body and of an answer
// still waiting when the server stops, and the answers queued then are dropped.
TEST_F(SlowClientsTest, SpoolsArePrivateNamedNowhereAndGoWithTheirRequestOrTheStop) {
    restartWith(30);
    Client client(m_port);
    client.send("POST /ok.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" +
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

    // A body half sent and an answer nobody reads, each waiting in a spool, at the stop.
    writeFile("page.php", "<?php echo str_repeat('x', 8 << 20); ?>");
    ASSERT_TRUE(linkSystemPhpCgi());
    restartWith(30);
    Client body(m_port);
    body.send("POST /ok.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" +
              std::string(500000, 's'));
    Sockets unread;
    int reader = unread.add(connectLoopback(m_port, 4096));
    sendAll(reader, "GET /page.php HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(eventually([] { return openSpoolFiles().size() == 2; }))
        << openSpoolFiles().size() << " spools";
    EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }))
        << "the page waited for its client";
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
