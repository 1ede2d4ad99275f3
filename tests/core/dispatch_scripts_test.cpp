// What the dispatcher hands to the real php-cgi and sh, and the blacklist as the accept loop
// consults it while the server runs.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/serving_fixture.h"

namespace tolvex::testing {
namespace {

class DispatchScriptsTest : public ServingTest {
protected:
    void SetUp() override {
        ServingTest::SetUp();
        ASSERT_TRUE(linkSystemPhpCgi());
    }

    // A FIFO with no writer: opening it to read waits for one, for ever.
    void makeFifo(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    }

    void restartWithSleep(int sleep) {
        stopServer();
        core::serverSettings().sleepMilliseconds = sleep;
        startServer();
    }

    static std::string statusLine(const std::string& answer) {
        return answer.substr(0, answer.find("\r\n"));
    }

    static std::string body(const std::string& answer) {
        std::size_t start = answer.find("\r\n\r\n");
        return start == std::string::npos ? "" : answer.substr(start + 4);
    }
};

TEST_F(DispatchScriptsTest, PhpPageGetsItsQueryAndOnlyItsOutputIsSent) {
    writeFile("page.php", "<?php echo 'a=' . $_GET['a'] . ' b=' . $_GET['b']; ?>");
    std::string answer = exchange("GET /page.php?a=1&b=x%20y HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Content-type: text/html; charset=UTF-8\r\n"), std::string::npos);
    EXPECT_EQ(body(answer), "a=1 b=x y");
    EXPECT_TRUE(m_log.contains("127.0.0.1 : " + m_root + "/page.php"));
}

TEST_F(DispatchScriptsTest, PostBodyInItsOwnSegmentReachesThePage) {
    writeFile("form.php", "<?php echo 'q=' . $_GET['q'] . ' n=' . $_POST['n']; ?>");
    Client client(m_port);
    client.send(
        "POST /form.php?q=7 HTTP/1.1\r\nHost: x\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.send("n=5");
    std::string answer = client.readAnswer();
    EXPECT_EQ(body(answer), "q=7 n=5") << answer;
}

TEST_F(DispatchScriptsTest, FolderWithOnlyIndexPhpRunsIt) {
    writeFile("app/index.php", "<?php echo 'index ran'; ?>");
    std::string answer = exchange("GET /app/?ignored=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(body(answer), "index ran") << answer;
    writeFile("both/index.htm", "static");
    writeFile("both/index.php", "<?php echo 'must not run'; ?>");
    EXPECT_EQ(body(exchange("GET /both/ HTTP/1.1\r\nHost: x\r\n\r\n")), "static");
}

TEST_F(DispatchScriptsTest, BatchFileRunsOnlyWhileScriptsAreEnabled) {
    writeFile("run.bat", "echo \"arg=$1\"\n");
    EXPECT_EQ(body(exchange("GET /run.bat?x=1;id HTTP/1.1\r\nHost: x\r\n\r\n")),
              "echo \"arg=$1\"\n");
    stopServer();
    core::serverSettings().scriptsEnabled = 1;
    startServer();
    EXPECT_EQ(body(exchange("GET /run.bat?x=1;id HTTP/1.1\r\nHost: x\r\n\r\n")), "arg=x=1;id\n");
}

TEST_F(DispatchScriptsTest, ScriptExtensionsAreMatchedIgnoringCase) {
    // Where names ignore case, /page.PHP is page.php: its source must never be sent.
    writeFile("page.PHP", "<?php echo 'page' . ' ran'; ?>");
    std::string answer = exchange("GET /page.PHP HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(answer.find("page ran"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("<?php"), std::string::npos) << answer;
    writeFile("RUN.BAT", "echo \"batch $1\"\n");
    stopServer();
    core::serverSettings().scriptsEnabled = 1;
    startServer();
    EXPECT_NE(exchange("GET /RUN.BAT?ran HTTP/1.1\r\nHost: x\r\n\r\n").find("batch ran"),
              std::string::npos);
}

// Every extension PHP pages have gone by runs as a page, in any case; PHP source meant for
// showing (.phps) is refused. None is ever sent as it stands.
TEST_F(DispatchScriptsTest, EveryPageExtensionRunsOrIsRefusedNeverSent) {
    for (const std::string name : {"a.PHP3", "a.php4", "a.Php5", "a.php7", "a.php8", "a.ph3",
                                   "a.pH4", "a.phtml", "a.PHT", "a.phar"}) {
        writeFile(name, "<?php echo 'page' . ' ran'; ?>");
        std::string answer = exchange("GET /" + name + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(body(answer), "page ran") << name << "\n" << answer;
    }
    for (const std::string name : {"a.phps", "a.PHPS"}) {
        writeFile(name, "<?php echo 'page' . ' ran'; ?>");
        std::string answer = exchange("GET /" + name + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 403 Forbidden") << name;
        EXPECT_EQ(answer.find("page"), std::string::npos) << name << "\n" << answer;
        EXPECT_TRUE(eventually([&] {
            return m_log.contains("127.0.0.1 : /!\\ PHP page source refused : " + m_root + "/" +
                                  name);
        })) << name;
    }
}

TEST_F(DispatchScriptsTest, WildcardNameRunsNoPage) {
    writeFile("page.php", "<?php echo 'page ran'; ?>");
    for (const char* path : {"/%2A.php", "/*.php", "/pag%3F.php", "/%2A"}) {
        std::string answer = exchange(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 404 Not Found") << path;
        EXPECT_EQ(answer.find("page ran"), std::string::npos) << path;
    }
}

TEST_F(DispatchScriptsTest, FifosAreNeitherOpenedNorRun) {
    writeFile("ok.txt", "fine");
    makeFifo(std::filesystem::path(m_root) / "pipe.txt");
    makeFifo(std::filesystem::path(m_root) / "x.php");
    makeFifo(std::filesystem::path(m_root) / "x.bat");
    makeFifo(std::filesystem::path(m_root) / "app" / "index.htm");
    makeFifo(std::filesystem::path(m_root) / "app" / "index.php");
    core::serverSettings().scriptsEnabled = 1;
    // At sleep 0 the accept loop serves a lone client on its own thread: a worker held there
    // would hold every later client too.
    for (int sleep : {0, 5}) {
        restartWithSleep(sleep);
        for (const char* name : {"pipe.txt", "x.php", "x.bat"}) {
            Client client(m_port);
            client.send(std::string("GET /") + name + " HTTP/1.1\r\nHost: x\r\n\r\n");
            std::string answer = client.readAnswer(false, std::chrono::seconds(5));
            EXPECT_FALSE(client.timedOut()) << name << " at sleep " << sleep;
            EXPECT_EQ(statusLine(answer), "HTTP/1.1 404 Not Found") << name;
            EXPECT_TRUE(m_log.contains(
                "127.0.0.1 : /!\\ Neither a file nor a folder, not served : " + m_root + "/" +
                name))
                << name;
        }
        // Index pages that are FIFOs are passed over: the folder is listed.
        std::string listing = exchange("GET /app/ HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(statusLine(listing), "HTTP/1.1 200 OK") << "sleep " << sleep;
        EXPECT_NE(listing.find("LIST OF FILES"), std::string::npos) << listing;
        EXPECT_EQ(body(exchange("GET /ok.txt HTTP/1.1\r\nHost: x\r\n\r\n")), "fine")
            << "sleep " << sleep;
    }
}

TEST_F(DispatchScriptsTest, BlacklistThatIsAFifoHoldsNobodyBack) {
    writeFile("a.txt", "a");
    stopServer();
    makeFifo(m_workDir / "blacklist.txt");
    // The accept loop reads the blacklist at every admission.
    for (int sleep : {0, 5}) {
        restartWithSleep(sleep);
        for (int round = 0; round < 2; ++round) {
            Client client(m_port);
            client.send("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
            EXPECT_EQ(body(client.readAnswer(false, std::chrono::seconds(5))), "a")
                << "sleep " << sleep;
        }
    }
}

TEST_F(DispatchScriptsTest, BlacklistEditsTakeEffectAtTheNextConnection) {
    writeFile("a.txt", "a");
    EXPECT_NE(exchange("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"), "");
    EXPECT_EQ(readFile("blacklist.txt"),
              "Please enter IP adresses to banish (only one by ligne):\n\n");

    std::ofstream("blacklist.txt", std::ios::app) << "127.0.0.10\n 127.0.0.1\n127.0.0.1\r\n";
    EXPECT_EQ(exchange("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"), "");
    EXPECT_TRUE(m_log.contains("IP black-listed : 127.0.0.1"));

    std::filesystem::remove("blacklist.txt");
    EXPECT_NE(exchange("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"), "");
    EXPECT_TRUE(std::filesystem::exists("blacklist.txt"));
}

// An edit of the blacklist reaches the connections already kept open: the next request of a
// client listed since is not answered, and its connection is closed with the line of a refused
// admission.
TEST_F(DispatchScriptsTest, BlacklistEditsReachKeptConnectionsAtTheirNextRequest) {
    writeFile("a.txt", "a");
    Client kept(m_port);
    kept.send("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(kept.readAnswer().ends_with("\r\nConnection: keep-alive\r\n\r\na"));
    std::ofstream("blacklist.txt", std::ios::app) << "127.0.0.1\n";
    kept.send("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(kept.closedByServer(std::chrono::seconds(5)));
    std::vector<std::string> lines = m_log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "IP black-listed : 127.0.0.1"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "127.0.0.1 : " + m_root + "/a.txt"), 1)
        << "the refused request was logged as served";
}

TEST_F(DispatchScriptsTest, UnreadableBlacklistIsReportedOnceAcrossClientsAndAgainWhenChanged) {
    writeFile("a.txt", "a");
    EXPECT_NE(exchange("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"), "");
    // A folder under the list's name cannot be read as a file, even by the superuser.
    std::filesystem::remove("blacklist.txt");
    std::filesystem::create_directory("blacklist.txt");
    const std::string report = "blacklist.txt cannot be read: Is a directory; no client is refused";
    auto reports = [&] {
        std::vector<std::string> lines = m_log.lines();
        return std::count(lines.begin(), lines.end(), report);
    };
    auto allServed = [&] {
        int served = 0;
        for (int client = 0; client < 15; ++client) {
            served += exchange("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n").ends_with("\r\n\r\na");
        }
        return served == 15;
    };
    EXPECT_TRUE(allServed());
    EXPECT_EQ(reports(), 1);

    // The user changes the folder: another version, reported once more.
    std::ofstream("blacklist.txt/notes") << "10.0.0.1\n";
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "blacklist.txt", longAgo, 0), 0);
    EXPECT_TRUE(allServed());
    EXPECT_EQ(reports(), 2);
    EXPECT_TRUE(std::filesystem::is_directory("blacklist.txt"));
}

}  // namespace
}  // namespace tolvex::testing
