// Scripts and the blacklist through the whole server: the real server thread on a loopback
// port, curl as the client, php-cgi and sh as the interpreters.
#include <gtest/gtest.h>

#include "control/server_thread.h"
#include "core/server_settings.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "scripts/scratch_directory.h"

namespace tolvex::core {
namespace {

using testing::readFileBytes;
using testing::ScratchDirectory;
using testing::writeFileBytes;

class ServedScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_scratch.ready());
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/php-cgi")) << "php-cgi is not installed";
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/curl")) << "curl is not installed";
        std::filesystem::create_directories("php");
        std::filesystem::create_symlink("/usr/bin/php-cgi", "php/php-cgi");
        std::filesystem::create_directories("www/dir");
        ServerSettings& settings = serverSettings();
        setRootFolder((m_scratch.path() / "www").string());
        settings.port = 0;
        settings.timeoutSeconds = 30;
        settings.sleepMilliseconds = 1;
        settings.maximumClients = 16;
        settings.listingAllowed = 1;
        settings.scriptsEnabled = 1;
        settings.french = 0;
        serverState().running = 1;
        control::startServerThread();
        for (int tries = 0; tries < 3000 && control::listenerPort() == 0; ++tries) {
            platform::sleepMilliseconds(10);
        }
        ASSERT_NE(control::listenerPort(), 0);
        m_base = "http://127.0.0.1:" + std::to_string(control::listenerPort());
    }

    void TearDown() override {
        serverState().running = 0;
        control::releaseListener();
        control::waitForServerThread();
        // Workers are detached: let them finish before the working directory goes away.
        for (int tries = 0; tries < 3000 && clientCount() != 0; ++tries) {
            platform::sleepMilliseconds(10);
        }
        serverSettings().scriptsEnabled = 0;
    }

    // What curl received (status and header lines, then the body), the extra arguments first.
    std::string fetch(const std::string& urlPath, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"/usr/bin/curl", "-s", "-i", "--max-time", "60"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(m_base + urlPath);
        EXPECT_EQ(platform::runProcessToFile(arguments, "curl.out"),
                  platform::ProcessRun::Finished);
        return readFileBytes("curl.out");
    }

    static std::string body(const std::string& answer) {
        std::size_t end = answer.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : answer.substr(end + 4);
    }

    ScratchDirectory m_scratch;
    std::string m_base;
};

TEST_F(ServedScriptsTest, ScriptsAnswerWithWhatTheyPrinted) {
    writeFileBytes("www/page.php", "<?php foreach ($_POST as $n => $v) { echo \"[$n=$v]\"; } ?>\n");
    writeFileBytes("www/dir/index.php", "<?php echo 'index:', count($_GET), count($_POST); ?>");
    writeFileBytes("www/run me.bat", "printf '<%s>' \"$1\"\n");
    struct Case {
        const char* name;
        std::string urlPath;
        std::vector<std::string> curlArguments;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"parameters from the URL", "/page.php?a=1&b=x%20y", {}, "[a=1][b=x y]"},
        {"parameters from a POST body", "/page.php", {"--data-raw", "a=1&b=2"}, "[a=1][b=2]"},
        {"URL and body together", "/page.php?c=3", {"--data-raw", "d=4"}, "[c=3][d=4]"},
        {"an index page gets no query", "/dir/?a=1", {}, "index:00"},
        {"a batch file whose name has a blank", "/run%20me.bat?n=5", {}, "<n=5>"},
        {"shell syntax in the query stays text",
         "/run%20me.bat?x=%60touch%20pwned%60%3B$(id)",
         {},
         "<x=`touch pwned`;$(id)>"},
        {"a range on the script's output", "/run%20me.bat?0123456789", {"-r", "3-"}, "23456789>"},
    };
    for (const Case& c : cases) {
        std::string answer = fetch(c.urlPath, c.curlArguments);
        EXPECT_NE(answer.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << c.name;
        EXPECT_EQ(body(answer), c.body) << c.name << "\n" << answer;
    }
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists("www/pwned"));
    EXPECT_TRUE(m_scratch.entriesStartingWith("BATtemp").empty());
    EXPECT_TRUE(m_scratch.entriesStartingWith("PHPtemp").empty());
    EXPECT_TRUE(m_scratch.entriesStartingWith("page.php-", m_scratch.path() / "www").empty());
}

TEST_F(ServedScriptsTest, BlacklistEditsTakeEffectAtTheNextConnection) {
    // All of 127.0.0.0/8 reaches the loopback listener, so clients can come from two addresses.
    writeFileBytes("www/a.txt", "served");
    EXPECT_EQ(body(fetch("/a.txt", {"--interface", "127.0.0.2"})), "served");
    EXPECT_TRUE(std::filesystem::exists("blacklist.txt"));

    writeFileBytes("blacklist.txt", readFileBytes("blacklist.txt") + "127.0.0.2\r\n");
    EXPECT_EQ(fetch("/a.txt", {"--interface", "127.0.0.2"}), "");
    EXPECT_EQ(body(fetch("/a.txt", {"--interface", "127.0.0.20"})), "served");

    std::filesystem::remove("blacklist.txt");
    EXPECT_EQ(body(fetch("/a.txt", {"--interface", "127.0.0.2"})), "served");
}

}  // namespace
}  // namespace tolvex::core
