// Scripts through the whole server with curl as the client: what a browser's request turns
// into on the way to sh and php-cgi, and that nothing of a run stays behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/process.h"
#include "support/process_groups.h"
#include "support/script_files.h"
#include "support/serving_fixture.h"
#include "support/working_folder.h"

namespace tolvex::testing {
namespace {

class ServedScriptsTest : public ServingTest {
protected:
    void SetUp() override {
        ServingTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/curl")) << "curl is not installed";
        ASSERT_TRUE(linkSystemPhpCgi());
        stopServer();
        core::serverSettings().scriptsEnabled = 1;
        core::serverSettings().timeoutSeconds = 30;
        startServer();
    }
    void TearDown() override {
        ServingTest::TearDown();
        core::serverSettings().scriptsEnabled = 0;
    }

    // The body curl received for the URL path (curl stops at the Content-Length).
    std::string fetchBody(const std::string& urlPath, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"/usr/bin/curl", "-s", "--max-time", "60"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("http://127.0.0.1:" + std::to_string(m_port) + urlPath);
        EXPECT_EQ(platform::runProcessToFile(arguments, "curl.out"),
                  platform::ProcessRun::Finished);
        return readFile("curl.out");
    }
};

// A page or a batch file whose descendant leaves the run's group (setsid) and outlives its
// parent: the descendant is ended with the run, before the answer goes out.
TEST_F(ServedScriptsTest, ADescendantThatLeavesItsGroupEndsWithItsRun) {
    // A page runs in its own folder, a batch file in the working folder: one path for both.
    const std::string pidFile = (m_workDir / "escaped.pid").string();
    const std::string escape = "setsid sh -c 'echo $$ > " + pidFile +
                               "; exec sleep 60' >/dev/null 2>&1 & while [ ! -s " + pidFile +
                               " ]; do sleep 0.01; done";
    writeFile("escape.php", "<?php exec(\"" + escape + "\"); echo 'left'; ?>");
    writeFile("escape.bat", escape + "\necho left\n");
    for (const std::string page : {"/escape.php", "/escape.bat"}) {
        std::filesystem::remove(pidFile);
        EXPECT_EQ(fetchBody(page), page.ends_with(".php") ? "left" : "left\n") << page;
        const pid_t escaped = processIdWritten(pidFile);
        ASSERT_GT(escaped, 0) << page;
        EXPECT_FALSE(isLiving(escaped)) << page;
    }
}

TEST_F(ServedScriptsTest, ScriptsGetTheirQueryAsTextAndAnswerWithWhatTheyPrinted) {
    writeFile("page.php",
              "<?php foreach ($_GET as $n => $v) { echo \"[$n=$v]\"; } foreach ($_POST as $n => "
              "$v) { echo \"<$n=$v>\"; } ?>\n");
    writeFile("run me.bat", "printf '<%s>' \"$1\"\n");
    struct Case {
        const char* name;
        std::string urlPath;
        std::vector<std::string> curlArguments;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"URL and POST body together, kept apart",
         "/page.php?c=3",
         {"--data-raw", "d=x%20y"},
         "[c=3]<d=x y>"},
        {"shell syntax in a page's query",
         "/page.php?q=%22%3B%60touch%20pwned%60$(touch%20pwned)",
         {},
         "[q=\";`touch pwned`$(touch pwned)]"},
        {"a batch file whose name has a blank", "/run%20me.bat?n=5", {}, "<n=5>"},
        {"shell syntax in a batch file's query",
         "/run%20me.bat?x=%60touch%20pwned%60%3B$(id)",
         {},
         "<x=`touch pwned`;$(id)>"},
        {"a range on the script's output", "/run%20me.bat?0123456789", {"-r", "3-"}, "23456789>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fetchBody(c.urlPath, c.curlArguments), c.body) << c.name;
    }
    EXPECT_EQ(namesContaining(".", "pwned"), std::vector<std::string>{});
    EXPECT_EQ(namesContaining(m_root, "pwned"), std::vector<std::string>{});
    EXPECT_EQ(temporaryFilesLeft(m_root), std::vector<std::string>{});
}

// The accept loop may serve a lone client on its own thread (sleep 0, its request whole at its
// admission); a client whose answer takes long (a script that runs on, a download the client
// does not read) must still not keep the next client from being accepted: the loop moves to
// another thread before a script run holds this one, and an unread answer waits in a poller.
TEST_F(ServedScriptsTest, ClientArrivingWhileAnotherIsHeldUpIsStillAccepted) {
    stopServer();
    core::serverSettings().sleepMilliseconds = 0;
    core::serverSettings().maximumClients = 2;
    startServer();
    const std::string started = (std::filesystem::current_path() / "started").string();
    const std::string release = (std::filesystem::current_path() / "release").string();
    writeFile("a.txt", "a");
    writeFile("wait.bat", "touch '" + started + "'\nwhile [ ! -e '" + release +
                              "' ]; do sleep 0.05; done\nprintf done\n");
    constexpr std::size_t kBigSize = 64u << 20;  // far more than the loopback buffers hold
    writeFile("big.bin", std::string(kBigSize, 'b'));

    struct Case {
        const char* name;
        std::string request;
        std::function<bool()> isHeld;
        std::function<void(Client&)> releaseAndCheck;
    };
    const std::vector<Case> cases = {
        {"a running script", "GET /wait.bat HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         [&] { return std::filesystem::exists(started); },
         [&](Client& held) {
             writeFile(release, "");
             EXPECT_NE(held.readToEnd().find("done"), std::string::npos);
         }},
        {"an unread download", "GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         [&] { return m_log.contains("127.0.0.1 : " + m_root + "/big.bin"); },
         [&](Client& held) { EXPECT_GT(held.readToEnd().size(), kBigSize); }},
    };
    const std::string fileRequest = "GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    auto isFileAnswer = [](const std::string& answer) {
        return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client held(m_port);
        held.send(c.request);
        ASSERT_TRUE(eventually(c.isHeld));

        Client late(m_port);
        late.send(fileRequest);
        EXPECT_TRUE(isFileAnswer(late.readToEnd())) << "not accepted while the other was held";
        c.releaseAndCheck(held);
        ASSERT_TRUE(eventually([] { return core::clientCount() == 0; }));
    }
}

TEST_F(ServedScriptsTest, ClientGivingUpOnAScriptGetsItsWorkerAndSlotBack) {
    const std::string groupFile = (std::filesystem::current_path() / "group").string();
    writeFile("forever.bat", "sleep 30 &\necho $$ > '" + groupFile + "'\nsleep 30\n");
    pid_t group = 0;
    {
        Client client(m_port);
        client.send("GET /forever.bat HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(eventually([&] {
            std::string text = readFile(groupFile);
            group = text.ends_with("\n") ? std::stoi(text) : 0;
            return group != 0;
        }));
        EXPECT_EQ(core::clientCount(), 1);
    }
    EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }, std::chrono::seconds(5)));
    EXPECT_TRUE(eventually([&] { return livingProcessesInGroup(group).empty(); }));
    EXPECT_EQ(temporaryFilesLeft(m_root), std::vector<std::string>{});
    writeFile("a.txt", "a");
    EXPECT_EQ(fetchBody("/a.txt"), "a") << "the server serves on";
}

}  // namespace
}  // namespace tolvex::testing
