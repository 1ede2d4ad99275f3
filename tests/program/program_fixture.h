// The program as a process in the test's own working folder: a served folder "www" with an
// index page, a config.ini that serves it on a free port, and helpers to start the program (or
// the window driver), to see whether it serves, and to read its log and standard output. Every
// copy the program restarts is adopted by the test and killed at the end.
//
// The including target defines TOLVEX_PROGRAM and TOLVEX_WINDOW_DRIVER (the executables' paths).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program/child_process.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/working_folder.h"

namespace tolvex::testing {

inline constexpr const char* kCrashLine =
    "An error occurred, the software will try to restore itself. I hope it will work!";
inline constexpr const char* kRestartLine = "Server was started successful!";

inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// True while the process has a handler of its own for the signal.
inline bool catchesSignal(pid_t pid, int signalNumber) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigCgt:")) {
            unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signalNumber - 1)) & 1;
        }
    }
    return false;
}

// True once the process catches SIGTERM, that is once its window's message loop can take it.
inline bool catchesTerminate(pid_t pid) {
    return catchesSignal(pid, SIGTERM);
}

class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override {
        adoptOrphans();
        port = freePort();
        std::filesystem::create_directory("www");
        writeFile("www/index.html", "<html>hello</html>");
        www = (folder.path() / "www").string();
        config = configFor(www, port, "5", "1");
        writeFile("config.ini", config);
    }
    void TearDown() override {
        for (pid_t adopted : otherChildren(-1)) {
            killAndReap(adopted);
        }
    }

    // Standard error goes to stderr.txt when asked (standardError()), else it stays the test's.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments,
                                        const char* program = TOLVEX_PROGRAM,
                                        ChildInput input = ChildInput::Null,
                                        const std::vector<std::string>& environment = {},
                                        bool captureStandardError = false) {
        arguments.insert(arguments.begin(), program);
        std::optional<std::filesystem::path> errors;
        if (captureStandardError) {
            errors = folder.path() / "stderr.txt";
        }
        return std::make_unique<ChildProcess>(
            arguments, folder.path(), folder.path() / "stdout.txt", input, environment, errors);
    }

    bool serves() const {
        return exchange(port, "GET /index.html HTTP/1.0\r\n\r\n").find("hello") !=
               std::string::npos;
    }

    bool waitUntilServing(std::chrono::milliseconds limit) const {
        return eventually([this] { return serves(); }, limit);
    }

    // True once the log holds the text at least count times. The window thread logs the start's
    // success line once Start has returned, and the accept loop may serve before that, so
    // serving does not prove it.
    bool waitForLog(const std::string& part, std::size_t count,
                    std::chrono::milliseconds limit) const {
        return eventually([&] { return occurrences(log(), part) >= count; }, limit);
    }

    std::string standardOutput() const { return readFile(folder.path() / "stdout.txt"); }
    std::string standardError() const { return readFile(folder.path() / "stderr.txt"); }
    std::string log() const { return readFile(folder.path() / "pelmora.log"); }

    WorkingFolder folder;
    int port = 0;
    std::string www;
    std::string config;
};

}  // namespace tolvex::testing
