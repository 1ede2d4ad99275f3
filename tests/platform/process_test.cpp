// The process runner against real programs: arguments arrive verbatim, standard input is the
// null device, standard output lands in the named file, and the child inherits nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_error.h"
#include "platform/process.h"
#include "support/process_groups.h"
#include "support/script_files.h"
#include "support/serving_fixture.h"
#include "support/working_folder.h"

namespace tolvex::platform {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::livingProcessesInGroup;
using testing::readFile;
using testing::WorkingFolder;
using testing::writeFile;

class ProcessRunnerTest : public ::testing::Test {
protected:
    WorkingFolder m_folder;
};

// The group id a script wrote into the file, once it is there; 0 before.
pid_t groupWritten(const char* file) {
    std::string text = readFile(file);
    return text.ends_with("\n") ? static_cast<pid_t>(std::stol(text)) : 0;
}

// A program that would run for 30 s with a descendant that would outlive it, each limit in
// turn ending it at once: the run returns the limit's reason, keeps what was written, and no
// process of its group is left.
TEST_F(ProcessRunnerTest, EachLimitEndsTheRunWithItsWholeGroup) {
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    // The client hangs up once the program is under way.
    std::thread client([&] {
        eventually([] { return groupWritten("group") != 0; }, 60s);
        ::close(sockets[1]);
    });
    struct Case {
        const char* name;
        ProcessLimits limits;
        ProcessRun result;
    };
    ProcessLimits timeLimit;
    timeLimit.timeLimitMilliseconds = 300;
    ProcessLimits clientGone;
    clientGone.watchedSocket = sockets[0];
    ProcessLimits stopped;
    stopped.keepRunning = [] { return groupWritten("group") == 0; };
    const std::vector<Case> cases = {
        {"the watched client has gone", clientGone, ProcessRun::ClientGone},
        {"the time limit passes", timeLimit, ProcessRun::TimedOut},
        {"keepRunning answers false", stopped, ProcessRun::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("group");
        auto started = std::chrono::steady_clock::now();
        ProcessRun run = runProcessToFile(
            {"/bin/sh", "-c", "echo begun; sleep 30 & echo $$ > group; sleep 30; echo late"},
            "out.htm", c.limits);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(run, c.result);
        EXPECT_EQ(readFile("out.htm").substr(0, 6), "begun\n");
        pid_t group = 0;
        ASSERT_TRUE(eventually([&] { return (group = groupWritten("group")) != 0; }));
        EXPECT_TRUE(eventually([&] { return livingProcessesInGroup(group).empty(); }));
        if (client.joinable()) {
            client.join();
        }
    }
    ::close(sockets[0]);
}

TEST_F(ProcessRunnerTest, ADescendantHoldingTheOutputEndsWithTheProgram) {
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(
        runProcessToFile({"/bin/sh", "-c", "sleep 30 & echo $$ > group; echo done"}, "out.htm"),
        ProcessRun::Finished);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(readFile("out.htm"), "done\n");
    pid_t group = groupWritten("group");
    ASSERT_NE(group, 0);
    EXPECT_TRUE(eventually([&] { return livingProcessesInGroup(group).empty(); }));
}

// A descendant that leaves its run's group (setsid), and one that leaves again from under it,
// end with the run all the same: this process is their reaper, and the end of the run kills
// them. A kept child, and a descendant still in the group of a run going on, are left alone.
TEST_F(ProcessRunnerTest, DescendantsThatLeaveTheirGroupEndWithTheRunButKeptChildrenStay) {
    pid_t kept = static_cast<pid_t>(startKeptChild([] {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        char sleep[] = "sleep";
        char seconds[] = "60";
        char* arguments[] = {sleep, seconds, nullptr};
        pid_t child = -1;
        posix_spawn(&child, "/bin/sleep", nullptr, &attributes, arguments, environ);
        posix_spawnattr_destroy(&attributes);
        return static_cast<std::int64_t>(child);
    }));
    ASSERT_GT(kept, 0);
    // A run going on, whose descendant has lost its parent but stays in the run's group.
    std::thread going([] {
        runProcessToFile({"/bin/sh", "-c",
                          "(sleep 60 & echo $! > inner.pid); while [ ! -e go ]; do sleep 0.01; "
                          "done"},
                         "going.htm");
    });
    ASSERT_TRUE(eventually([] { return testing::processIdWritten("inner.pid") != 0; }, 60s));
    const pid_t inner = testing::processIdWritten("inner.pid");

    EXPECT_EQ(runProcessToFile({"/bin/sh", "-c",
                                "setsid sh -c 'echo $$ > first.pid; setsid sleep 60 & echo $! > "
                                "second.pid; exec sleep 60' & while [ ! -s second.pid ]; do "
                                "sleep 0.01; done"},
                               "escape.htm"),
              ProcessRun::Finished);
    const pid_t first = testing::processIdWritten("first.pid");
    const pid_t second = testing::processIdWritten("second.pid");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_FALSE(testing::isLiving(first));
    EXPECT_FALSE(testing::isLiving(second));
    EXPECT_TRUE(testing::isLiving(kept));
    EXPECT_TRUE(testing::isLiving(inner));

    writeFile("go", "");
    going.join();
    EXPECT_FALSE(testing::isLiving(inner));
    EXPECT_TRUE(testing::isLiving(kept));
    ::kill(kept, SIGKILL);
    ::waitpid(kept, nullptr, 0);
    forgetKeptChild(kept);
}

TEST_F(ProcessRunnerTest, OutputStopsAtTheCapToTheByte) {
    ProcessLimits limits;
    for (std::int64_t cap : {std::int64_t{0}, std::int64_t{1000}, std::int64_t{1} << 20}) {
        SCOPED_TRACE(cap);
        limits.outputCapBytes = cap;
        // yes prints without end; an output of exactly the cap also ends under it.
        EXPECT_EQ(runProcessToFile({"/usr/bin/yes", "tolvex"}, "out.htm", limits),
                  ProcessRun::OutputCut);
        EXPECT_EQ(std::filesystem::file_size("out.htm"), static_cast<std::uintmax_t>(cap));
    }
    limits.outputCapBytes = 7;
    EXPECT_EQ(runProcessToFile({"/usr/bin/printf", "1234567"}, "out.htm", limits),
              ProcessRun::Finished);
    EXPECT_EQ(readFile("out.htm"), "1234567");
}

TEST_F(ProcessRunnerTest, OutputIsPrivateAndAnExclusiveOneNeverReplacesWhatExists) {
    ::umask(022);
    ASSERT_EQ(runProcessToFile({"/bin/echo", "x"}, "new.htm"), ProcessRun::Finished);
    struct stat status {};
    ASSERT_EQ(::stat("new.htm", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    ProcessLimits exclusive;
    exclusive.exclusiveOutput = true;
    writeFile("target", "kept");
    ::symlink("target", "link.htm");
    for (const char* existing : {"new.htm", "link.htm"}) {
        SCOPED_TRACE(existing);
        setLastFileError(0);
        EXPECT_EQ(runProcessToFile({"/bin/sh", "-c", "touch ran"}, existing, exclusive),
                  ProcessRun::OutputFailed);
        EXPECT_EQ(lastFileError(), EEXIST);
    }
    EXPECT_EQ(readFile("new.htm"), "x\n");
    EXPECT_EQ(readFile("target"), "kept");
    EXPECT_FALSE(std::filesystem::exists("ran"));
}

TEST_F(ProcessRunnerTest, ArgumentsReachTheProgramVerbatimAndRunNoCommand) {
    // Each text would end the command or start another one if a shell parsed a command line.
    const std::vector<std::string> hostile = {
        "",
        "two words",
        "\"quoted\" 'single'",
        "a; touch pwned-semicolon",
        "`touch pwned-backtick`",
        "$(touch pwned-dollar)",
        "x && touch pwned-and | cat > pwned-pipe",
        "-c",
        "--",
        "line\nbreak",
        "$HOME %PATH% \\ * ?",
    };
    std::vector<std::string> arguments = {"/usr/bin/printf", "[%s]\n"};
    std::string expected;
    for (const std::string& argument : hostile) {
        arguments.push_back(argument);
        expected += "[" + argument + "]\n";
    }
    ASSERT_EQ(runProcessToFile(arguments, "out.htm"), ProcessRun::Finished);
    EXPECT_EQ(readFile("out.htm"), expected);
    EXPECT_TRUE(testing::namesContaining(".", "pwned").empty());
}

TEST_F(ProcessRunnerTest, OutputFileIsEmptiedAndStandardInputIsTheNullDevice) {
    writeFile("out.htm", "stale content from an earlier run that is longer\n");
    // cat reads its standard input until the end: with the null device it ends at once.
    ASSERT_EQ(runProcessToFile({"/bin/cat"}, "out.htm"), ProcessRun::Finished);
    EXPECT_EQ(readFile("out.htm"), "");
}

TEST_F(ProcessRunnerTest, WaitsForTheProgramToEnd) {
    ASSERT_EQ(runProcessToFile({"/bin/sh", "-c", "sleep 0.3; echo late"}, "out.htm"),
              ProcessRun::Finished);
    EXPECT_EQ(readFile("out.htm"), "late\n");
}

TEST_F(ProcessRunnerTest, MissingOrNonExecutableProgramIsNotStartedButTheOutputExists) {
    writeFile("not-executable", "#!/bin/sh\necho ran\n");
    ::chmod("not-executable", 0644);
    for (const char* program : {"./no-such-program", "not-executable", "printf"}) {
        SCOPED_TRACE(program);
        std::filesystem::remove("out.htm");
        // "printf" is not searched for in PATH: programs are named by path only.
        EXPECT_EQ(runProcessToFile({program, "x"}, "out.htm"), ProcessRun::NotStarted);
        EXPECT_TRUE(std::filesystem::exists("out.htm"));
    }
    EXPECT_EQ(runProcessToFile({}, "out.htm"), ProcessRun::NotStarted);
}

TEST_F(ProcessRunnerTest, UncreatableOutputStartsNothingAndRecordsTheError) {
    setLastFileError(0);
    EXPECT_EQ(runProcessToFile({"/bin/sh", "-c", "touch ran"}, "missing-folder/out.htm"),
              ProcessRun::OutputFailed);
    EXPECT_EQ(lastFileError(), ENOENT);
    EXPECT_FALSE(std::filesystem::exists("ran"));
}

TEST_F(ProcessRunnerTest, ChildInheritsNoOtherDescriptorAndDefaultSignalHandling) {
    // A descriptor opened without close-on-exec, as a library might, at a known number.
    int leaky = ::open(".", O_RDONLY);
    ASSERT_GE(leaky, 0);
    ASSERT_GE(::dup2(leaky, 42), 0);
    ::close(leaky);
    auto previous = std::signal(SIGPIPE, SIG_IGN);

    ProcessRun run =
        runProcessToFile({"/bin/sh", "-c",
                          "if [ -e /proc/self/fd/42 ]; then echo leaked; else echo closed; fi;"
                          "grep SigIgn /proc/self/status"},
                         "out.htm");

    std::signal(SIGPIPE, previous);
    ::close(42);
    ASSERT_EQ(run, ProcessRun::Finished);
    std::string output = readFile("out.htm");
    EXPECT_EQ(output.substr(0, output.find('\n')), "closed");
    // The server ignores a broken pipe; the interpreter must not inherit that.
    std::size_t mask = output.find("SigIgn:\t");
    ASSERT_NE(mask, std::string::npos) << output;
    unsigned long long ignored = std::stoull(output.substr(mask + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << output;
}

TEST_F(ProcessRunnerTest, ConcurrentRunsKeepTheirOwnOutput) {
    constexpr int kRuns = 8;
    std::vector<std::thread> threads;
    std::vector<ProcessRun> results(kRuns, ProcessRun::NotStarted);
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([i, &results] {
            results[i] =
                runProcessToFile({"/bin/sh", "-c", "sleep 0.1; echo \"$0\"", std::to_string(i)},
                                 "out" + std::to_string(i) + ".htm");
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kRuns; ++i) {
        EXPECT_EQ(results[i], ProcessRun::Finished);
        EXPECT_EQ(readFile("out" + std::to_string(i) + ".htm"), std::to_string(i) + "\n");
    }
}

// A streamed run: 8 MiB of input through a program that echoes as it reads (neither side may
// wait for the other), its error output taken apart, its environment exactly the one given
// plus PATH, and a source that breaks ending the run.
TEST_F(ProcessRunnerTest, StreamedRunFeedsInputTakesBothOutputsAndGivesItsEnvironment) {
    std::string input(8u << 20, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<char>(i * 7 % 251);
    }
    std::size_t fed = 0;
    std::string output;
    std::string error;
    ProcessStreams streams;
    streams.readInput = [&](char* buffer, std::size_t capacity) -> std::int64_t {
        std::size_t count = std::min(capacity, input.size() - fed);
        std::copy_n(input.data() + fed, count, buffer);
        fed += count;
        return static_cast<std::int64_t>(count);
    };
    streams.takeOutput = [&](const char* data, std::size_t size) {
        output.append(data, size);
        return true;
    };
    streams.takeError = [&](const char* data, std::size_t size) { error.append(data, size); };
    EXPECT_EQ(runProcess({"/bin/sh", "-c", "cat; echo oops >&2"}, streams), ProcessRun::Finished);
    EXPECT_TRUE(output == input) << output.size();
    EXPECT_EQ(error, "oops\n");

    output.clear();
    ::setenv("TOLVEX_LEAK", "1", 1);
    streams.readInput = nullptr;
    streams.environment = std::vector<std::string>{"A=1", "B=two words"};
    EXPECT_EQ(runProcess({"/usr/bin/env"}, streams), ProcessRun::Finished);
    EXPECT_EQ(output, "A=1\nB=two words\nPATH=" + std::string(::getenv("PATH")) + "\n");
    ::unsetenv("TOLVEX_LEAK");

    streams.readInput = [](char*, std::size_t) { return kInputFailed; };
    EXPECT_EQ(runProcess({"/bin/sh", "-c", "cat; sleep 30"}, streams), ProcessRun::InputFailed);
}

// Output the taker kept for its client is sent on at every pass of the run while some is kept,
// without counting as the program's progress; output that can no longer be sent ends the run.
TEST_F(ProcessRunnerTest, KeptOutputIsSentOnAtEveryPassAndItsFailureEndsTheRun) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ProcessStreams streams;
    streams.takeOutput = [](const char*, std::size_t) { return true; };
    streams.outputSocket = ends[0];
    int calls = 0;
    streams.sendKeptOutput = [&] {
        ++calls;
        return OutputKept::Pending;
    };
    ProcessLimits limits;
    limits.timeLimitMilliseconds = 150;
    limits.timeLimitFromLastProgress = true;
    // Silent: the sending on of kept output must not keep it from its time limit.
    EXPECT_EQ(runProcess({"/bin/sh", "-c", "sleep 30"}, streams, limits), ProcessRun::TimedOut);
    EXPECT_GE(calls, 3);

    streams.sendKeptOutput = [] { return OutputKept::Failed; };
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runProcess({"/bin/sh", "-c", "sleep 30"}, streams), ProcessRun::OutputCut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(ProgramArguments, BatchCommandRunsTheScriptWithOneArgument) {
    EXPECT_EQ(batchCommand("/srv/www/run me.bat", "n=5; rm -rf /"),
              (std::vector<std::string>{"/bin/sh", "/srv/www/run me.bat", "n=5; rm -rf /"}));
    EXPECT_EQ(batchCommand("/srv/www\\sub\\x.bat", ""),
              (std::vector<std::string>{"/bin/sh", "/srv/www/sub/x.bat", ""}));
    // A path that the interpreter would otherwise read as an option.
    EXPECT_EQ(batchCommand("-c.bat", "-x"),
              (std::vector<std::string>{"/bin/sh", "./-c.bat", "-x"}));
}

TEST(ProgramArguments, WindowsCommandLineQuotesAsTheRuntimeSplitsIt) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"plain words stay bare", {"php.exe", "-f", "a.php"}, "php.exe -f a.php"},
        {"empty argument is a pair of quotes", {"cmd.exe", ""}, "cmd.exe \"\""},
        {"blank needs quotes", {"C:\\www\\run me.bat"}, "\"C:\\www\\run me.bat\""},
        {"inner quote is escaped", {"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {"backslashes before a quote double", {"a\\\"b"}, "\"a\\\\\\\"b\""},
        {"trailing backslashes double before the closing quote",
         {"C:\\my dir\\"},
         "\"C:\\my dir\\\\\""},
        {"backslashes elsewhere stay single", {"C:\\a\\b"}, "C:\\a\\b"},
        {"a lone quote is quoted", {"\""}, "\"\\\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowsCommandLine(c.arguments), c.line) << c.name;
    }
}

TEST(ProgramArguments, WindowsBatchCommandLineKeepsCmdFromReadingTheArgument) {
    struct Case {
        const char* name;
        std::string argument;
        std::string line;  // empty: refused
    };
    const std::string head =
        "C:\\Windows\\System32\\cmd.exe /e:ON /v:OFF /d /c \"\"C:\\www\\run me.bat\" ";
    const std::vector<Case> cases = {
        {"plain text goes bare", "hello", head + "hello\""},
        {"empty argument is a pair of quotes", "", head + "\"\"\""},
        {"a parameter is quoted for its equals sign", "n=5", head + "\"n=5\"\""},
        {"separators stay inside quotes", "a&b|c>d", head + "\"a&b|c>d\"\""},
        {"an inner quote is doubled so the quoting never ends", "x\" & calc & \"",
         head + "\"x\"\" & calc & \"\"\"\""},
        {"no variable is ever expanded", "%PATH%", head + "\"%%cd:~,%PATH%%cd:~,%\"\""},
        {"backslashes before a quote are doubled", "a\\\"b", head + "\"a\\\\\"\"b\"\""},
        {"trailing backslashes are doubled before the closing quote", "a b\\",
         head + "\"a b\\\\\"\""},
        {"a line break is refused", "a\ncalc", ""},
        {"a carriage return is refused", "a\rcalc", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowsBatchCommandLine("C:\\Windows\\System32\\cmd.exe", "C:\\www\\run me.bat",
                                          c.argument),
                  c.line)
            << c.name;
    }
    EXPECT_EQ(windowsBatchCommandLine("cmd.exe", "C:\\a\"b.bat", "x"), "");
}

}  // namespace
}  // namespace tolvex::platform
