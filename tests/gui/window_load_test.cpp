// The whole program with its Qt window (on Qt's offscreen platform) under a flood of short
// requests: every request adds lines to the window's event list, and afterwards the window must
// still take SIGTERM at once, having held its memory within bounds throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "program/program_fixture.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); nullopt once the process is gone.
std::optional<long> statusKibibytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return std::nullopt;
}

// A sanitizer's quarantine and shadow memory make up most of an instrumented program's resident
// memory (several hundred MiB whatever the program does): the bound holds for plain builds only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryIsTheProgramsOwn = false;
#else
constexpr bool kResidentMemoryIsTheProgramsOwn = true;
#endif

using WindowUnderLoad = testing::ProgramFixture;

TEST_F(WindowUnderLoad, TenSecondsOfSixtyFourClientsLeaveTheWindowQuittingAtOnceInBoundedMemory) {
    constexpr int kClients = 64;
    constexpr auto kLoad = 10s;
    testing::writeFile("config.ini", testing::configFor(www, port, "5", "0", "64"));
    // Any display variable makes the program choose the Qt window; the offscreen platform
    // needs no display behind it.
    auto program = start({"-restore"}, TOLVEX_PROGRAM, testing::ChildInput::Null,
                         {"QT_QPA_PLATFORM=offscreen", "WAYLAND_DISPLAY=tolvex-offscreen"});
    ASSERT_TRUE(waitUntilServing(10s));
    ASSERT_TRUE(waitForLog(testing::kRestartLine, 1, 10s));
    // The headless window echoes its lines to standard output; the Qt window does not.
    ASSERT_EQ(standardOutput().find(testing::kRestartLine), std::string::npos)
        << "the program did not open its Qt window";
    // The Qt window watches for SIGTERM from its construction on, long before it logs.
    ASSERT_TRUE(testing::catchesTerminate(program->pid()));

    std::atomic<int> answered{0};
    std::atomic<int> unanswered{0};
    const auto until = std::chrono::steady_clock::now() + kLoad;
    {
        std::vector<std::jthread> clients;
        for (int client = 0; client < kClients; ++client) {
            clients.emplace_back([&] {
                while (std::chrono::steady_clock::now() < until) {
                    const bool ok =
                        testing::exchange(port, "GET /index.html HTTP/1.0\r\n\r\n").find("hello") !=
                        std::string::npos;
                    ++(ok ? answered : unanswered);
                }
            });
        }
    }
    std::cout << answered.load() << " requests answered, " << unanswered.load()
              << " not, in 10 s\n";
    EXPECT_GT(answered.load(), 1000);

    const std::optional<long> peak = statusKibibytes(program->pid(), "VmHWM");
    ASSERT_TRUE(peak.has_value());
    std::cout << "resident memory at its peak: " << *peak / 1024 << " MiB\n";

    const auto signalled = std::chrono::steady_clock::now();
    program->signal(SIGTERM);
    // The window thread takes the signal as soon as it is free; a window thread still busy
    // with the lines of the load takes minutes.
    const std::optional<int> exitCode = program->waitForExit(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - signalled);
    std::cout << "ended " << took.count() << " ms after SIGTERM\n";
    EXPECT_EQ(exitCode, std::optional<int>(1)) << "still running 10 s after SIGTERM";
    if (kResidentMemoryIsTheProgramsOwn) {
        // The list keeps ten thousand lines at most; the rest is the program and Qt.
        EXPECT_LT(*peak, 100L * 1024) << "resident memory reached " << *peak / 1024 << " MiB";
    }
}

}  // namespace
}  // namespace tolvex
