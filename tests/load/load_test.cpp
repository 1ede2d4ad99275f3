// The program under load, driven as a process through the window driver: many concurrent
// clients against a small maximum, silent clients and clients that stop reading, and Stop while
// all of that goes on.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "load/load_support.h"
#include "program/program_fixture.h"
#include "support/eventually.h"
#include "ui/window_layout.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::ChildProcess;
using testing::ClientThreads;
using testing::FailureList;
using testing::readFile;
using testing::splitAnswer;
using testing::writeFile;

constexpr const char* kStatusSeparator = "   -   ";

// Every request line for the same file has this form in the log.
std::string requestEntry(const std::string& www, const std::string& name) {
    return "   127.0.0.1 : " + www + "/" + name + "\n";
}

class Load : public testing::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        for (int i = 0; i < kFileCount; ++i) {
            // Files of different sizes and contents, so a mixed-up answer cannot pass.
            std::string content(100 + static_cast<std::size_t>(i) * 517,
                                static_cast<char>('a' + i));
            content += "|end of file " + std::to_string(i);
            contents.push_back(content);
            writeFile("www/" + fileName(i), content);
        }
    }

    static void makeBigFile() {
        writeFile("www/big.bin", "");
        std::filesystem::resize_file("www/big.bin", kBigFileSize);  // sparse: quick to make
    }

    static std::string fileName(int i) { return "f" + std::to_string(i) + ".txt"; }

    // The window driver started with -restore on these settings, serving.
    void startDriver(const std::string& timeout, const std::string& sleep,
                     const std::string& maxClients) {
        maximumClients = maxClients;
        config = testing::configFor(www, port, timeout, sleep, maxClients);
        writeFile("config.ini", config);
        driver = start({"-restore"}, TOLVEX_WINDOW_DRIVER, testing::ChildInput::Pipe);
        ASSERT_TRUE(waitUntilServing(10s));
    }

    std::optional<std::string> statusLine() const {
        return testing::driverStatusLine(*driver, folder.path() / "stdout.txt", 10s);
    }

    // The client count that the status line shows now, when it shows the running form.
    std::optional<int> clientCountShown() const {
        std::optional<std::string> shown = statusLine();
        std::size_t at = shown ? shown->rfind(kStatusSeparator) : std::string::npos;
        if (at == std::string::npos || shown->find(" / ", at) == std::string::npos) {
            return std::nullopt;
        }
        return std::stoi(shown->substr(at + std::string_view(kStatusSeparator).size()));
    }

    // True once the status line shows no client connected (within the limit).
    bool waitForNoClient(std::chrono::milliseconds limit, std::string* lastSeen) const {
        std::string zero = std::string(kStatusSeparator) + "0 / " + maximumClients;
        return testing::eventually(
            [&] {
                std::optional<std::string> shown = statusLine();
                *lastSeen = shown.value_or("(no status line)");
                return shown && shown->ends_with(zero);
            },
            limit);
    }

    // One request for file i, sent after the pause; empty when the answer was exact, else what
    // was wrong.
    std::string fetchAndCheck(int i, std::chrono::milliseconds pause = 0ms) const {
        Answer answer = splitAnswer(
            testing::exchange(port, "GET /" + fileName(i) + " HTTP/1.0\r\n\r\n", pause));
        if (answer.statusLine != "HTTP/1.1 200 OK") {
            return fileName(i) + ": status \"" + answer.statusLine + "\"";
        }
        if (answer.body != contents[static_cast<std::size_t>(i)]) {
            return fileName(i) + ": body of " + std::to_string(answer.body.size()) + " bytes";
        }
        return {};
    }

    // A client that asks for the big file, reads about half of it and then holds the
    // connection without reading. Returns its socket (the caller closes it) and the bytes read.
    int startStalledReader(std::size_t bytesToRead, std::size_t* bytesRead) const {
        int fd = testing::connectLoopback(port);
        if (fd < 0) {
            return fd;
        }
        // A small receive buffer, fixed before any data comes, keeps the kernel from taking in
        // the rest of the file on the client's behalf once it stops reading.
        int bufferSize = 64 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
        std::string request = "GET /big.bin HTTP/1.0\r\n\r\n";
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::vector<char> buffer(65536);
        *bytesRead = 0;
        while (*bytesRead < bytesToRead) {
            ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (count <= 0) {
                break;
            }
            *bytesRead += static_cast<std::size_t>(count);
        }
        return fd;
    }

    // Reads what is left until the server's close; true when the close came (not a time-out).
    static bool drainUntilClosed(int fd, std::size_t* bytesRead) {
        std::vector<char> buffer(65536);
        for (;;) {
            ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (count == 0) {
                return true;
            }
            if (count < 0) {
                return errno == ECONNRESET;
            }
            *bytesRead += static_cast<std::size_t>(count);
        }
    }

    static constexpr int kFileCount = 16;
    static constexpr std::size_t kBigFileSize = std::size_t{64} << 20;
    std::vector<std::string> contents;
    std::unique_ptr<ChildProcess> driver;
    std::string maximumClients;
};

TEST_F(Load, TenThousandRequestsFromSixtyFourClientsAreAllAnsweredAndLogged) {
    constexpr int kRequests = 10000;
    constexpr int kClients = 64;
    startDriver("5", "0", "30");
    FailureList failures;
    std::atomic<int> answered{0};
    int mostClientsShown = 0;
    auto began = std::chrono::steady_clock::now();
    {
        ClientThreads clients;
        for (int client = 0; client < kClients; ++client) {
            clients.run([&, client] {
                for (int request = client; request < kRequests; request += kClients) {
                    // Every other request takes a moment to send once admitted, which keeps
                    // the server at its maximum.
                    bool slow = (request / kClients + client) % 2 == 0;
                    std::string wrong = fetchAndCheck(request % kFileCount, slow ? 10ms : 0ms);
                    if (wrong.empty()) {
                        ++answered;
                    } else {
                        failures.add("request " + std::to_string(request) + ": " + wrong);
                    }
                }
            });
        }
        // The status line, looked at while the clients pour in, never shows more than the
        // maximum connected.
        testing::eventually(
            [&] {
                if (std::optional<int> count = clientCountShown()) {
                    mostClientsShown = std::max(mostClientsShown, *count);
                }
                return answered.load() + static_cast<int>(failures.count()) >= kRequests;
            },
            60s);
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    std::cout << kRequests << " requests in " << took.count() << " ms, at most " << mostClientsShown
              << " clients shown at once\n";
    EXPECT_EQ(answered.load(), kRequests) << failures.describe();
    EXPECT_LE(mostClientsShown, 30);
    EXPECT_GT(mostClientsShown, 0);

    std::string lastStatus;
    EXPECT_TRUE(waitForNoClient(10s, &lastStatus)) << "the status line shows " << lastStatus;

    std::string text = log();
    for (int i = 0; i < kFileCount; ++i) {
        int expected = kRequests / kFileCount + (i < kRequests % kFileCount ? 1 : 0);
        EXPECT_EQ(testing::occurrences(text, requestEntry(www, fileName(i))),
                  static_cast<std::size_t>(expected))
            << fileName(i);
    }
    // Every admitted client has exactly one outcome line, and none gave up.
    EXPECT_EQ(testing::occurrences(text, "   New Client : 127.0.0.1\n"),
              testing::occurrences(text, "   127.0.0.1 : "));
    EXPECT_EQ(testing::occurrences(text, "TimeOut"), 0u);
    EXPECT_EQ(testing::occurrences(text, "The server is down"), 0u);
    EXPECT_TRUE(testing::logEntryTexts(text).has_value()) << "the log holds a torn entry";
}

TEST_F(Load, SilentAndStalledClientsAreGivenUpAfterTheTimeOutWhileOthersAreServed) {
    constexpr int kSilentClients = 8;
    constexpr int kStalledClients = 4;
    constexpr int kTimeoutMilliseconds = 2000;
    makeBigFile();
    startDriver("2", "1", "30");

    ClientThreads clients;
    std::vector<long long> silentHeld(kSilentClients, -1);  // ms until the server closed
    for (int i = 0; i < kSilentClients; ++i) {
        clients.run([&, i] {
            auto connected = std::chrono::steady_clock::now();
            int fd = testing::connectLoopback(port);
            if (fd < 0) {
                return;
            }
            char byte = 0;
            if (::recv(fd, &byte, 1, 0) == 0) {
                silentHeld[static_cast<std::size_t>(i)] =
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - connected)
                        .count();
            }
            ::close(fd);
        });
    }
    std::vector<int> stalled;
    std::vector<std::size_t> stalledRead(kStalledClients, 0);
    for (int i = 0; i < kStalledClients; ++i) {
        stalled.push_back(startStalledReader(kBigFileSize / 2, &stalledRead[i]));
        ASSERT_GE(stalled.back(), 0);
        EXPECT_GE(stalledRead[i], kBigFileSize / 2);
    }

    // While the slow ones wait for their time-out, everybody else is served at once.
    FailureList failures;
    int served = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMilliseconds);
    for (int request = 0; std::chrono::steady_clock::now() < until && request < 2000; ++request) {
        std::string wrong = fetchAndCheck(request % kFileCount);
        if (wrong.empty()) {
            ++served;
        } else {
            failures.add(wrong);
        }
    }
    EXPECT_EQ(failures.count(), 0u) << failures.describe();
    EXPECT_GT(served, 0);

    // The stalled readers hold no place, and their sockets stay open: only the server can end
    // them, and says so.
    std::string lastStatus;
    EXPECT_TRUE(waitForNoClient(20s, &lastStatus)) << "the status line shows " << lastStatus;
    const std::string cut = "   127.0.0.1 : Client took nothing for 2 s, answer cut\n";
    EXPECT_TRUE(testing::eventually(
        [&] {
            return testing::occurrences(log(), cut) == static_cast<std::size_t>(kStalledClients);
        },
        20s))
        << log();
    clients.join();
    for (int i = 0; i < kSilentClients; ++i) {
        // The server's wait is part of the client's, so it can only be longer; the upper bound
        // only keeps a loaded machine from failing the test.
        EXPECT_GE(silentHeld[static_cast<std::size_t>(i)], kTimeoutMilliseconds) << i;
        EXPECT_LT(silentHeld[static_cast<std::size_t>(i)], 15000) << i;
    }
    for (int i = 0; i < kStalledClients; ++i) {
        EXPECT_TRUE(drainUntilClosed(stalled[i], &stalledRead[i])) << i;
        EXPECT_LT(stalledRead[i], kBigFileSize) << "the whole file came after the time-out";
        ::close(stalled[i]);
    }
    std::string text = log();
    EXPECT_EQ(testing::occurrences(text, "   127.0.0.1 : TimeOut\n"),
              static_cast<std::size_t>(kSilentClients));
    EXPECT_EQ(testing::occurrences(text, requestEntry(www, "big.bin")),
              static_cast<std::size_t>(kStalledClients));
}

TEST_F(Load, StopUnderLoadReturnsOrEndsTheProcessWithItsMessageInTime) {
    makeBigFile();
    startDriver("5", "0", "30");

    std::atomic<bool> stopClients{false};
    std::atomic<int> answered{0};
    ClientThreads clients(&stopClients);
    for (int client = 0; client < 32; ++client) {
        clients.run([&, client] {
            auto deadline = std::chrono::steady_clock::now() + 30s;
            for (int request = client;
                 !stopClients.load() && std::chrono::steady_clock::now() < deadline; ++request) {
                if (fetchAndCheck(request % kFileCount).empty()) {
                    ++answered;
                }
            }
        });
    }
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(testing::connectLoopback(port));  // silent: waiting for a request
    }
    std::size_t read = 0;
    idle.push_back(startStalledReader(kBigFileSize / 4, &read));  // waiting to send
    testing::eventually([&] { return answered.load() >= 1000; }, 20s);
    ASSERT_GE(answered.load(), 1000);

    auto pressed = std::chrono::steady_clock::now();
    // The second button, Stop while running.
    driver->writeInput("click " +
                       std::to_string(ui::controlHandle(&ui::WindowControls::readMeStopButton)));
    std::optional<int> exitCode;
    bool stopped = false;
    testing::eventually(
        [&] {
            exitCode = driver->waitForExit(0ms);
            stopped = log().find("   Serveur stopped\n") != std::string::npos;
            return exitCode || stopped;
        },
        20s);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - pressed);
    std::cout << (stopped ? "Stop returned" : "the process ended") << " after " << took.count()
              << " ms\n";
    stopClients = true;
    clients.join();
    for (int fd : idle) {
        ::close(fd);
    }
    ASSERT_TRUE(exitCode || stopped) << "Stop neither returned nor ended the process";
    EXPECT_LE(took.count(), 3500) << (stopped ? "Stop returned" : "the process ended") << " after "
                                  << took.count() << " ms";
    std::string text = log();
    if (exitCode) {
        EXPECT_EQ(*exitCode, 0);
        std::string forcedEnd = "   Error the thread can't be stopped. Server was been stopped.\n";
        EXPECT_TRUE(text.ends_with(forcedEnd)) << text.substr(text.size() - 400);
        return;
    }
    // Stop returned: nothing listens any more, no client is left, and the program still quits.
    int late = testing::connectLoopback(port);
    EXPECT_LT(late, 0);
    if (late >= 0) {
        ::close(late);
    }
    std::optional<std::string> shown = statusLine();
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(shown->ends_with(std::string(kStatusSeparator) + "Server Stopped")) << *shown;
    driver->signal(SIGTERM);
    EXPECT_EQ(driver->waitForExit(10s), 1);
}

}  // namespace
}  // namespace tolvex
