// The request reader's outcomes, bad input, the client limit, stops and time-outs during a body,
// listener failures and the log file, against the real server.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/server.h"
#include "core/connection.h"
#include "core/texts.h"
#include "platform/standard_output.h"
#include "support/script_files.h"
#include "support/serving_fixture.h"

namespace tolvex::testing {
namespace {

// The whole literal, its zero bytes included.
template <std::size_t N>
std::string withNuls(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Serves /ok.txt, so a case can check the server still answers after bad input.
class RobustnessTest : public ServingTest {
protected:
    void SetUp() override {
        ServingTest::SetUp();
        writeFile("ok.txt", "fine");
    }
    // How many connections the accept loop has admitted so far.
    std::size_t admissions() {
        std::size_t count = 0;
        for (const std::string& line : m_log.lines()) {
            count += line == "New Client : 127.0.0.1" ? 1 : 0;
        }
        return count;
    }
    void expectStillServing() {
        EXPECT_EQ(exchange("GET /ok.txt HTTP/1.1\r\nHost: x\r\n\r\n").ends_with("\r\n\r\nfine"),
                  true);
    }
};

TEST_F(RobustnessTest, MarkersAreLoggedAndAnsweredWithSilence) {
    struct Case {
        const char* name;
        std::string request;
        std::string logLine;
    };
    const std::vector<Case> cases = {
        {"no HTTP after the path", "GET /ok.txt\r\n\r\n", "127.0.0.1 : /!\\ Buffer Overflow"},
        {"binary bytes", "\x01\x02\xff\xfe garbage \x7f\r\n\r\n",
         "127.0.0.1 : /!\\ Buffer Overflow"},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(exchange(each.request), "") << each.name;
        EXPECT_TRUE(m_log.contains(each.logLine)) << each.name;
    }
    // A marker created the blacklist with its header.
    EXPECT_EQ(readTextFile("blacklist.txt"),
              "Please enter IP adresses to banish (only one by ligne):\n\n");
    expectStillServing();
}

// A small file served is kept open for the next request, but not for ever: with nothing more
// asked, the server lets go of it after its idle time while it goes on running, so the drive
// the served folder lies on can be unmounted without a Stop.
TEST_F(RobustnessTest, ServedFilesAreLetGoAfterTheirIdleTimeWithNothingMoreAsked) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps no descriptor between requests, and has no /proc to look at";
#endif
    auto openUnderServed = [&] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            count += target.rfind(m_root + "/", 0) == 0 ? 1 : 0;
        }
        return count;
    };
    expectStillServing();
    EXPECT_EQ(openUnderServed(), 1);
    EXPECT_TRUE(eventually([&] { return openUnderServed() == 0; }));
    EXPECT_TRUE(core::isRunning());
}

TEST_F(RobustnessTest, PathOfExactly1024CharactersIsRead) {
    std::string path = "/" + std::string(1023, 'q');
    std::string answer = exchange("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

TEST_F(RobustnessTest, SilentClientTimesOut) {
    stopServer();  // the server takes its settings at Start
    core::serverSettings().timeoutSeconds = 1;
    startServer();
    Client client(m_port);
    EXPECT_EQ(client.readToEnd(), "");
    EXPECT_FALSE(client.timedOut());
    EXPECT_TRUE(eventually([&] { return m_log.contains("127.0.0.1 : TimeOut"); }));
    EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }));
}

TEST_F(RobustnessTest, ClientsThatCloseWithoutSendingAreLetGoAtOnce) {
    // Waiting for their time-out, 300 such clients would hold the 30 places for 50 s.
    constexpr int kEmptyClients = 300;
    for (int sleep : {0, 5}) {
        stopServer();
        core::serverSettings().sleepMilliseconds = sleep;
        core::serverSettings().timeoutSeconds = 5;
        startServer();
        std::size_t linesBefore = m_log.lines().size();
        for (int i = 0; i < kEmptyClients; ++i) {
            Client scanner(m_port);
            ASSERT_TRUE(scanner.connected()) << "sleep " << sleep;
        }
        Client honest(m_port);
        honest.send("GET /ok.txt HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string answer = honest.readAnswer();
        EXPECT_TRUE(answer.ends_with("\r\n\r\nfine")) << "sleep " << sleep;
        EXPECT_TRUE(eventually([] { return core::clientCount() == 0; })) << "sleep " << sleep;
        // At a sleep period of 0 several pollers admit at once: an empty client taken before the
        // honest one may be announced after its answer.
        const std::size_t expected = kEmptyClients + 1;
        eventually([&] {
            std::vector<std::string> lines = m_log.lines();
            return static_cast<std::size_t>(
                       std::count(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore),
                                  lines.end(), std::string("New Client : 127.0.0.1"))) >= expected;
        });
        // Nothing but the admissions and the honest request's line.
        std::vector<std::string> lines = m_log.lines();
        std::size_t admissions = 0;
        for (std::size_t i = linesBefore; i < lines.size(); ++i) {
            if (lines[i] == "New Client : 127.0.0.1") {
                ++admissions;
            } else {
                EXPECT_EQ(lines[i], "127.0.0.1 : " + m_root + "/ok.txt") << "sleep " << sleep;
            }
        }
        EXPECT_EQ(admissions, expected) << "sleep " << sleep;
    }
}

// The server serves from the settings it took at Start: the window writes the process-wide
// record only while stopped, and a write meanwhile must not reach the workers. Only the
// time-out of the snapshot in force is ever changed, to 0, when the window stops the server:
// a worker waiting for its request then gives up at once.
TEST_F(RobustnessTest, SettingsTakenAtStartHoldUntilTheNextStartExceptTheTimeOutGivenUp) {
    makeFolder("sub");
    stopServer();
    core::serverSettings().timeoutSeconds = 30;
    startServer();
    core::serverSettings().listingForbidden = 1;
    EXPECT_EQ(exchange("GET /sub/ HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0),
              0u);

    std::size_t admitted = admissions();
    Client silent(m_port);
    ASSERT_TRUE(eventually([&] { return admissions() == admitted + 1; }));
    control::processServer().giveUpWaiting();
    // Within 5 s where the time-out taken at Start would take 30.
    EXPECT_TRUE(
        eventually([&] { return m_log.contains("127.0.0.1 : TimeOut"); }, std::chrono::seconds(5)));
    EXPECT_EQ(core::serverSettings().timeoutSeconds.load(), 30);

    stopServer();
    startServer();
    EXPECT_EQ(
        exchange("GET /sub/ HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 403 Forbidden\r\n", 0),
        0u);
}

TEST_F(RobustnessTest, StopWhileWaitingForTheRequest) {
    stopServer();  // the server takes its settings at Start
    core::serverSettings().timeoutSeconds = 30;
    startServer();
    std::size_t admitted = admissions();
    Client client(m_port);
    ASSERT_TRUE(eventually([&] { return admissions() == admitted + 1; }));
    stopServer();
    EXPECT_EQ(client.readToEnd(), "");
    EXPECT_TRUE(eventually([&] { return m_log.contains("127.0.0.1 : The server is down"); }));
}

TEST_F(RobustnessTest, BadInputGetsItsAnswerAndTheServerGoesOn) {
    struct Case {
        const char* name;
        std::string request;
        std::string answerStart;  // empty: silence
    };
    std::string nulInPath = withNuls("GET /ok.txt\0junk HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string bigHeaders =
        "GET /ok.txt HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(6000, 'f') + "\r\n\r\n";
    std::string bigLine = "GET /" + std::string(5000, 'z') + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::vector<Case> cases = {
        {"NUL ends the text before HTTP", nulInPath, ""},
        {"NUL in the head", withNuls("GET /ok.txt HTTP/1.1\r\nHost: x\r\n\0\0\0\r\n\r\n"),
         "HTTP/1.1 400 Bad Request\r\n"},
        {"request beyond 4095 bytes", bigHeaders, "HTTP/1.1 200 OK\r\n"},
        {"request line of 5000 bytes", bigLine, "HTTP/1.1 404 Not Found\r\n"},
        {"escape at the very end", "GET /ok.txt% HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\n"},
        {"escape of a zero byte", "GET /ok.txt%00.php HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\n"},
        {"method only", "GET\r\n\r\n", ""},
        {"wildcard that would match a file", "GET /*.txt HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\n"},
        {"bare line ends", "\r\n\r\n", ""},
    };
    for (const Case& each : cases) {
        std::string answer = exchange(each.request);
        if (each.answerStart.empty()) {
            EXPECT_EQ(answer, "") << each.name;
        } else {
            EXPECT_EQ(answer.rfind(each.answerStart, 0), 0u) << each.name << "\n" << answer;
        }
        EXPECT_TRUE(eventually([] { return core::clientCount() == 0; })) << each.name;
    }
    expectStillServing();
}

TEST_F(RobustnessTest, RequestArrivingInPiecesIsReadWhole) {
    Client client(m_port);
    client.send("GET /ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    client.send(".txt HTTP/1.1\r\nHost: x\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    client.send("\r\n");
    std::string answer = client.readAnswer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
}

// Maximum clients is the number of requests being served at once: connections that wait for a
// request take no place, nor do answers their clients are slow to take (the pollers send them
// on); a running script holds its place until it ends, and a request beyond the maximum waits
// until a place is given back; so whether the pollers admit (a sleep period of 0) or the
// accept loop does.
TEST_F(RobustnessTest, TheClientLimitCountsRequestsBeingServed) {
    constexpr std::size_t kBigSize = 64u << 20;  // far more than the loopback buffers hold
    writeFile("big.bin", std::string(kBigSize, 'b'));
    const std::filesystem::path release = std::filesystem::current_path() / "release";
    writeFile("hold.bat", testing::holdingScript(release));
    for (int sleep : {0, 5}) {
        SCOPED_TRACE(sleep);
        std::filesystem::remove(release);
        stopServer();
        core::serverSettings().sleepMilliseconds = sleep;
        core::serverSettings().maximumClients = 2;
        core::serverSettings().timeoutSeconds = 10;
        core::serverSettings().scriptsEnabled = 1;
        startServer();
        const std::size_t mark = m_log.lines().size();  // the lines of this round alone
        std::vector<std::unique_ptr<Client>> silent;
        for (int i = 0; i < 5; ++i) {
            silent.push_back(std::make_unique<Client>(m_port));
        }
        EXPECT_TRUE(exchange("GET /ok.txt HTTP/1.1\r\nHost: x\r\n\r\n").ends_with("\r\n\r\nfine"))
            << "silent connections held the places";

        const std::string download =
            "GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        Client first(m_port);
        Client second(m_port);
        first.send(download);
        second.send(download);
        const std::string downloadLine = "127.0.0.1 : " + m_root + "/big.bin";
        ASSERT_TRUE(eventually([&] {
            std::vector<std::string> lines = m_log.lines();
            return std::count(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end(),
                              downloadLine) == 2;
        }));
        EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }))
            << "unread answers held their places";
        EXPECT_TRUE(exchange("GET /ok.txt HTTP/1.1\r\nHost: x\r\n\r\n").ends_with("\r\n\r\nfine"));

        const std::string script = "GET /hold.bat HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        Client held(m_port);
        Client alsoHeld(m_port);
        held.send(script);
        alsoHeld.send(script);
        ASSERT_TRUE(eventually([] { return core::clientCount() == 2; }));
        Client third(m_port);
        third.send("GET /ok.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        // The third request waits while both places are taken by the running scripts...
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LE(core::clientCount(), 2);
        EXPECT_EQ(third.readSome(1, std::chrono::milliseconds(0)), "");
        // ...and is answered once they end.
        writeFile(release.string(), "");
        EXPECT_NE(held.readToEnd().find("done"), std::string::npos);
        EXPECT_NE(alsoHeld.readToEnd().find("done"), std::string::npos);
        std::string answer = third.readToEnd();
        EXPECT_TRUE(answer.ends_with("\r\n\r\nfine")) << answer;
        EXPECT_GT(first.readToEnd().size(), kBigSize);
        EXPECT_GT(second.readToEnd().size(), kBigSize);
    }
}

// The time-out is the longest a connection may stay silent, between requests too: a kept
// connection is closed once it has passed, without a time-out line (its requests were all
// answered), while a connection that never sent its request gets the line.
TEST_F(RobustnessTest, KeptConnectionsAreClosedAfterTheTimeOutBetweenRequests) {
    stopServer();
    core::serverSettings().timeoutSeconds = 1;
    startServer();
    Client kept(m_port);
    const auto sent = std::chrono::steady_clock::now();
    kept.send("GET /ok.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(kept.readAnswer().ends_with("\r\nConnection: keep-alive\r\n\r\nfine"));
    EXPECT_TRUE(kept.closedByServer(std::chrono::seconds(5)));
    // The server's wait begins once its answer is out, after the request was sent: what the
    // client sees can only be longer than the time-out.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1))
        << "closed before the time-out";
    EXPECT_FALSE(m_log.contains("127.0.0.1 : TimeOut"));

    Client partial(m_port);
    partial.send("GET /ok.txt HTTP/1.1\r\nHost: x\r\n");
    EXPECT_TRUE(partial.closedByServer(std::chrono::seconds(5)));
    EXPECT_TRUE(eventually([&] { return m_log.contains("127.0.0.1 : TimeOut"); }));
}

// Stop ends every idle connection at once, long before the time-out: a kept one silently, one
// still waiting for its first request with the server-down line.
TEST_F(RobustnessTest, StopEndsIdleConnectionsAtOnce) {
    stopServer();
    core::serverSettings().timeoutSeconds = 30;
    startServer();
    Client kept(m_port);
    kept.send("GET /ok.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(kept.readAnswer().ends_with("fine"));
    std::size_t admitted = admissions();
    Client waiting(m_port);
    ASSERT_TRUE(eventually([&] { return admissions() == admitted + 1; }));
    stopServer();
    EXPECT_TRUE(kept.closedByServer(std::chrono::seconds(5)));
    EXPECT_TRUE(waiting.closedByServer(std::chrono::seconds(5)));
    std::vector<std::string> lines = m_log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "127.0.0.1 : The server is down"), 1);
}

// Connections that send nothing, or a byte now and then, hold no worker and no place: honest
// clients are served while hundreds of them stay open, at either sleep period.
TEST_F(RobustnessTest, HonestClientsAreServedWhileHundredsOfConnectionsIdleOrTrickle) {
    constexpr int kIdle = 200;
    constexpr int kTrickling = 200;
    for (int sleep : {0, 5}) {
        SCOPED_TRACE("sleep " + std::to_string(sleep));
        stopServer();
        core::serverSettings().sleepMilliseconds = sleep;
        core::serverSettings().timeoutSeconds = 30;
        startServer();
        std::vector<std::unique_ptr<Client>> attackers;
        for (int i = 0; i < kIdle + kTrickling; ++i) {
            attackers.push_back(std::make_unique<Client>(m_port));
        }
        for (int round = 0; round < 3; ++round) {
            for (int i = kIdle; i < kIdle + kTrickling; ++i) {
                attackers[static_cast<std::size_t>(i)]->send(round == 0 ? "GET /ok" : "x");
            }
            for (int honest = 0; honest < 5; ++honest) {
                Client client(m_port);
                client.send("GET /ok.txt HTTP/1.1\r\nHost: x\r\n\r\n");
                // The limit only catches a hang: held up, the client would wait for the 30 s
                // time-out of the connections ahead of it.
                std::string answer = client.readAnswer(false, std::chrono::seconds(10));
                EXPECT_TRUE(answer.ends_with("\r\n\r\nfine")) << "round " << round << "\n"
                                                              << answer;
            }
        }
        EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }));
    }
}

// A file large enough that the socket buffers cannot hold it.
class BodyTest : public ServingTest {
protected:
    static constexpr std::size_t kSize = 64u << 20;
    void SetUp() override {
        ServingTest::SetUp();
        writeFile("big.bin", std::string(kSize, 'x'));
    }
    static std::size_t headerLength(const std::string& answer) {
        std::size_t end = answer.find("\r\n\r\n");
        return end == std::string::npos ? 0 : end + 4;
    }
};

TEST_F(BodyTest, StopEndsTheBodyShortWithNothingAfterIt) {
    stopServer();  // the server takes its settings at Start
    core::serverSettings().timeoutSeconds = 10;
    startServer();
    Client client(m_port);
    client.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string start = client.readSome(1000);
    ASSERT_EQ(start.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    core::serverState().running = 0;  // the body loop sees it while the client is not reading
    // The answer is given up, and its place given back, before the client reads on.
    EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }));
    std::string answer = start + client.readToEnd();
    std::size_t body = answer.size() - headerLength(answer);
    EXPECT_LT(body, kSize);
    EXPECT_EQ(answer.find_first_not_of('x', headerLength(answer)), std::string::npos);
}

// The answer is made at once and its place given back; the poller holds the rest of it and
// gives up, saying so, once the network has taken nothing for the time-out.
TEST_F(BodyTest, ClientThatStopsReadingIsAbandoned) {
    stopServer();  // the server takes its settings at Start
    core::serverSettings().timeoutSeconds = 1;
    startServer();
    Client client(m_port);
    client.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string start = client.readSome(1000);
    ASSERT_EQ(start.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }));
    EXPECT_TRUE(eventually(
        [&] { return m_log.contains("127.0.0.1 : Client took nothing for 1 s, answer cut"); }));
    std::string answer = start + client.readToEnd();
    EXPECT_LT(answer.size() - headerLength(answer), kSize);
    EXPECT_EQ(answer.find_first_not_of('x', headerLength(answer)), std::string::npos);
}

TEST_F(BodyTest, ClientThatHangsUpMidBodyLeavesTheServerServing) {
    writeFile("a.txt", "a");
    for (int round = 0; round < 3; ++round) {
        Client client(m_port);
        client.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_EQ(client.readSome(1000).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        linger abort{1, 0};  // close with a reset, so the server's next send meets a broken pipe
        ::setsockopt(client.descriptor(), SOL_SOCKET, SO_LINGER,
                     reinterpret_cast<const char*>(&abort), sizeof abort);
    }
    EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }));
    EXPECT_EQ(exchange("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0),
              0u);
}

TEST_F(BodyTest, WholeBodyArrivesByteExact) {
    std::string answer = exchange("GET /big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=1000-\r\n\r\n");
    std::string head = answer.substr(0, headerLength(answer));
    EXPECT_NE(head.find("Content-Range: bytes 1000-" + std::to_string(kSize - 1) + "/" +
                        std::to_string(kSize) + "\r\n"),
              std::string::npos)
        << head;
    EXPECT_EQ(answer.size(), head.size() + (kSize - 1000));
    EXPECT_EQ(answer.find_first_not_of('x', head.size()), std::string::npos);
}

// A ctime date text: "Thu Dec 24 01:37:52 2026" (the day of the month padded with a blank).
bool isDateText(std::string_view line) {
    auto digits = [&](std::size_t at, std::size_t count) {
        for (std::size_t i = at; i < at + count; ++i) {
            if (line[i] < '0' || line[i] > '9') {
                return false;
            }
        }
        return true;
    };
    return line.size() == 24 && line[3] == ' ' && line[7] == ' ' && line[10] == ' ' &&
           (line[8] == ' ' || digits(8, 1)) && digits(9, 1) && digits(11, 2) && line[13] == ':' &&
           digits(14, 2) && line[16] == ':' && digits(17, 2) && line[19] == ' ' && digits(20, 4);
}

TEST_F(ServingTest, LogFileHoldsEachEntryByteForByte) {
#ifdef _WIN32
    GTEST_SKIP() << "its forged date holds \":\", which no name on Windows can hold: the "
                    "dispatcher refuses such a path as naming a stream of a file";
#endif
    writeFile("a.txt", "a");
    exchange("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    // Line ends decoded from the path must not forge entries of their own.
    exchange(
        "GET /x%0d%0aThu%20Dec%2024%2001:37:52%202026%0d%0a%20%20%20forged HTTP/1.1\r\nHost: "
        "x\r\n\r\n");
    // Nor may the C1 line end, the Unicode line and paragraph separators or a lone C1 byte;
    // letters, the euro sign's continuation bytes among them, stay as they are.
    exchange(
        "GET /y%C2%85Thu%20Dec%2024%2001:37:52%202026%E2%80%A8forged%E2%80%A9%85"
        "%E2%82%AC%C3%A9%E9 HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(eventually([] { return core::clientCount() == 0; }));
    const std::vector<std::string> texts = {
        "   Server started",
        "   New Client : 127.0.0.1",
        "   127.0.0.1 : " + m_root + "/a.txt",
        "   New Client : 127.0.0.1",
        "   127.0.0.1 : " + m_root + "/x%0D%0AThu Dec 24 01:37:52 2026%0D%0A   forged",
        "   New Client : 127.0.0.1",
        "   127.0.0.1 : " + m_root +
            "/y%C2%85Thu Dec 24 01:37:52 2026%E2%80%A8forged%E2%80%A9%85\xE2\x82\xAC\xC3\xA9\xE9"};
    std::string log = readTextFile("pelmora.log");
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "every line ends with a line feed: " << log;
        lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    // The addresses to open, after the start, depend on the machine's interfaces.
    for (std::size_t at = 1; at < lines.size();) {
        if (lines[at].starts_with("   Address for clients: ")) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at) - 1,
                        lines.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        } else {
            at += 2;
        }
    }
    ASSERT_EQ(lines.size(), 2 * texts.size()) << log;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_TRUE(isDateText(lines[2 * i])) << lines[2 * i];
        EXPECT_EQ(lines[2 * i + 1], texts[i]);
    }
    EXPECT_TRUE(m_log.contains(texts.back().substr(3))) << "the event list has the same line";
}

TEST_F(ServingTest, EachAdmittedClientIsAnnouncedOnStandardOutput) {
    writeFile("a.txt", "a");
    ::testing::internal::CaptureStdout();
    exchange("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    exchange("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    platform::drainEcho(std::chrono::seconds(5));  // the lines go out on the echo's own thread
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "New client\nNew client\n");
}

TEST_F(ServingTest, FrenchLinesInWindows1252) {
    stopServer();
    core::serverSettings().french = 1;
    startServer();
    exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(eventually([] { return core::clientCount() == 0; }));
    std::string log = readTextFile("pelmora.log");
    EXPECT_NE(log.find("   Serveur demarr\xE9\n"), std::string::npos);
    EXPECT_NE(log.find("   Nouveau Client : 127.0.0.1\n"), std::string::npos);
}

TEST_F(ServingTest, PortInUseIsReportedAndNothingIsAnnounced) {
    int taken = m_port;
    stopServer();
    // Someone else listens on the port now.
    int blocker = listenOn(taken);
    ASSERT_GE(blocker, 0);

    core::serverSettings().port = taken;
    core::serverState().running = 1;
    std::size_t mark = m_log.lines().size();
    EXPECT_FALSE(control::processServer().start(core::serverSettings()))
        << "a start on a taken port is refused";
    std::vector<std::string> lines = m_log.lines();
    // The failure alone: no "Server started" and no address to open before or after it.
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end()),
        (std::vector<std::string>{">An error occured when the", "socket was opening the port.",
                                  "Please Check if the port isn't", "already used"}));
    EXPECT_EQ(control::processServer().port(), 0);
    stopServer();  // returns at once: no accept loop runs
    closeSocketOf(blocker);

    // With the port free again, a new Start binds it at once and says where to connect.
    core::serverState().running = 1;
    mark = m_log.lines().size();
    EXPECT_TRUE(control::processServer().start(core::serverSettings()));
    EXPECT_EQ(control::processServer().port(), taken);
    lines = m_log.lines();
    ASSERT_GE(lines.size(), mark + 2);
    EXPECT_EQ(lines[mark], "Server started");
    EXPECT_EQ(lines[mark + 1],
              "Address for clients: http://127.0.0.1:" + std::to_string(taken) + "/");
    for (std::size_t at = mark + 2; at < lines.size(); ++at) {
        EXPECT_TRUE(lines[at].starts_with("Address for clients: http://")) << lines[at];
        EXPECT_EQ(lines[at].find("127."), std::string::npos) << "loopback is shown once";
    }
    m_port = taken;
    EXPECT_EQ(exchange("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 404", 0), 0u);
}

TEST_F(ServingTest, RestartRightAfterStopServesAgain) {
    writeFile("a.txt", "a");
    for (int round = 0; round < 3; ++round) {
        stopServer();
        core::serverState().running = 1;
        control::processServer().start(core::serverSettings());
        ASSERT_TRUE(eventually([] { return control::processServer().port() != 0; }));
        m_port = control::processServer().port();
        EXPECT_EQ(
            exchange("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    }
}

}  // namespace
}  // namespace tolvex::testing
