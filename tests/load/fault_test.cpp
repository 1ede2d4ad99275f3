// The program under faults, as a process: a hundred crashes in a row, each followed by the
// restarted copy serving on the same port, with the settings file and the log intact; and the
// blacklist file, made by the program while clients come in, never seen empty or half-written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "load/load_support.h"
#include "program/program_fixture.h"
#include "support/eventually.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using testing::ClientThreads;
using testing::FailureList;
using testing::readFile;
using testing::writeFile;

constexpr const char* kFreshBlacklist =
    "Please enter IP adresses to banish (only one by ligne):\n\n";

using Faults = testing::ProgramFixture;

// Reads a file over and over on its own thread until stopped, and notes every content other
// than the expected ones (a missing file counts only when allowed).
class FileWatcher {
public:
    FileWatcher(std::filesystem::path path, std::vector<std::string> expected, bool mayBeMissing)
        : m_path(std::move(path)), m_expected(std::move(expected)), m_mayBeMissing(mayBeMissing) {
        m_threads.run([this] { watch(); });
    }
    ~FileWatcher() { stop(); }
    void stop() {
        m_stop = true;
        m_threads.join();
    }
    int contentsSeen() const { return m_seen.load(); }
    const FailureList& wrong() const { return m_wrong; }

private:
    void watch() {
        // Bounded by the stop request and by a generous end of its own.
        auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!m_stop.load() && std::chrono::steady_clock::now() < deadline) {
            // An open file is read to its end even when it is removed meanwhile, so what an
            // opened file holds is what the writer had put there.
            std::ifstream file(m_path, std::ios::binary);
            if (!file.is_open()) {
                if (!m_mayBeMissing) {
                    m_wrong.add("missing");
                }
                continue;
            }
            std::string content((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
            ++m_seen;
            bool known = false;
            for (const std::string& one : m_expected) {
                known = known || content == one;
            }
            if (!known) {
                m_wrong.add("\"" + content + "\"");
            }
        }
    }

    std::filesystem::path m_path;
    std::vector<std::string> m_expected;
    bool m_mayBeMissing;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_seen{0};
    FailureList m_wrong;
    ClientThreads m_threads;
};

TEST_F(Faults, AHundredCrashesInARowEachRestartServingWithSettingsAndLogIntact) {
    constexpr int kCrashes = 100;
    auto program = start({"-restore"});
    FileWatcher settingsWatcher(folder.path() / "config.ini", {config}, false);
    auto began = std::chrono::steady_clock::now();

    for (int generation = 0; generation <= kCrashes; ++generation) {
        // The first answered request of each copy names the copy; it is logged before the
        // answer goes out, so it is in the log before the fault.
        std::string request = "GET /generation-" + std::to_string(generation) + " HTTP/1.0\r\n\r\n";
        bool answered =
            testing::eventually([&] { return !testing::exchange(port, request).empty(); });
        ASSERT_TRUE(answered) << "copy " << generation << " does not serve";
        // Every line of the copy is written before its fault, the start's success line too.
        ASSERT_TRUE(waitForLog(std::string("   ") + testing::kRestartLine + "\n",
                               static_cast<std::size_t>(generation + 1), 10s))
            << "copy " << generation;
        if (generation == kCrashes) {
            // The last copy is not made to fault: its request line may still be on its way to
            // the file, behind the restart line the window thread logged before the request.
            ASSERT_TRUE(waitForLog("/generation-" + std::to_string(generation) + "\n", 1, 10s));
            break;
        }
        if (generation == 0) {
            program->signal(SIGSEGV);
            ASSERT_EQ(program->waitForExit(10s), 1);
            continue;
        }
        pid_t copy = testing::onlyOtherChild(program->pid(), 5s);  // the newest copy
        ASSERT_GT(copy, 0) << "copy " << generation;
        ::kill(copy, SIGSEGV);
        int status = 0;
        ASSERT_EQ(::waitpid(copy, &status, 0), copy);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "copy " << generation;
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    std::cout << kCrashes << " crashes and restarts in " << took.count() << " ms\n";

    settingsWatcher.stop();
    EXPECT_EQ(settingsWatcher.wrong().count(), 0u) << settingsWatcher.wrong().describe();
    EXPECT_GT(settingsWatcher.contentsSeen(), 0);
    EXPECT_EQ(readFile("config.ini"), config);
    EXPECT_EQ(testing::occurrences(standardOutput(), testing::kCrashLine),
              static_cast<std::size_t>(kCrashes));

    // Each copy's lines, in order: server started, its first request; none lost, none torn.
    std::optional<std::vector<std::string>> texts = testing::logEntryTexts(log());
    ASSERT_TRUE(texts.has_value()) << "the log holds a torn entry";
    int generation = -1;
    bool startedSinceRequest = false;
    for (const std::string& text : *texts) {
        // Logged by Start once the listener is open, before the accept loop runs (the success
        // line of the restart comes from the window thread and may follow the first request).
        if (text == "Server started") {
            startedSinceRequest = true;
        }
        std::size_t at = text.find("/generation-");
        if (at == std::string::npos) {
            continue;
        }
        int named = std::stoi(text.substr(at + 12));
        ASSERT_EQ(named, generation + 1) << "after copy " << generation << ": " << text;
        ASSERT_TRUE(startedSinceRequest) << text;
        generation = named;
        startedSinceRequest = false;
    }
    EXPECT_EQ(generation, kCrashes);
    EXPECT_EQ(testing::occurrences(log(), std::string("   ") + testing::kRestartLine + "\n"),
              static_cast<std::size_t>(kCrashes + 1));
}

TEST_F(Faults, TheBlacklistMadeWhileClientsComeInIsNeverSeenEmptyOrHalfWritten) {
    // Sleep period 0: every accepted client looks at the file as fast as the program can.
    config = testing::configFor(www, port, "5", "0");
    writeFile("config.ini", config);
    const std::string userList = "10.9.9.9\n10.9.9.10\n";
    auto program = start({"-restore"});
    ASSERT_TRUE(waitUntilServing(10s));

    std::atomic<bool> stopClients{false};
    ClientThreads clients(&stopClients);
    for (int client = 0; client < 8; ++client) {
        clients.run([&, client] {
            auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!stopClients.load() && std::chrono::steady_clock::now() < deadline) {
                // Some requests are over-long, so that their workers look at the file too.
                std::string path =
                    client % 2 == 0 ? std::string("index.html") : std::string(1100, 'x');
                testing::exchange(port, "GET /" + path + " HTTP/1.0\r\n\r\n");
            }
        });
    }
    FileWatcher watcher(folder.path() / "blacklist.txt", {kFreshBlacklist, userList}, true);
    int userListsLost = 0;
    for (int round = 0; round < 300; ++round) {
        std::filesystem::remove("blacklist.txt");
        std::this_thread::sleep_for(1ms);
        if (round % 3 == 0) {
            // The user saves a list (whole, through a rename) while the program may be making
            // the file: the user's list must stay.
            writeFile("blacklist.user", userList);
            std::filesystem::rename("blacklist.user", "blacklist.txt");
            ASSERT_TRUE(serves());  // every creation begun before this request has ended
            userListsLost += readFile("blacklist.txt") != userList;
        }
    }
    stopClients = true;
    clients.join();
    watcher.stop();
    EXPECT_EQ(watcher.wrong().count(), 0u) << watcher.wrong().describe();
    EXPECT_GT(watcher.contentsSeen(), 0);
    EXPECT_EQ(userListsLost, 0);
    EXPECT_TRUE(serves());
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "blacklist.txt" || !name.starts_with("blacklist.txt"))
            << "temporary file left behind: " << name;
    }
}

}  // namespace
}  // namespace tolvex
