// The runners end to end: real sh and php-cgi, the answer read by a client on a loopback
// connection, the temporary files checked afterwards, the log read through a subscribed list.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/event_log.h"
#include "core/outgoing_queue.h"
#include "core/script_runner.h"
#include "core/server_settings.h"
#include "support/loopback_pair.h"
#include "support/process_groups.h"
#include "support/script_files.h"
#include "support/serving_fixture.h"
#include "support/working_folder.h"

namespace tolvex::core {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::livingProcessesInGroup;
using testing::LoopbackPair;
using testing::readFile;
using testing::WorkingFolder;
using testing::writeFile;

struct Answer {
    std::string head;  // status and header lines, up to the empty line
    std::string body;  // what follows the empty line, the trailer cut off when present
    bool trailer = false;
};

Answer splitAnswer(const std::string& bytes) {
    Answer answer;
    std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) {
        answer.head = bytes;
        return answer;
    }
    answer.head = bytes.substr(0, end + 2);
    answer.body = bytes.substr(end + 4);
    if (answer.body.ends_with("\r\n\r\n")) {
        answer.body.resize(answer.body.size() - 4);
        answer.trailer = true;
    }
    return answer;
}

class ScriptRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::linkSystemPhpCgi());
        std::filesystem::create_directory("www");
        m_root = (m_folder.path() / "www").string();
        ServerSettings& settings = serverSettings();
        settings.scriptsEnabled = 1;
        settings.timeoutSeconds = 30;
        settings.sleepMilliseconds = 5;
        settings.french = 0;
        serverState().running = 1;
        EventLog::subscribe(&m_log);
    }
    void TearDown() override {
        EventLog::unsubscribe(&m_log);
        serverState().running = 0;
        serverSettings().scriptsEnabled = 0;
    }

    std::string script(const std::string& name, const std::string& content) {
        writeFile(m_root + "/" + name, content);
        return m_root + "/" + name;
    }

    using Runner = void (*)(ClientConnection&, const std::string&, std::string);

    Answer run(Runner runner, const std::string& path, const std::string& query,
               std::int64_t rangeStart = -1) {
        LoopbackPair pair;
        EXPECT_TRUE(pair.ready());
        ClientConnection connection;
        connection.socket = pair.serverEnd();
        connection.addressText = "127.0.0.1";
        connection.rangeStart = rangeStart;
        // The PHP runner reads the request back from what the reader received.
        connection.urlPath = "/page";
        connection.receivedText = "GET /page" + query + " HTTP/1.1\r\nHost: t\r\n\r\n";
        runner(connection, path, query);
        EXPECT_TRUE(sendQueuedWaiting(connection, 0));  // the poller's part: the rest of it
        return splitAnswer(pair.closeAndReceive());
    }

    WorkingFolder m_folder;
    std::string m_root;
    testing::LineRecorder m_log;
};

constexpr const char* kParameterPage =
    "<?php foreach ($_GET as $name => $value) { echo \"[$name=$value]\"; } echo '|', "
    "$_SERVER['QUERY_STRING']; ?>";

TEST_F(ScriptRunnerTest, PhpPageGetsTheQueryAsSentThroughTheGateway) {
    struct Case {
        const char* name;
        std::string query;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"two parameters, one escaped blank", "?a=1&b=x%20y", "[a=1][b=x y]|a=1&b=x%20y"},
        {"empty query, as for an index page", "", "|"},
        {"an empty piece is skipped", "?a=1&&b=2", "[a=1][b=2]|a=1&&b=2"},
        {"shell syntax is only text",
         "?q=%22%3B%20touch%20pwned%3B%20%60touch%20pwned%60%20%24(touch%20pwned)",
         "[q=\"; touch pwned; `touch pwned` $(touch pwned)]|q=%22%3B%20touch%20pwned%3B%20%60touch%"
         "20pwned%60%20%24(touch%20pwned)"},
    };
    std::string page = script("page.php", kParameterPage);
    for (const Case& c : cases) {
        Answer answer = run(runPhpScript, page, c.query);
        EXPECT_TRUE(
            answer.head.starts_with("HTTP/1.1 200 OK\r\nServer: tolvex HTTP Server 2.6\r\n"))
            << c.name << answer.head;
        EXPECT_TRUE(
            answer.head.ends_with("Content-type: text/html; charset=UTF-8\r\nContent-Length: " +
                                  std::to_string(c.body.size()) + "\r\nConnection: close\r\n"))
            << c.name << answer.head;
        EXPECT_EQ(answer.body, c.body) << c.name;
        EXPECT_FALSE(answer.trailer) << c.name;
    }
    EXPECT_TRUE(testing::namesContaining(".", "pwned").empty());
    EXPECT_TRUE(testing::namesContaining(m_root, "pwned").empty());
    EXPECT_EQ(testing::temporaryFilesLeft(m_root), std::vector<std::string>{});
}

TEST_F(ScriptRunnerTest, BatchFileGetsTheDecodedQueryAsItsOneArgument) {
    struct Case {
        const char* name;
        std::string scriptName;
        std::string query;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"one parameter", "run.bat", "?n=5", "[n=5]#1"},
        {"empty query gives an empty argument", "run.bat", "", "[]#1"},
        {"a blank in the script's path", "run me.bat", "?x=1", "[x=1]#1"},
        {"quotes, separators and substitutions stay text", "run.bat",
         "?%22%20%26%26%20touch%20pwned%3B%20%60touch%20pwned%60%20%24(touch%20pwned)%20%7C",
         "[\" && touch pwned; `touch pwned` $(touch pwned) |]#1"},
        {"an argument that looks like an option", "run.bat", "?-c%20id", "[-c id]#1"},
    };
    for (const Case& c : cases) {
        std::string path = script(c.scriptName, "printf '[%s]#%s' \"$1\" \"$#\"\n");
        Answer answer = run(runBatchScript, path, c.query);
        EXPECT_NE(answer.head.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << c.name;
        EXPECT_EQ(answer.body, c.body) << c.name;
    }
    EXPECT_TRUE(testing::namesContaining(".", "pwned").empty());
    EXPECT_EQ(testing::temporaryFilesLeft(m_root), std::vector<std::string>{});
}

TEST_F(ScriptRunnerTest, BatchFileDoesNotRunWhileScriptsAreDisabled) {
    serverSettings().scriptsEnabled = 0;
    std::string path = script("run.bat", "touch ran\necho ran\n");
    Answer answer = run(runBatchScript, path, "?n=5");
    EXPECT_EQ(answer.head, "");
    EXPECT_FALSE(std::filesystem::exists("ran"));
}

// A page's output is made anew for each request: a range applies to files only.
TEST_F(ScriptRunnerTest, RangeDoesNotApplyToAPage) {
    std::string page = script("digits.php", "<?php echo '0123456789'; ?>");
    Answer answer = run(runPhpScript, page, "", 3);
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.head;
    EXPECT_EQ(answer.body, "0123456789");
}

// The page itself runs: nothing is written beside it nor in the working folder.
TEST_F(ScriptRunnerTest, NoFileIsWrittenBesideThePageOrInTheWorkingFolder) {
    std::string page = script("self.php",
                              "<?php echo implode(',', array_diff(scandir(__DIR__), ['.', '..'])), "
                              "'|', count(glob('" +
                                  m_folder.path().string() + "/*')); ?>");
    auto before = std::distance(std::filesystem::directory_iterator(m_folder.path()),
                                std::filesystem::directory_iterator());
    EXPECT_EQ(run(runPhpScript, page, "").body, "self.php|" + std::to_string(before));
    EXPECT_EQ(testing::temporaryFilesLeft(m_root), std::vector<std::string>{});
}

TEST_F(ScriptRunnerTest, MissingInterpreterAnswers503AndNeverSendsThePageSource) {
    std::filesystem::remove("php/php-cgi");
    std::string page = script("secret.php", "<?php $password = 'SECRET'; echo 'hello'; ?>");
    Answer answer = run(runPhpScript, page, "?a=1");
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer.head;
    EXPECT_NE(answer.head.find("\r\nContent-Type: text/html\r\n"), std::string::npos);
    EXPECT_NE(answer.body.find("503 Service Unavailable"), std::string::npos);
    EXPECT_EQ(answer.body.find("SECRET"), std::string::npos);
    EXPECT_TRUE(
        m_log.contains("127.0.0.1 : PHP was not found (php/php-cgi), page not run : " + page));
    EXPECT_EQ(testing::temporaryFilesLeft(m_root), std::vector<std::string>{});
}

TEST_F(ScriptRunnerTest, MissingInterpreterLogLineCannotBeForgedByThePageName) {
    std::filesystem::remove("php/php-cgi");
    std::string page = script("a\n10.6.6.6 : forged.php", "<?php echo 'hello'; ?>");
    run(runPhpScript, page, "");
    EXPECT_TRUE(m_log.contains("127.0.0.1 : PHP was not found (php/php-cgi), page not run : " +
                               m_root + "/a%0A10.6.6.6 : forged.php"));
    for (const std::string& line : m_log.lines()) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_FALSE(line.starts_with("10.6.6.6")) << line;
    }
}

// A batch file that would run for 30 s, with a background child that would outlive it: the
// run ends with the whole group as soon as its client hangs up or the server stops.
TEST_F(ScriptRunnerTest, ScriptThatWillNotEndEndsWithItsClientOrTheServer) {
    const std::string groupFile = (m_folder.path() / "group").string();
    std::string path = script(
        "forever.bat", "printf begun\nsleep 30 &\necho $$ > '" + groupFile + "'\nsleep 30\n");
    struct Case {
        const char* name;
        std::function<void(LoopbackPair&)> end;
    };
    const std::vector<Case> cases = {
        {"its client hangs up", [](LoopbackPair& pair) { pair.hangUp(); }},
        {"the server stops", [](LoopbackPair&) { serverState().running = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serverState().running = 1;
        std::filesystem::remove(groupFile);
        LoopbackPair pair;
        ASSERT_TRUE(pair.ready());
        ClientConnection connection;
        connection.socket = pair.serverEnd();
        connection.addressText = "127.0.0.1";
        auto started = std::chrono::steady_clock::now();
        std::thread worker([&] { runBatchScript(connection, path, ""); });
        pid_t group = 0;
        bool begun = eventually([&] {
            std::string text = readFile(groupFile);
            group = text.ends_with("\n") ? std::stoi(text) : 0;
            return group != 0;
        });
        c.end(pair);
        worker.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        ASSERT_TRUE(begun);
        EXPECT_TRUE(eventually([&] { return livingProcessesInGroup(group).empty(); }));
        EXPECT_EQ(testing::temporaryFilesLeft(m_root), std::vector<std::string>{});
    }
}

// The page's time limit counts from its last output: a page that keeps printing runs on past
// it; one that falls silent ends with its whole tree and, having sent nothing, gets a 504.
TEST_F(ScriptRunnerTest, PageSilentForItsTimeLimitEndsWithItsTreeAndGets504) {
    const std::string groupFile = (m_folder.path() / "group").string();
    std::string silent = script(
        "silent.php", "<?php file_put_contents('" + groupFile +
                          "', posix_getpgid(0) . \"\\n\"); exec('sleep 30 > /dev/null 2>&1 &'); "
                          "echo 'held back'; sleep(30); ?>");
    std::string steady =
        script("steady.php",
               "<?php while (ob_get_level() > 0) { ob_end_flush(); } for ($i = 0; $i < 5; $i++) "
               "{ echo $i; flush(); usleep(300000); } ?>");
    struct Case {
        const char* name;
        std::string page;
        std::string statusLine;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"silent", silent, "HTTP/1.1 504 Gateway Timeout", "504 Gateway Timeout"},
        {"printing steadily", steady, "HTTP/1.1 200 OK", "01234"},
    };
    for (const Case& c : cases) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ready());
        ClientConnection connection;
        connection.socket = pair.serverEnd();
        connection.addressText = "127.0.0.1";
        connection.receivedText = "GET /page.php HTTP/1.1\r\nHost: x\r\n\r\n";
        auto started = std::chrono::steady_clock::now();
        runGatewayPage(connection, c.page, "/page.php", 1000);
        EXPECT_TRUE(sendQueuedWaiting(connection, 0));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
        Answer answer = splitAnswer(pair.closeAndReceive());
        EXPECT_TRUE(answer.head.starts_with(c.statusLine + "\r\n")) << c.name << answer.head;
        EXPECT_NE(answer.body.find(c.body), std::string::npos) << c.name << answer.body;
    }
    pid_t group = static_cast<pid_t>(std::stol("0" + readFile(groupFile)));
    ASSERT_GT(group, 0);
    EXPECT_TRUE(eventually([&] { return livingProcessesInGroup(group).empty(); }));
    EXPECT_TRUE(
        m_log.contains("127.0.0.1 : Page ended after 1 s without output (504) : " + silent));
}

TEST_F(ScriptRunnerTest, OutputWithoutEndStopsAtTheCapAndIsSentThatFar) {
    std::string path = script("flood.bat", "yes tolvex\n");
    Answer answer = run(runBatchScript, path, "");
    EXPECT_NE(
        answer.head.find("\r\nContent-Length: " + std::to_string(kScriptOutputCapBytes) + "\r\n"),
        std::string::npos)
        << answer.head;
    EXPECT_EQ(answer.body.size(), static_cast<std::size_t>(kScriptOutputCapBytes));
    EXPECT_TRUE(answer.body.starts_with("tolvex\ntolvex\n"));
    EXPECT_TRUE(m_log.contains("127.0.0.1 : Script ended at " +
                               std::to_string(kScriptOutputCapBytes) +
                               " bytes of output, answer cut : " + path));
    EXPECT_EQ(testing::temporaryFilesLeft(m_root), std::vector<std::string>{});
}

TEST_F(ScriptRunnerTest, TemporaryFilesArePrivate) {
    ::umask(022);
    const std::string work = m_folder.path().string();
    std::string batch = script("mode.bat", "stat -c %a '" + work + "'/BATtemp*.htm\n");
    EXPECT_EQ(run(runBatchScript, batch, "").body, "600\n");
    EXPECT_EQ(testing::temporaryFilesLeft(m_root), std::vector<std::string>{});
}

TEST(ScriptRunLimits, TimeLimitIsTheLaterOfAMinuteAndTheTimeOut) {
    ClientConnection connection;
    connection.socket = 7;
    for (auto [timeout, limit] :
         {std::pair{0, 60'000}, {5, 60'000}, {60, 60'000}, {600, 600'000}}) {
        platform::ProcessLimits limits = scriptRunLimits(connection, timeout);
        EXPECT_EQ(limits.timeLimitMilliseconds, limit) << timeout;
        EXPECT_EQ(limits.outputCapBytes, kScriptOutputCapBytes);
        EXPECT_EQ(limits.watchedSocket, 7);
        EXPECT_TRUE(limits.exclusiveOutput);
    }
}

TEST_F(ScriptRunnerTest, StaleOutputFilesOfAnEarlierRunGoAtStart) {
    for (const char* name :
         {"BATtemp1-2.htm", "PHPtemp4711-3-9.htm", "BATtemp.htm", "keep.htm", "BATtemp1.txt",
          "notPHPtemp1.htm", "SPOOLtemp4711-3-9.tmp", "SPOOLtemp1.htm"}) {
        writeFile(name, "stale");
    }
    removeStaleRunFiles();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        if (entry.is_regular_file()) {
            left.push_back(entry.path().filename().string());
        }
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"BATtemp1.txt", "SPOOLtemp1.htm", "keep.htm",
                                              "notPHPtemp1.htm"}));
}

TEST_F(ScriptRunnerTest, VanishedPageGetsTheInterpretersOwnAnswer) {
    // The page vanished between the dispatcher's test and the run.
    Answer answer = run(runPhpScript, m_root + "/gone.php", "?a=1");
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer.head;
    EXPECT_EQ(answer.body, "No input file specified.\n");
    EXPECT_EQ(testing::temporaryFilesLeft(m_root), std::vector<std::string>{});
}

TEST_F(ScriptRunnerTest, ConcurrentRunsOfOnePageKeepTheirOwnFiles) {
    std::string page = script("slow.php", "<?php usleep(200000); echo $_GET['i']; ?>");
    std::string batch = script("slow.bat", "sleep 0.2; printf '%s' \"$1\"\n");
    constexpr int kRuns = 6;
    std::vector<std::string> bodies(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] {
            bool php = i % 2 == 0;
            bodies[i] = run(php ? runPhpScript : runBatchScript, php ? page : batch,
                            "?i=" + std::to_string(i))
                            .body;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kRuns; ++i) {
        EXPECT_EQ(bodies[i], (i % 2 == 0 ? "" : "i=") + std::to_string(i)) << i;
    }
    EXPECT_EQ(testing::temporaryFilesLeft(m_root), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvex::core
