// The memory load as the status line shows it.
#include <gtest/gtest.h>

#include <optional>

#include "platform/memory_status.h"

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

}  // namespace
}  // namespace tolvex
