// The step a thread runs just before its first blocking call: which calls run it, that it runs
// once and only on the thread that set it, and that a new step replaces one not yet run.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/before_blocking.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/process.h"

namespace tolvex {
namespace {

// The accept loop moves to another thread at the first blocking call of the client it serves
// itself; a call that cannot block must not move it, and no other thread may run its step.
TEST(BeforeBlocking, RunsOnceAtTheFirstCallThatCanBlockOnTheThreadThatSetIt) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const std::string output =
        (std::filesystem::temp_directory_path() / ("before-blocking-" + std::to_string(::getpid())))
            .string();
    struct Case {
        const char* name;
        std::function<void()> call;
        bool blocks;
    };
    const Case cases[] = {
        {"a pause of 0", [] { platform::sleepMilliseconds(0); }, false},
        {"a poll of 0 for reading", [&] { platform::waitReadable(ends[0], 0); }, false},
        {"a pause", [] { platform::sleepMilliseconds(1); }, true},
        {"a wait to read", [&] { platform::waitReadable(ends[0], 1); }, true},
        {"a wait to write", [&] { platform::waitWritable(ends[0], 1); }, true},
        {"a program run", [&] { platform::runProcessToFile({"/bin/true"}, output); }, true},
        {"a pause on another thread",
         [] { std::thread([] { platform::sleepMilliseconds(1); }).join(); }, false},
    };
    for (const Case& c : cases) {
        int runs = 0;
        platform::setBeforeBlocking([&runs] { ++runs; });
        c.call();
        EXPECT_EQ(runs, c.blocks ? 1 : 0) << c.name;
        c.call();
        EXPECT_LE(runs, 1) << c.name << ": the step runs at most once";
        platform::setBeforeBlocking({});
        platform::sleepMilliseconds(1);
        EXPECT_LE(runs, 1) << c.name << ": a cleared step never runs";
    }
    std::filesystem::remove(output);
    ::close(ends[0]);
    ::close(ends[1]);
}

// A poller sets a step for every request it serves, and the step it sets may itself pause (the
// hand-over to another thread): the step is cleared before it runs, so it never runs itself
// again, and a step set anew takes the place of one that never ran.
TEST(BeforeBlocking, ANewStepReplacesOneNotYetRunAndAStepThatBlocksRunsOnce) {
    int firstRuns = 0;
    int secondRuns = 0;
    platform::setBeforeBlocking([&firstRuns] { ++firstRuns; });
    platform::setBeforeBlocking([&secondRuns] {
        ++secondRuns;
        platform::sleepMilliseconds(1);
    });
    platform::sleepMilliseconds(1);
    platform::sleepMilliseconds(1);
    EXPECT_EQ(firstRuns, 0) << "a replaced step ran";
    EXPECT_EQ(secondRuns, 1);

    // Run by hand, as the thread that set a step does when it has no further use for it.
    int handRuns = 0;
    platform::setBeforeBlocking([&handRuns] { ++handRuns; });
    platform::runBeforeBlocking();
    platform::runBeforeBlocking();
    EXPECT_EQ(handRuns, 1);
}

}  // namespace
}  // namespace tolvex
