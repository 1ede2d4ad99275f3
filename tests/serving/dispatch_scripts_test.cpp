// What the dispatcher hands to the real php-cgi and sh, and the blacklist as the accept loop
// consults it while the server runs.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "serving/serving_fixture.h"

namespace tolvex::testing {
namespace {

class DispatchScriptsTest : public ServingTest {
protected:
    void SetUp() override {
        ServingTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/php-cgi")) << "php-cgi is not installed";
        std::filesystem::create_directory("php");
        std::filesystem::create_symlink("/usr/bin/php-cgi", "php/php-cgi");
    }

    static std::string body(const std::string& answer) {
        std::size_t start = answer.find("\r\n\r\n");
        return start == std::string::npos ? "" : answer.substr(start + 4);
    }
};

TEST_F(DispatchScriptsTest, PhpPageGetsItsQueryAndOnlyItsOutputIsSent) {
    writeFile("page.php", "<?php echo 'a=' . $_GET['a'] . ' b=' . $_GET['b']; ?>");
    std::string answer = exchange("GET /page.php?a=1&b=x%20y HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Content-Type: text/html\r\n"), std::string::npos);
    EXPECT_EQ(body(answer), "a=1 b=x y\r\n\r\n");
    EXPECT_TRUE(m_log.contains("127.0.0.1 : " + m_root + "/page.php"));
}

TEST_F(DispatchScriptsTest, PostBodyInItsOwnSegmentReachesThePage) {
    writeFile("form.php", "<?php echo 'q=' . $_POST['q'] . ' n=' . $_POST['n']; ?>");
    Client client(m_port);
    client.send("POST /form.php?q=7 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.send("n=5");
    std::string answer = client.readToEnd();
    EXPECT_EQ(body(answer), "q=7 n=5\r\n\r\n") << answer;
}

TEST_F(DispatchScriptsTest, FolderWithOnlyIndexPhpRunsIt) {
    writeFile("app/index.php", "<?php echo 'index ran'; ?>");
    std::string answer = exchange("GET /app/?ignored=1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(body(answer), "index ran\r\n\r\n") << answer;
    writeFile("both/index.htm", "static");
    writeFile("both/index.php", "<?php echo 'must not run'; ?>");
    EXPECT_EQ(body(exchange("GET /both/ HTTP/1.1\r\n\r\n")), "static\r\n\r\n");
}

TEST_F(DispatchScriptsTest, BatchFileRunsOnlyWhileScriptsAreEnabled) {
    writeFile("run.bat", "echo \"arg=$1\"\n");
    EXPECT_EQ(body(exchange("GET /run.bat?x=1;id HTTP/1.1\r\n\r\n")), "echo \"arg=$1\"\n\r\n\r\n");
    stopServer();
    core::serverSettings().scriptsEnabled = 1;
    startServer();
    EXPECT_EQ(body(exchange("GET /run.bat?x=1;id HTTP/1.1\r\n\r\n")), "arg=x=1;id\n\r\n\r\n");
}

TEST_F(DispatchScriptsTest, BlacklistEditsTakeEffectAtTheNextConnection) {
    writeFile("a.txt", "a");
    EXPECT_NE(exchange("GET /a.txt HTTP/1.1\r\n\r\n"), "");
    EXPECT_EQ(readFile("blacklist.txt"),
              "Please enter IP adresses to banish (only one by ligne):\n\n");

    std::ofstream("blacklist.txt", std::ios::app) << "127.0.0.10\n 127.0.0.1\n127.0.0.1\r\n";
    EXPECT_EQ(exchange("GET /a.txt HTTP/1.1\r\n\r\n"), "");
    EXPECT_TRUE(m_log.contains("IP black-listed : 127.0.0.1"));

    std::filesystem::remove("blacklist.txt");
    EXPECT_NE(exchange("GET /a.txt HTTP/1.1\r\n\r\n"), "");
    EXPECT_TRUE(std::filesystem::exists("blacklist.txt"));
}

TEST_F(DispatchScriptsTest, UnreadableBlacklistIsReportedOnceAcrossClientsAndAgainWhenChanged) {
    writeFile("a.txt", "a");
    EXPECT_NE(exchange("GET /a.txt HTTP/1.1\r\n\r\n"), "");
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
            served += exchange("GET /a.txt HTTP/1.1\r\n\r\n").ends_with("a\r\n\r\n");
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
