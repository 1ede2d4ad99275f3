// The program itself, as a process in a temporary working folder without a display: it serves
// at once with -restore, quits on SIGTERM, restarts itself after a fault, stays stopped on
// refused settings, runs once per working folder, and takes its running scripts with it when
// it stops or ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program/program_fixture.h"
#include "support/eventually.h"
#include "support/process_groups.h"
#include "ui/window_layout.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::readFile;
using testing::writeFile;

using Program = testing::ProgramFixture;
using testing::catchesTerminate;
using testing::kCrashLine;
using testing::kRestartLine;
using testing::occurrences;

TEST_F(Program, ServesWithRestoreAndSigtermSavesAndExitsOne) {
    auto program = start({"-restore"});
    ASSERT_TRUE(waitUntilServing(10s));
    EXPECT_TRUE(waitForLog(kRestartLine, 1, 10s));
    // The event list, which the echo's own thread writes a moment after the log.
    EXPECT_TRUE(testing::eventually(
        [&] { return standardOutput().find(kRestartLine) != std::string::npos; }));

    std::filesystem::remove("config.ini");
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(10s), 1);
    EXPECT_EQ(readFile("config.ini"), config);
}

// Open connections have a bound of their own, within the descriptors the process may open (here
// 300: all but 256 of them, halved, since each connection may hold a file open while it waits):
// at the bound the connection idle the longest is closed to make room, and the server goes on
// serving.
TEST_F(Program, OpenConnectionsAtTheirBoundCloseTheLongestIdle) {
    // At a sleep period of 0 the pollers admit, each making room where the longest idle is held;
    // above it, the accept loop admits.
    for (const char* sleep : {"0", "5"}) {
        SCOPED_TRACE(sleep);
        config = testing::configFor(www, port, "5", sleep);
        writeFile("config.ini", config);
        auto program = start({"--nofile=300:300", TOLVEX_PROGRAM, "-restore"}, "/usr/bin/prlimit");
        ASSERT_TRUE(waitUntilServing(10s));
        constexpr int kBound = (300 - 256) / 2;
        constexpr int kKept = kBound + 16;
        std::vector<int> kept;
        for (int i = 0; i < kKept; ++i) {
            int fd = testing::connectLoopback(port);
            ASSERT_GE(fd, 0);
            const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
            ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(request.size()));
            std::string answer;
            char buffer[4096];
            while (testing::answerEnd(answer, false) == std::string::npos) {
                ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
                ASSERT_GT(count, 0) << "connection " << i;
                answer.append(buffer, static_cast<std::size_t>(count));
            }
            kept.push_back(fd);
        }
        EXPECT_NE(testing::exchange(port, "GET / HTTP/1.0\r\n\r\n").find("hello"),
                  std::string::npos);
        auto closedByServer = [](int fd, int waitMilliseconds) {
            pollfd entry{fd, POLLIN, 0};
            char next;
            return ::poll(&entry, 1, waitMilliseconds) == 1 && ::recv(fd, &next, 1, MSG_PEEK) == 0;
        };
        EXPECT_TRUE(closedByServer(kept.front(), 5000)) << "the longest idle is still open";
        for (int i = kKept - 20; i < kKept; ++i) {
            EXPECT_FALSE(closedByServer(kept[static_cast<std::size_t>(i)], 0))
                << "connection " << i;
        }
        for (int fd : kept) {
            ::close(fd);
        }
        program->signal(SIGTERM);
        EXPECT_EQ(program->waitForExit(10s), 1);
    }
}

TEST_F(Program, GoodRequestsLogNoFileError) {
    // The first client finds no blacklist.txt (it is then created), others ask for what is
    // missing: none of that is a failure the user must hear of, at any later refresh either.
    auto program = start({"-restore"});
    ASSERT_TRUE(waitUntilServing(10s));
    for (int request = 0; request < 5; ++request) {
        EXPECT_NE(testing::exchange(port, "GET / HTTP/1.0\r\n\r\n").find("hello"),
                  std::string::npos);
        EXPECT_NE(testing::exchange(port, "GET /missing HTTP/1.0\r\n\r\n").find("404"),
                  std::string::npos);
    }
    EXPECT_TRUE(waitForLog("/missing", 5, 10s));
    EXPECT_EQ(log().find("No such file or directory"), std::string::npos) << log();
    // After the start, where clients connect: this machine first.
    EXPECT_NE(log().find("   Server started\n"), std::string::npos) << log();
    EXPECT_NE(
        log().find("   Address for clients: http://127.0.0.1:" + std::to_string(port) + "/\n"),
        std::string::npos)
        << log();
    EXPECT_TRUE(std::filesystem::exists("blacklist.txt"));
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(10s), 1);
}

TEST_F(Program, RestoreOnATakenPortTriesAWhileThenEndsWithTheErrorInEitherLanguage) {
    struct Case {
        const char* language;
        const char* firstErrorLine;
        const char* started;
        const char* success;
    };
    for (const Case& c :
         {Case{"EN", ">An error occured when the", "Server started",
               "Server was started successful!"},
          Case{"FR", ">Une erreur s'est produite lors de", "Serveur demarr", "Le serveur a "}}) {
        SCOPED_TRACE(c.language);
        std::filesystem::remove("pelmora.log");
        writeFile("config.ini", testing::configFor(www, port, "5", "1", "30", c.language));
        int holder = testing::listenOn(port);
        ASSERT_GE(holder, 0);
        auto program = start({"-restore"});
        std::optional<int> exitCode = program->waitForExit(20s);
        ::close(holder);
        EXPECT_EQ(exitCode, 2) << "ends with a code of its own, not a quit's 1";
        EXPECT_NE(standardOutput().find(c.firstErrorLine), std::string::npos) << standardOutput();
        EXPECT_NE(log().find(c.firstErrorLine), std::string::npos) << log();
        EXPECT_EQ(log().find(c.started), std::string::npos) << "announced without a port";
        EXPECT_EQ(log().find(c.success), std::string::npos) << "announced without a port";
    }
}

TEST_F(Program, AFaultRestartsTheProgramServingOnTheSamePort) {
    auto program = start({"-restore"});
    ASSERT_TRUE(waitUntilServing(10s));
    ASSERT_TRUE(waitForLog(kRestartLine, 1, 10s));  // the first copy's line, before its fault
    std::filesystem::remove("config.ini");

    program->signal(SIGSEGV);
    ASSERT_EQ(program->waitForExit(10s), 1);
    auto ended = std::chrono::steady_clock::now();
    EXPECT_NE(standardOutput().find(std::string(kCrashLine) + "\n"), std::string::npos);
    EXPECT_EQ(readFile("config.ini"), config);

    ASSERT_TRUE(waitUntilServing(10s)) << "the restarted copy does not serve";
    auto serving = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - ended);
    // Restarting takes a few milliseconds; the generous bound only keeps a loaded machine from
    // failing the test.
    EXPECT_LT(serving.count(), 5000) << "served again after " << serving.count() << " ms";
    EXPECT_TRUE(waitForLog(kRestartLine, 2, 10s));
    EXPECT_EQ(occurrences(log(), kRestartLine), 2u);
    std::vector<pid_t> restarted = testing::otherChildren(program->pid());
    ASSERT_EQ(restarted.size(), 1u);

    // The copy holds the working folder as its predecessor did: a launch there is refused (one
    // that asks to serve: without a display and without arguments the program would only tell
    // how to start it).
    auto later =
        std::make_unique<ChildProcess>(std::vector<std::string>{TOLVEX_PROGRAM, "-restore"},
                                       folder.path(), folder.path() / "later.txt");
    EXPECT_EQ(later->waitForExit(10s), 3);

    // The copy is a full program again: it quits on SIGTERM and saves.
    ::kill(restarted[0], SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(restarted[0], &status, 0), restarted[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// One copy per working folder: a later launch there, by any path to it, says so and ends without
// touching the folder's files, while the first serves on; once the first has ended, a launch
// there runs.
TEST_F(Program, ASecondLaunchInTheWorkingFolderIsRefusedAndTheFirstServesOn) {
    auto first = start({"-restore"});
    ASSERT_TRUE(waitUntilServing(10s));
    ASSERT_TRUE(waitForLog(kRestartLine, 1, 10s));
    // The log's writer thread may not have written the probe's request line yet.
    ASSERT_TRUE(waitForLog("/index.html", 1, 10s));
    const std::string logBefore = log();
    std::filesystem::remove("config.ini");

    // A link to the folder inside it: the same folder by another path.
    const std::filesystem::path alias = folder.path() / "alias";
    std::filesystem::create_directory_symlink(folder.path(), alias);
    const std::string real = std::filesystem::canonical(folder.path()).string();
    for (const std::filesystem::path& through : {folder.path(), alias}) {
        SCOPED_TRACE(through.string());
        const std::filesystem::path output = folder.path() / "second.txt";
        ChildProcess second({TOLVEX_PROGRAM, "-restore"}, through, output);
        EXPECT_EQ(second.waitForExit(10s), 3);
        EXPECT_EQ(readFile(output), "The server already runs in this folder (" + real +
                                        "): its window is brought forward.\n");
    }
    EXPECT_FALSE(std::filesystem::exists("config.ini")) << "the refused launches saved nothing";
    EXPECT_EQ(log(), logBefore) << "nor logged anything";
    EXPECT_TRUE(serves());

    // The first gives the folder up as it ends; then a launch there runs.
    first->signal(SIGTERM);
    ASSERT_EQ(first->waitForExit(10s), 1);
    auto next = start({"-restore"});
    EXPECT_TRUE(waitUntilServing(10s));
    next->signal(SIGTERM);
    EXPECT_EQ(next->waitForExit(10s), 1);
}

TEST_F(Program, ThreadsFaultingTogetherRestartTheProgramOnce) {
    auto driver = start({"-restore"}, TOLVEX_WINDOW_DRIVER, testing::ChildInput::Pipe);
    ASSERT_TRUE(waitUntilServing(10s));
    driver->writeInput("fault 4");
    ASSERT_EQ(driver->waitForExit(10s), 1);
    ASSERT_TRUE(waitUntilServing(10s)) << "the restarted copy does not serve";
    EXPECT_EQ(occurrences(standardOutput(), kCrashLine), 1u);
    // A second copy, wrongly started by another faulting thread, would be counted already: the
    // faulting process starts its copies itself, and its children are handed to this process
    // (their subreaper) before it can be reaped.
    EXPECT_EQ(testing::otherChildren(driver->pid()).size(), 1u);
    EXPECT_EQ(occurrences(log(), kRestartLine), 2u);
}

TEST_F(Program, RestartWithRefusedSettingsStaysStopped) {
    config = testing::configFor("", port);
    writeFile("config.ini", config);
    auto program = start({"-restore"});
    testing::eventually([&] { return catchesTerminate(program->pid()); });
    EXPECT_FALSE(serves());
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(10s), 1);
    std::string text = log();
    EXPECT_NE(text.find("   >Folder invalid or not accessible\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(kRestartLine), std::string::npos);
    EXPECT_EQ(text.find("Server started"), std::string::npos);
}

// Headless, a first start needs something to serve: here the folder and the port, which the
// quit then saves with the language.
TEST_F(Program, FirstStartAsksTheLanguageOnATerminalOnly) {
    struct Case {
        testing::ChildInput input;
        const char* answer;
        const char* savedLanguage;
    } cases[] = {{testing::ChildInput::Null, nullptr, "language EN\n"},
                 {testing::ChildInput::Terminal, "o", "language FR\n"},
                 {testing::ChildInput::Terminal, "n", "language EN\n"}};
    for (const Case& c : cases) {
        std::filesystem::remove("config.ini");
        auto program = start({"--port", std::to_string(port), "www"}, TOLVEX_PROGRAM, c.input);
        if (c.answer) {
            EXPECT_TRUE(testing::eventually(
                [&] { return standardOutput().find("Mettre ce logiciel") != std::string::npos; }));
            program->writeInput(c.answer);
        }
        EXPECT_TRUE(testing::eventually([&] { return catchesTerminate(program->pid()); }));
        program->signal(SIGTERM);
        EXPECT_EQ(program->waitForExit(10s), 1);
        std::string saved = readFile("config.ini");
        EXPECT_TRUE(saved.ends_with(c.savedLanguage)) << saved;
        EXPECT_NE(saved.find("defaud path www\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("port " + std::to_string(port) + "\n"), std::string::npos) << saved;
    }
}

// Another tail is refused before anything starts, and so is none where no window can be shown.
TEST_F(Program, OnlyTheExactRestoreTailStartsTheServer) {
    for (std::vector<std::string> tail :
         {std::vector<std::string>{"-Restore"}, std::vector<std::string>{"-restore", "now"},
          std::vector<std::string>{}}) {
        std::filesystem::remove("pelmora.log");
        auto program = start(tail, TOLVEX_PROGRAM, testing::ChildInput::Null, {}, true);
        EXPECT_EQ(program->waitForExit(10s), 2) << tail.size();
        EXPECT_FALSE(std::filesystem::exists("pelmora.log")) << tail.size();
        EXPECT_FALSE(serves());
        EXPECT_NE(standardError().find("Usage: tolvex"), std::string::npos) << standardError();
    }
}

// A batch file that would run for 30 s with a background child, its client waiting: Stop ends
// the run and returns at once (nothing is left to force), and SIGTERM ends the program without
// leaving the script behind. Output files a crashed earlier run left are gone from the start.
TEST_F(Program, RunningScriptsEndWithStopAndWithTheProgram) {
    writeFile("www/slow.bat", "sleep 30 &\necho $$ > group\nsleep 30\n");
    config = testing::configFor(www, port, "5", "1");
    config.replace(config.find("scripts false"), 13, "scripts true");
    writeFile("config.ini", config);
    for (const char* stale : {"BATtemp4711-12-3.htm", "PHPtemp4711-12-4.htm"}) {
        writeFile(stale, "stale");
    }
    struct Case {
        const char* name;
        bool stop;  // Stop from the window driver; otherwise SIGTERM to the program
    };
    for (const Case& c : {Case{"SIGTERM", false}, Case{"Stop", true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("group");
        auto driver = c.stop ? start({"-restore"}, TOLVEX_WINDOW_DRIVER, testing::ChildInput::Pipe)
                             : start({"-restore"});
        ASSERT_TRUE(waitUntilServing(10s));
        EXPECT_FALSE(std::filesystem::exists("BATtemp4711-12-3.htm"));
        EXPECT_FALSE(std::filesystem::exists("PHPtemp4711-12-4.htm"));

        int client = testing::connectLoopback(port);
        ASSERT_GE(client, 0);
        std::string request = "GET /slow.bat HTTP/1.0\r\n\r\n";
        ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        ASSERT_TRUE(testing::eventually([] { return readFile("group").ends_with("\n"); }));
        pid_t group = std::stoi(readFile("group"));

        if (c.stop) {
            std::size_t stopped = occurrences(log(), "Serveur stopped");
            // The second button, Stop while running.
            driver->writeInput("click " + std::to_string(ui::controlHandle(
                                              &ui::WindowControls::readMeStopButton)));
            EXPECT_TRUE(waitForLog("Serveur stopped", stopped + 1, 10s)) << log();
            EXPECT_EQ(log().find("can't be stopped"), std::string::npos);
        }
        if (!c.stop) {
            driver->signal(SIGTERM);
            EXPECT_EQ(driver->waitForExit(10s), 1);
        }
        testing::eventually([&] { return testing::livingProcessesInGroup(group).empty(); });
        EXPECT_EQ(testing::livingProcessesInGroup(group), std::vector<pid_t>{});
        if (c.stop) {
            driver->signal(SIGTERM);
            EXPECT_EQ(driver->waitForExit(10s), 1);
        }
        ::close(client);
    }
}

// PHP's workers are the program's children and end with it however it ends: with Stop, with a
// quit, with a fault (the crash handler ends them before the restart, whose copy has workers of
// its own) and when it is killed outright (the system kills them with it: PR_SET_PDEATHSIG).
TEST_F(Program, PhpWorkersEndWithStopAndWithTheProgramHoweverItEnds) {
    std::filesystem::create_directory("php");
    std::filesystem::create_symlink("/usr/bin/php-cgi", "php/php-cgi");
    writeFile("www/pid.php", "<?php echo getmypid();");
    auto pagePid = [this] {
        std::string answer = testing::exchange(port, "GET /pid.php HTTP/1.0\r\n\r\n");
        std::size_t body = answer.find("\r\n\r\n");
        return body == std::string::npos ? 0 : std::atoi(answer.c_str() + body + 4);
    };
    enum class End { Stop, Quit, Fault, Kill };
    for (End end : {End::Stop, End::Quit, End::Kill, End::Fault}) {
        SCOPED_TRACE(static_cast<int>(end));
        auto program = end == End::Stop
                           ? start({"-restore"}, TOLVEX_WINDOW_DRIVER, testing::ChildInput::Pipe)
                           : start({"-restore"});
        ASSERT_TRUE(waitUntilServing(10s));
        pid_t served = pagePid();
        std::vector<pid_t> workers;
        ASSERT_TRUE(testing::eventually([&] {
            workers = testing::livingChildrenRunning(program->pid(), "php-cgi");
            return workers.size() == 4;
        })) << workers.size()
            << " workers";
        EXPECT_NE(std::find(workers.begin(), workers.end(), served), workers.end());

        std::size_t stopped = occurrences(log(), "Serveur stopped");
        switch (end) {
            case End::Stop:
                program->writeInput("click " + std::to_string(ui::controlHandle(
                                                   &ui::WindowControls::readMeStopButton)));
                EXPECT_TRUE(waitForLog("Serveur stopped", stopped + 1, 10s)) << log();
                break;
            case End::Quit:
                program->signal(SIGTERM);
                EXPECT_EQ(program->waitForExit(10s), 1);
                break;
            case End::Kill:
                program->signal(SIGKILL);
                program->waitForExit(10s);
                break;
            case End::Fault:
                program->signal(SIGSEGV);
                EXPECT_EQ(program->waitForExit(10s), 1);
                break;
        }
        for (pid_t worker : workers) {
            EXPECT_TRUE(testing::eventually([&] { return !testing::isLiving(worker); }))
                << "worker " << worker << " is left";
        }
        if (end == End::Stop) {
            program->signal(SIGTERM);
            EXPECT_EQ(program->waitForExit(10s), 1);
        }
        if (end == End::Fault) {
            ASSERT_TRUE(waitUntilServing(10s)) << "the restarted copy does not serve";
            pid_t replacement = pagePid();
            EXPECT_GT(replacement, 0);
            EXPECT_EQ(std::find(workers.begin(), workers.end(), replacement), workers.end());
        }
    }
}

// A served folder longer than the folder caption's 99 characters, whose first 99 characters
// are its parent and a separator: a cut there, and the separator dropped by Start, would serve
// the parent, which holds a secret.
class LongFolder : public testing::ProgramFixture,
                   public ::testing::WithParamInterface<std::size_t> {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        std::string base = folder.path().string();
        ASSERT_LT(base.size(), 90u) << "the temporary folder's path is too long for this test";
        parent = base + "/" + std::string(98 - base.size() - 1, 'a');
        ASSERT_EQ(parent.size(), 98u);
        served = parent + "/" + std::string(GetParam() - parent.size() - 1, 'b');
        std::filesystem::create_directories(served);
        writeFile(parent + "/secret.txt", "top secret");
        writeFile(served + "/index.html", "<html>hello</html>");
        config = testing::configFor(served, port, "5", "1");
        writeFile("config.ini", config);
    }

    // The served folder is the long one: never the parent's secret, and the folder's own page
    // while the request path's 256-character cut leaves it whole.
    void expectTheLongFolderServed() {
        // The success line is written as Start returns, a moment before the accept loop may
        // take its first client.
        std::string secret;
        EXPECT_TRUE(testing::eventually([&] {
            secret = testing::exchange(port, "GET /secret.txt HTTP/1.0\r\n\r\n");
            return !secret.empty();
        })) << "nothing answers on the port";
        EXPECT_EQ(secret.find("top secret"), std::string::npos) << secret;
        if (served.size() + std::string("/index.html").size() <= 256) {
            EXPECT_TRUE(serves());
        }
    }

    std::string parent;
    std::string served;
};

TEST_P(LongFolder, StaysTheServedFolderAcrossAQuitAndACrash) {
    auto first = start({"-restore"});
    ASSERT_TRUE(waitForLog(kRestartLine, 1, 10s)) << log();
    expectTheLongFolderServed();
    first->signal(SIGTERM);
    ASSERT_EQ(first->waitForExit(10s), 1);
    EXPECT_EQ(readFile("config.ini"), config);

    auto second = start({"-restore"});
    ASSERT_TRUE(waitForLog(kRestartLine, 2, 10s)) << log();
    expectTheLongFolderServed();
    std::filesystem::remove("config.ini");
    second->signal(SIGSEGV);
    ASSERT_EQ(second->waitForExit(10s), 1);
    EXPECT_EQ(readFile("config.ini"), config);
    ASSERT_TRUE(waitForLog(kRestartLine, 3, 10s)) << "the restarted copy did not start";
    expectTheLongFolderServed();
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongFolder, ::testing::Values(150, 300),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return "Characters" + std::to_string(param.param);
                         });

// A config.ini the -restore start-up must refuse, and the first line of the refusal it logs.
struct RefusedConfig {
    const char* name;
    std::string (*make)(const std::string& www, int port);
    const char* logged;
};

std::string withoutLine(std::string text, const std::string& key) {
    std::size_t at = text.find(key);
    text.erase(at, text.find('\n', at) + 1 - at);
    return text;
}

const RefusedConfig kRefusedConfigs[] = {
    {"NegativeMaxClients",
     [](const std::string& www, int port) { return testing::configFor(www, port, "5", "1", "-1"); },
     ">One client is needed at least"},
    {"NegativeTimeout",
     [](const std::string& www, int port) { return testing::configFor(www, port, "-5", "1"); },
     ">Time Out must be 1 second at least."},
    {"EndlessSleep",
     [](const std::string& www, int port) {
         return testing::configFor(www, port, "5", "999999999");
     },
     ">The sleep time is above 10000 ms:"},
    {"LettersInTheTimeout",
     [](const std::string& www, int port) { return testing::configFor(www, port, "5s", "1"); },
     ">The TimeOut (s) field must hold 1 to 9"},
    {"MissingFolder",
     [](const std::string& www, int port) { return testing::configFor(www + "/none", port); },
     ">Folder invalid or not accessible"},
    {"OverlongFolder",
     [](const std::string& www, int port) {
         return testing::configFor(www + "/" + std::string(1100, 'x'), port);
     },
     ">The folder path is too long or holds"},
    {"MissingPortKey",
     [](const std::string& www, int port) {
         return withoutLine(testing::configFor(www, port), "port ");
     },
     ">The setting \"port\" is missing from"},
    {"MissingFolderKey",
     [](const std::string& www, int port) {
         return withoutLine(testing::configFor(www, port), "defaud path ");
     },
     ">The setting \"defaud path\" is missing from"},
    {"NoFileAtAll", nullptr, ">The setting \"timeout\" is missing from"},
};

void PrintTo(const RefusedConfig& c, std::ostream* out) {
    *out << c.name;
}

class RefusedRestore : public testing::ProgramFixture,
                       public ::testing::WithParamInterface<RefusedConfig> {};

TEST_P(RefusedRestore, LogsWhyAndDoesNotServe) {
    const RefusedConfig& c = GetParam();
    std::filesystem::remove("config.ini");
    if (c.make) {
        writeFile("config.ini", c.make(www, port));
    }
    auto program = start({"-restore"});
    EXPECT_TRUE(waitForLog(std::string("   ") + c.logged + "\n", 1, 10s)) << log();
    testing::eventually([&] { return catchesTerminate(program->pid()); });
    EXPECT_FALSE(serves());
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(10s), 1);
    EXPECT_EQ(log().find("Server started"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Configs, RefusedRestore, ::testing::ValuesIn(kRefusedConfigs),
                         [](const ::testing::TestParamInfo<RefusedConfig>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace tolvex
