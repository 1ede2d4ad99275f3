// Start and Stop through the window's buttons: the controls they lock and unlock, the saved
// settings, and the event list while Stop waits for the workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "control/server_control.h"
#include "core/event_log.h"
#include "core/server_settings.h"
#include "platform/text_encoding.h"
#include "support/loopback.h"
#include "support/script_files.h"
#include "support/test_client.h"
#include "support/window_fixture.h"

namespace tolvex {
namespace {

using testing::readFile;
using testing::readTextFile;
using testing::WindowTest;

std::vector<platform::ControlHandle> settingsControls(const ui::WindowControls& c) {
    return {c.pathLabel,    c.folderButton, c.maxClientsLabel, c.maxClientsField,
            c.timeoutField, c.timeoutLabel, c.sleepLabel,      c.sleepField,
            c.portField,    c.portLabel,    c.listingBox,      c.scriptsBox};
}

class StartStop : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        port = testing::freePort();
        std::filesystem::create_directory("www");
        createWindow(testing::configFor((folder.path() / "www").string() + "/", port, "7", "1"));
    }
    void TearDown() override {
        if (core::isRunning()) {
            window->stopServer();
        }
        WindowTest::TearDown();
    }
    int port = 0;
};

TEST_F(StartStop, RefusedStartChangesNoControl) {
    windowSystem->setControlText(controls().portField, "0");
    windowSystem->simulateClick(controls().startButton);
    EXPECT_FALSE(core::isRunning());
    EXPECT_TRUE(windowSystem->isControlEnabled(controls().startButton));
    for (platform::ControlHandle control : settingsControls(controls())) {
        EXPECT_TRUE(windowSystem->isControlEnabled(control));
    }
    EXPECT_EQ(windowSystem->controlText(controls().readMeStopButton), "ReadMe");
}

TEST_F(StartStop, StartOnATakenPortLeavesTheWindowStoppedForAnotherPort) {
    int holder = testing::listenOn(port);
    ASSERT_GE(holder, 0);
    std::size_t mark = listLines().size();
    windowSystem->simulateClick(controls().startButton);
    EXPECT_FALSE(core::isRunning());
    EXPECT_TRUE(windowSystem->isControlEnabled(controls().startButton));
    for (platform::ControlHandle control : settingsControls(controls())) {
        EXPECT_TRUE(windowSystem->isControlEnabled(control));
    }
    EXPECT_EQ(windowSystem->controlText(controls().readMeStopButton), "ReadMe");
    EXPECT_NE(windowSystem->controlText(controls().statusLine).find("Server Stopped"),
              std::string::npos);
    std::vector<std::string> lines = linesSince(mark);
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 4, lines.end()),
        (std::vector<std::string>{">An error occured when the", "socket was opening the port.",
                                  "Please Check if the port isn't", "already used"}));
    for (const std::string& line : lines) {
        EXPECT_NE(line, "Server started");
        EXPECT_EQ(line.find("Address for clients"), std::string::npos) << line;
    }

    // Another port, and Start serves.
    int other = testing::freePort();
    windowSystem->simulateTyping(controls().portField, std::to_string(other));
    windowSystem->simulateClick(controls().startButton);
    EXPECT_TRUE(core::isRunning());
    EXPECT_FALSE(windowSystem->isControlEnabled(controls().startButton));
    EXPECT_NE(testing::exchange(other, "GET / HTTP/1.0\r\n\r\n"), "");
    testing::closeSocketOf(holder);
}

TEST_F(StartStop, StartLocksTheSettingsAndStopUnlocksThemAndSaves) {
    windowSystem->simulateClick(controls().startButton);
    ASSERT_TRUE(core::isRunning());
    EXPECT_FALSE(windowSystem->isControlEnabled(controls().startButton));
    EXPECT_TRUE(windowSystem->isControlEnabled(controls().readMeStopButton));
    EXPECT_EQ(windowSystem->controlText(controls().readMeStopButton), "Stop");
    for (platform::ControlHandle control : settingsControls(controls())) {
        EXPECT_FALSE(windowSystem->isControlEnabled(control));
    }
    EXPECT_TRUE(windowSystem->isControlEnabled(controls().eventList));
    EXPECT_EQ(core::serverSettings().rootFolder, (folder.path() / "www").string());
    EXPECT_NE(windowSystem->controlText(controls().statusLine).find(" / 30"), std::string::npos);

    std::size_t mark = listLines().size();
    windowSystem->simulateClick(controls().readMeStopButton);
    EXPECT_FALSE(core::isRunning());
    EXPECT_EQ(core::serverSettings().timeoutSeconds.load(), 0);
    std::vector<std::string> lines = linesSince(mark);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Serveur stopped");
    EXPECT_EQ(lines.back(), "");
    EXPECT_TRUE(windowSystem->isControlEnabled(controls().startButton));
    EXPECT_FALSE(windowSystem->isControlEnabled(controls().readMeStopButton));
    EXPECT_EQ(windowSystem->controlText(controls().readMeStopButton), "Stop");
    for (platform::ControlHandle control : settingsControls(controls())) {
        EXPECT_TRUE(windowSystem->isControlEnabled(control));
    }
    // The fields are saved, not the zero time-out; the folder is the one served.
    std::string config = readTextFile("config.ini");
    EXPECT_NE(config.find("timeout 7\n"), std::string::npos) << config;
    EXPECT_NE(config.find("defaud path " + (folder.path() / "www").string() + "\n"),
              std::string::npos);

    windowSystem->simulateClick(controls().readMeStopButton);  // disabled after Stop: no read-me
    EXPECT_EQ(linesSince(mark).size(), lines.size());
}

// The server keeps small files' descriptors open between requests; once stopped it holds none
// of the served folder, so the drive it lies on can be removed.
TEST_F(StartStop, NothingOfTheServedFolderStaysOpenOnceStopped) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps no descriptor between requests, and has no /proc to look at";
#endif
    const std::filesystem::path descriptors = "/proc/self/fd";
    if (!std::filesystem::exists(descriptors)) {
        GTEST_SKIP() << "no list of this process's descriptors to look at";
    }
    const std::filesystem::path served = std::filesystem::absolute("www");
    auto openUnderServed = [&] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(descriptors)) {
            std::error_code error;
            std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (target.rfind(served.string() + "/", 0) == 0) {
                ++count;
            }
        }
        return count;
    };
    testing::writeFile("www/page.html", "<p>a page</p>");
    testing::writeFile("www/style.css", "p { color: red }");
    windowSystem->simulateClick(controls().startButton);
    ASSERT_TRUE(core::isRunning());
    for (const char* name : {"page.html", "style.css", "page.html"}) {
        std::string answer =
            testing::exchange(port, std::string("GET /") + name +
                                        " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    }
    EXPECT_GT(openUnderServed(), 0) << "the small files were served from kept descriptors";
    windowSystem->simulateClick(controls().readMeStopButton);
    ASSERT_FALSE(core::isRunning());
    EXPECT_EQ(openUnderServed(), 0);
}

// The status line follows the client count on the window's own timer, whichever thread serves:
// a request being served shows, and once its client has left the line shows none again.
TEST_F(StartStop, TheStatusLineFollowsTheClientCountOnTheWindowsTimer) {
    const std::filesystem::path release = std::filesystem::absolute("release");
    testing::writeFile("www/hold.bat", testing::holdingScript(release));
    windowSystem->setChecked(controls().scriptsBox, true);
    windowSystem->simulateClick(controls().startButton);
    ASSERT_TRUE(core::isRunning());
    // Runs what was posted to the window thread until the status line shows the text.
    auto statusShows = [&](const std::string& text) {
        for (int round = 0; round < 200; ++round) {
            windowSystem->postToWindowThread([this] { windowSystem->quit(0); });
            windowSystem->runMessageLoop();
            if (windowSystem->controlText(controls().statusLine).find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    testing::Client held(port);
    held.send("GET /hold.bat HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(statusShows("-   1 / 30")) << windowSystem->controlText(controls().statusLine);
    testing::writeFile(release.string(), "");
    EXPECT_NE(held.readToEnd().find("done"), std::string::npos);
    EXPECT_TRUE(statusShows("-   0 / 30")) << windowSystem->controlText(controls().statusLine);
}

TEST_F(StartStop, EnterActsAsStart) {
    windowSystem->simulateKey(1);
    EXPECT_TRUE(core::isRunning());
}

TEST_F(StartStop, WorkerLinesReachTheListInOrderWhileStopWaits) {
    windowSystem->simulateClick(controls().startButton);
    ASSERT_TRUE(core::isRunning());
    constexpr int kWorkers = 4;
    constexpr int kLinesEach = 200;
    std::atomic<int> started{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        core::countClientIn();
        workers.emplace_back([w, &started] {
            ++started;
            // Workers go on logging after Stop has begun; none of them may wait for the window
            // thread, or Stop would never see the count fall.
            while (core::isRunning()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kLinesEach; ++i) {
                core::EventLog::write("worker " + std::to_string(w) + " line " + std::to_string(i));
            }
            core::countClientOut();
        });
    }
    while (started.load() < kWorkers) {
        std::this_thread::yield();
    }
    std::size_t mark = listLines().size();
    windowSystem->simulateClick(controls().readMeStopButton);  // returns once the count is 0
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_FALSE(core::isRunning());
    EXPECT_EQ(core::clientCount(), 0);

    windowSystem->postToWindowThread([this] { windowSystem->quit(0); });
    windowSystem->runMessageLoop();
    std::map<int, int> nextLine;
    for (const std::string& line : linesSince(mark)) {
        int w = 0;
        int i = 0;
        if (std::sscanf(line.c_str(), "worker %d line %d", &w, &i) == 2) {
            EXPECT_EQ(i, nextLine[w]) << "worker " << w;
            nextLine[w] = i + 1;
        }
    }
    for (int w = 0; w < kWorkers; ++w) {
        EXPECT_EQ(nextLine[w], kLinesEach);
    }
}

// What the accept loop logs when its port cannot be opened, for each cause, in the language of
// the moment: the design's four lines for a taken port, and the port named otherwise.
TEST(ListenerFailure, EachCauseHasItsOwnLinesInEitherLanguage) {
    struct Case {
        const char* name;
        platform::ListenerError error;
        bool french;
        const char* lines;  // UTF-8
    };
    const Case cases[] = {
        {"taken",
         {platform::ListenerFailure::PortTaken, "Address already in use"},
         false,
         ">An error occured when the\nsocket was opening the port.\nPlease Check if the port "
         "isn't\nalready used"},
        {"taken in French",
         {platform::ListenerFailure::PortTaken, "Address already in use"},
         true,
         ">Une erreur s'est produite lors de\nl'ouverture de la socket: vérifiez que\nle port "
         "n'est pas déja utilisé, et les\nparamètre du parefeu."},
        {"not permitted",
         {platform::ListenerFailure::NotPermitted, "Permission denied"},
         false,
         ">Port 81 cannot be opened:\nports below 1024 need administrator\nrights; try 8080."},
        {"not permitted in French",
         {platform::ListenerFailure::NotPermitted, "Permission denied"},
         true,
         ">Le port 81 ne peut pas être ouvert:\nles ports sous 1024 demandent les\ndroits "
         "d'administrateur; essayez 8080."},
        {"another cause, in the system's words, escaped as log lines are",
         {platform::ListenerFailure::Other, "Too many open files\r\nforged"},
         false,
         ">Port 81 cannot be opened:\nToo many open files%0D%0Aforged"},
        {"another cause in French",
         {platform::ListenerFailure::Other, "Too many open files"},
         true,
         ">Le port 81 ne peut pas être ouvert:\nToo many open files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::serverSettings().french = c.french ? 1 : 0;
        EXPECT_EQ(control::listenerFailureText(c.error, 81), platform::utf8ToCp1252(c.lines));
    }
    testing::resetSharedState();
}

}  // namespace
}  // namespace tolvex
