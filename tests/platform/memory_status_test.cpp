// The memory load as the status line shows it; the step a thread runs before it first blocks.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/before_blocking.h"
#include "platform/clock.h"
#include "platform/memory_status.h"
#include "platform/net.h"
#include "platform/process.h"

namespace tolvex {
namespace {

TEST(MemoryLoad, IsTheRoundedShareOfMemoryNotAvailable) {
    struct Case {
        const char* name;
        const char* meminfo;
        std::optional<int> load;
    } cases[] = {
        {"37 per cent", "MemTotal:     1000 kB\nMemFree:  10 kB\nMemAvailable:  630 kB\n", 37},
        {"rounds half up", "MemTotal: 200 kB\nMemAvailable: 1 kB\n", 100},
        {"rounds down below half", "MemTotal: 1000 kB\nMemAvailable: 996 kB\n", 0},
        {"rounds up from half", "MemTotal: 1000 kB\nMemAvailable: 995 kB\n", 1},
        {"all free", "MemTotal: 1000 kB\nMemAvailable: 1000 kB\n", 0},
        {"more available than total", "MemTotal: 10 kB\nMemAvailable: 20 kB\n", 0},
        {"no MemAvailable", "MemTotal: 1000 kB\nMemFree: 10 kB\n", std::nullopt},
        {"zero total", "MemTotal: 0 kB\nMemAvailable: 0 kB\n", std::nullopt},
        {"keys only at a line start", "XMemTotal: 5 kB\nMemTotal: 100 kB\nMemAvailable: 25 kB", 75},
        {"large machine", "MemTotal: 1056561152 kB\nMemAvailable: 528280576 kB\n", 50},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::memoryLoadFromMeminfo(c.meminfo), c.load) << c.name;
    }
    int load = platform::memoryLoadPercent();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
}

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

}  // namespace
}  // namespace tolvex
