// The real window on the headless backend, driven through standard input, for tests that need
// to press its buttons in a process of its own (Stop's forced end ends the whole process).
// Started like the program; lines on standard input:
//   click <control handle>          a button pressed or a check box toggled
//   type <control handle> <text>    a field's new text
//   fault <count>                   that many new threads make an invalid memory access together
//   throw                           a new thread throws an exception nobody catches
//   status                          the status line refreshed now, written to standard output as
//                                   "status:" and its text
// "-restore" as the only argument starts the server at once, as in the program.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <latch>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "control/crash_recovery.h"
#include "core/event_log.h"
#include "core/server_settings.h"
#include "platform/crash_support.h"
#include "platform/standard_output.h"
#include "platform/text_encoding.h"
#include "support/fake_window_system.h"
#include "ui/main_window.h"

namespace {

// Threads that fault at the same moment, as two crashing workers would.
void faultTogether(int count) {
    auto* together = new std::latch(count);
    for (int i = 0; i < count; ++i) {
        std::thread([together] {
            together->arrive_and_wait();
            volatile std::uintptr_t invalidAddress = 16;
            *reinterpret_cast<volatile int*>(invalidAddress) = 1;
        }).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolvex;
    platform::ignoreBrokenPipes();
    core::EventLog::openFile("pelmora.log");
    control::installCrashHandlers();
    bool restore = argc == 2 && std::string_view(argv[1]) == control::kRestoreArgument;
    if (restore && !control::admitRestoredCopy()) {
        platform::endProcessNow(1);
    }
    auto* windowSystem = new testing::FakeWindowSystem();
    auto* window = new ui::MainWindow(*windowSystem);
    if (!window->create()) {
        return 0;
    }
    window->show();
    if (restore) {
        window->startAfterRestart();
    }
    std::thread([windowSystem, window] {
        std::string line;
        while (std::getline(std::cin, line)) {
            windowSystem->postToWindowThread([windowSystem, window, line] {
                int handle = -1;
                int consumed = 0;
                int count = 0;
                if (line == "status") {
                    window->refreshStatusLine(core::isRunning());
                    std::string shown = "status:" +
                                        platform::cp1252ToUtf8(windowSystem->controlText(
                                            window->controls().statusLine)) +
                                        "\n";
                    std::fwrite(shown.data(), 1, shown.size(), stdout);
                    std::fflush(stdout);
                } else if (std::sscanf(line.c_str(), "fault %d", &count) == 1) {
                    faultTogether(count);
                } else if (line == "throw") {
                    std::thread([] { throw std::runtime_error("nobody catches this"); }).detach();
                } else if (std::sscanf(line.c_str(), "click %d", &handle) == 1) {
                    windowSystem->simulateClick(handle);
                } else if (std::sscanf(line.c_str(), "type %d %n", &handle, &consumed) == 1) {
                    windowSystem->simulateTyping(handle,
                                                 line.substr(static_cast<std::size_t>(consumed)));
                }
            });
        }
    }).detach();
    int exitCode = windowSystem->runMessageLoop();
    platform::drainEcho(std::chrono::milliseconds(200));
    // Not fflush(nullptr): that waits for standard input's lock, which the reading thread holds
    // while it waits for a line, so the driver would never end on a quit.
    std::fflush(stdout);
    platform::endProcessNow(exitCode);
}
