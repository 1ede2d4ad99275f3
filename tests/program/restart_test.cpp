// The program's restarts, as processes: every kind of fault restarts it serving on the same port
// under its own name, a restarted copy waits for its port, and a copy that crashes at once is
// restarted a bounded number of times.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "program/program_fixture.h"
#include "support/eventually.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using testing::readFile;

using Restarts = testing::ProgramFixture;

constexpr const char* kQuickCrashes = "TOLVEX_QUICK_CRASHES";

std::string processName(pid_t pid) {
    return readFile("/proc/" + std::to_string(pid) + "/comm");
}

// The environment the process was started with (its own changes since do not show).
std::string startingEnvironment(pid_t pid) {
    return readFile("/proc/" + std::to_string(pid) + "/environ");
}

// The exit code of an adopted copy (-signal when a signal ended it) once it has ended within
// 10 s; -1000 when it had to be killed.
int reap(pid_t pid) {
    int status = 0;
    if (!testing::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
        testing::killAndReap(pid);
        return -1000;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST_F(Restarts, EveryFaultSignalRestartsTheProgramServingUnderItsOwnName) {
    auto program = start({"-restore"});
    ASSERT_TRUE(waitUntilServing(10s));
    pid_t current = program->pid();
    std::size_t restarts = 0;
    for (int signalNumber : {SIGABRT, SIGBUS, SIGTRAP, SIGSYS, SIGSEGV}) {
        SCOPED_TRACE(strsignal(signalNumber));
        ::kill(current, signalNumber);
        int exitCode =
            current == program->pid() ? program->waitForExit(10s).value_or(-1000) : reap(current);
        ASSERT_EQ(exitCode, 1);
        ASSERT_TRUE(waitUntilServing(10s)) << "the restarted copy does not serve";
        ++restarts;
        current = testing::onlyOtherChild(program->pid(), 5s);
        ASSERT_GT(current, 0);
        EXPECT_EQ(processName(current), "tolvex\n");
    }
    EXPECT_EQ(testing::occurrences(standardOutput(), testing::kCrashLine), restarts);
}

TEST_F(Restarts, LinesLoggedBeforeAFaultAreInTheLogAfterTheRestartOnceAndInOrder) {
    // The log's writer thread writes entries a moment after they are logged: the last ones are
    // still waiting for it when the fault comes right after their answers.
    auto program = start({"-restore"});
    ASSERT_TRUE(waitUntilServing(10s));
    constexpr int kRequests = 30;
    for (int i = 0; i < kRequests; ++i) {
        testing::exchange(port, "GET /line-" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
    }
    program->signal(SIGSEGV);
    ASSERT_EQ(program->waitForExit(10s), 1);
    ASSERT_TRUE(waitUntilServing(10s)) << "the restarted copy does not serve";

    std::string text = log();
    std::size_t previous = 0;
    for (int i = 0; i < kRequests; ++i) {
        std::string entry = "/line-" + std::to_string(i) + "\n";
        SCOPED_TRACE(entry);
        ASSERT_EQ(testing::occurrences(text, entry), 1u) << text;
        std::size_t at = text.find(entry);
        EXPECT_GT(at, previous) << "out of order";
        previous = at;
    }
}

TEST_F(Restarts, AProgramReplacedOnDiskRestartsAsItselfUnderItsOwnName) {
    std::filesystem::copy_file(TOLVEX_PROGRAM, "tolvex");
    auto program = start({"-restore"}, "tolvex");
    ASSERT_TRUE(waitUntilServing(10s));
    // What an update would leave at the path: another program entirely.
    std::filesystem::remove("tolvex");
    testing::writeFile("tolvex", "#!/bin/sh\nexit 3\n");
    std::filesystem::permissions("tolvex", std::filesystem::perms::owner_all);

    program->signal(SIGSEGV);
    ASSERT_EQ(program->waitForExit(10s), 1);
    ASSERT_TRUE(waitUntilServing(10s)) << "the running program was not the one restarted";
    pid_t copy = testing::onlyOtherChild(program->pid(), 5s);
    ASSERT_GT(copy, 0);
    EXPECT_EQ(processName(copy), "tolvex\n");
}

TEST_F(Restarts, AnUncaughtExceptionRestartsTheProgram) {
    auto driver = start({"-restore"}, TOLVEX_WINDOW_DRIVER, testing::ChildInput::Pipe);
    ASSERT_TRUE(waitUntilServing(10s));
    driver->writeInput("throw");
    ASSERT_EQ(driver->waitForExit(10s), 1);
    ASSERT_TRUE(waitUntilServing(10s)) << "the restarted copy does not serve";
    EXPECT_EQ(testing::occurrences(standardOutput(), testing::kCrashLine), 1u);
}

TEST_F(Restarts, ARestartedCopyWaitsForItsPortToBeFreed) {
    // The port still held, as by a predecessor's socket that lingers.
    int holder = testing::listenOn(port);
    ASSERT_GE(holder, 0);

    auto program = start({"-restore"});
    // The window exists (it catches SIGTERM) and its start is trying the port meanwhile.
    ASSERT_TRUE(testing::eventually([&] { return testing::catchesTerminate(program->pid()); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(log().find("Server started"), std::string::npos) << "announced before the port";
    ::close(holder);

    EXPECT_TRUE(waitUntilServing(10s));
    EXPECT_TRUE(waitForLog("Server started", 1, 10s));
    EXPECT_EQ(log().find("already used"), std::string::npos) << log();
}

TEST_F(Restarts, ACopyThatCrashesAtOnceIsRestartedFiveTimesThenTheProgramEnds) {
    auto program = start({"-restore"});
    pid_t current = program->pid();
    // Each copy faults as soon as it can: before any client, right after its start.
    for (int quickCrashes = 0; quickCrashes < 5; ++quickCrashes) {
        SCOPED_TRACE("quick crashes before: " + std::to_string(quickCrashes));
        // Until it has started from its own file (a copy not yet past its start still runs its
        // predecessor's code: the count it inherits tells the two apart) and handles faults.
        // SIGSYS is the last fault handler the program installs, and one that no runtime
        // (a sanitizer) installs before it.
        std::string inherited = std::string(kQuickCrashes) + "=" + std::to_string(quickCrashes);
        auto started = [&] {
            return quickCrashes == 0
                       ? testing::catchesTerminate(current)
                       : startingEnvironment(current).find(inherited) != std::string::npos &&
                             testing::catchesSignal(current, SIGSYS);
        };
        ASSERT_TRUE(testing::eventually(started));
        ::kill(current, SIGSEGV);
        int exitCode =
            current == program->pid() ? program->waitForExit(10s).value_or(-1000) : reap(current);
        ASSERT_EQ(exitCode, 1);
        current = testing::onlyOtherChild(program->pid(), 10s);
        ASSERT_GT(current, 0) << "no copy was started";
    }
    // The copy that inherits the fifth quick crash says so and ends without serving.
    EXPECT_EQ(reap(current), 1);
    std::string text = log();
    EXPECT_EQ(
        testing::occurrences(text,
                             "The software crashed 5 times in a row right after starting: it will "
                             "not restore itself again."),
        1u)
        << text;
    // A copy it had started would be this process's child already: the children of a process
    // that ends are handed to this one (their subreaper) before the ended one can be reaped.
    EXPECT_TRUE(testing::otherChildren(program->pid()).empty());
    EXPECT_FALSE(serves());
}

}  // namespace
}  // namespace tolvex
