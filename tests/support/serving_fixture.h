// A real server thread on a free loopback port, serving a fresh folder from a fresh working
// directory, with a raw TCP client and a recorder of the event log's lines.
#pragma once

#include "support/test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control/server.h"
#include "control/server_thread.h"
#include "core/event_log.h"
#include "core/server_settings.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/shared_state.h"
#include "support/working_folder.h"

namespace tolvex::testing {

// Makes php/php-cgi in the working folder a link to the system's php-cgi, where the server looks
// for its PHP interpreter. Fails, linking nothing, when php-cgi is not installed.
inline ::testing::AssertionResult linkSystemPhpCgi() {
    if (!std::filesystem::exists("/usr/bin/php-cgi")) {
        return ::testing::AssertionFailure() << "php-cgi is not installed";
    }
    std::filesystem::create_directory("php");
    std::filesystem::create_symlink("/usr/bin/php-cgi", "php/php-cgi");
    return ::testing::AssertionSuccess();
}

class LineRecorder : public core::EventListSink {
public:
    void appendLine(const std::string& line) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(line);
    }
    void selectFirstLine() override {}
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    bool contains(const std::string& line) {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const std::string& each : m_lines) {
            if (each == line) {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

enum class Loopback { Ipv4, Ipv6 };

// A connected loopback client socket (127.0.0.1, or ::1), closed on destruction.
class Client {
public:
    explicit Client(int port, Loopback loopback = Loopback::Ipv4)
        : m_fd(loopback == Loopback::Ipv6 ? connectIpv6Loopback(port) : connectLoopback(port)) {}
    ~Client() {
        if (m_fd >= 0) {
            closeSocketOf(m_fd);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            long sent = sendOn(m_fd, bytes.data(), bytes.size());
            if (sent <= 0) {
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    void shutdownSending() { ::shutdown(m_fd, kShutWrite); }

    // Reads until the server closes (or the limit passes); everything received.
    std::string readToEnd(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string out = std::exchange(m_unread, {});
        auto until = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                m_timedOut = true;
                return out;
            }
            if (pollOne(m_fd, POLLIN, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            long count = receiveOn(m_fd, buffer, sizeof buffer);
            if (count <= 0) {
                return out;
            }
            out.append(buffer, static_cast<std::size_t>(count));
        }
    }

    // Reads one whole answer (see answerEnd) and returns it, leaving what follows it for the next
    // read; an answer without a length is read to the close.
    std::string readAnswer(bool headRequest = false,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto until = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        for (;;) {
            std::size_t end = answerEnd(m_unread, headRequest);
            if (end != std::string::npos) {
                std::string answer = m_unread.substr(0, end);
                m_unread.erase(0, end);
                return answer;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                m_timedOut = true;
                return std::exchange(m_unread, {});
            }
            if (pollOne(m_fd, POLLIN, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            long count = receiveOn(m_fd, buffer, sizeof buffer);
            if (count <= 0) {
                return std::exchange(m_unread, {});
            }
            m_unread.append(buffer, static_cast<std::size_t>(count));
        }
    }

    // Reads exactly size bytes (fewer when the server closes first or the limit passes).
    std::string readSome(std::size_t size,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string out = m_unread.substr(0, size);
        m_unread.erase(0, out.size());
        auto until = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        while (out.size() < size && std::chrono::steady_clock::now() < until) {
            if (pollOne(m_fd, POLLIN, 50) <= 0) {
                continue;
            }
            long count = receiveOn(m_fd, buffer, std::min(sizeof buffer, size - out.size()));
            if (count <= 0) {
                break;
            }
            out.append(buffer, static_cast<std::size_t>(count));
        }
        return out;
    }

    bool timedOut() const { return m_timedOut; }

    // True when the server closes the connection within the limit with nothing more sent; false
    // when it stays open and silent that long (or sends something).
    bool closedByServer(std::chrono::milliseconds limit) {
        if (!m_unread.empty()) {
            return false;
        }
        if (pollOne(m_fd, POLLIN, static_cast<int>(limit.count())) <= 0) {
            return false;
        }
        char next;
        return receiveOn(m_fd, &next, 1, MSG_PEEK) <= 0;
    }

private:
    int m_fd = -1;
    bool m_timedOut = false;
    std::string m_unread;  // received past the last answer readAnswer returned
};

class ServingTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSharedState();
        m_workDir = m_folder.path();
        std::filesystem::create_directory(m_workDir / "www");
        m_root = (m_workDir / "www").string();

        core::ServerSettings& settings = core::serverSettings();
        core::setRootFolder(m_root);
        settings.timeoutSeconds = 2;
        settings.sleepMilliseconds = 1;
        settings.maximumClients = 30;
        settings.listingForbidden = 0;

        core::EventLog::openFile("pelmora.log");
        core::EventLog::subscribe(&m_log);
        startServer();
    }

    void TearDown() override {
        stopServer();
        EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }))
            << "clients left: " << core::clientCount();
        core::EventLog::unsubscribe(&m_log);
        core::EventLog::close();
    }

    // Start as the window does it: the running flag first, then the server thread.
    void startServer() {
        core::serverState().running = 1;
        control::startServerThread();
        ASSERT_TRUE(eventually([] { return control::listenerPort() != 0; }))
            << "the listener did not open";
        m_port = control::listenerPort();
    }

    // Stop as the window does it: the poller of idle connections has ended its connections
    // (and logged their lines) when it returns.
    void stopServer() {
        core::serverState().running = 0;
        control::releaseListener();
        control::waitForServerThread();
        EXPECT_TRUE(eventually([] {
            return control::processServer().workersFinished() &&
                   control::processServer().pollersFinished();
        }));
    }

    void writeFile(const std::string& relative, std::string_view content) {
        std::filesystem::path path = std::filesystem::path(m_root) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
    }

    void makeFolder(const std::string& relative) {
        std::filesystem::create_directories(std::filesystem::path(m_root) / relative);
    }

    // One whole exchange on a connection of its own: sends the request and returns the answer,
    // read to its end as a client on a persistent connection tells it (or to the close).
    std::string exchange(std::string_view request, Loopback loopback = Loopback::Ipv4) {
        Client client(m_port, loopback);
        EXPECT_TRUE(client.connected());
        client.send(request);
        return client.readAnswer(request.starts_with("HEAD "));
    }

    WorkingFolder m_folder;  // the working directory for the test's length
    LineRecorder m_log;
    std::filesystem::path m_workDir;
    std::string m_root;
    int m_port = 0;
};

}  // namespace tolvex::testing
