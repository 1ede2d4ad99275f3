// The process's real server on a free loopback port, started and stopped as the window does it,
// serving a fresh folder from a fresh working directory, with a raw TCP client and a recorder of
// the event log's lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "control/server.h"
#include "core/event_log.h"
#include "core/server_settings.h"
#include "support/eventually.h"
#include "support/line_recorder.h"
#include "support/loopback.h"
#include "support/shared_state.h"
#include "support/test_client.h"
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

    // Start as the window does it: the running flag first, then the server.
    void startServer() {
        core::serverState().running = 1;
        control::processServer().start(core::serverSettings());
        ASSERT_TRUE(eventually([] { return control::processServer().port() != 0; }))
            << "the listener did not open";
        m_port = control::processServer().port();
    }

    // Stop as the window does it: the poller of idle connections has ended its connections
    // (and logged their lines) when it returns.
    void stopServer() {
        core::serverState().running = 0;
        control::processServer().releaseListener();
        control::processServer().waitForAcceptLoop();
        EXPECT_TRUE(eventually([] {
            return control::processServer().workersFinished() &&
                   control::processServer().pollersFinished();
        }));
    }

    // A path of the served folder by the bytes the server names it with: the system's own on
    // POSIX, UTF-8 on Windows (whose narrow paths would be the code page's).
    std::filesystem::path servedPath(const std::string& relative) const {
#ifdef _WIN32
        return std::filesystem::path(std::u8string(m_root.begin(), m_root.end())) /
               std::filesystem::path(std::u8string(relative.begin(), relative.end()));
#else
        return std::filesystem::path(m_root) / relative;
#endif
    }

    void writeFile(const std::string& relative, std::string_view content) {
        std::filesystem::path path = servedPath(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
    }

    void makeFolder(const std::string& relative) {
        std::filesystem::create_directories(servedPath(relative));
    }

    // One whole exchange on a connection of its own: sends the request and returns the answer,
    // read to its end as a client on a persistent connection tells it (or to the close).
    std::string exchange(std::string_view request, Loopback loopback = Loopback::Ipv4) {
        Client client(m_port, loopback);
        EXPECT_TRUE(client.connected());
        client.send(request);
        return client.readAnswer(request.starts_with("HEAD "));
    }

    // curl on a path of the server: the status as its --write-out prints it ("200"), the body
    // in "body.out" of the working directory.
    std::string curl(const std::string& options, const std::string& path) {
        std::string command = "curl -s -g --max-time 20 -o body.out -w '%{http_code}' " + options +
                              " 'http://127.0.0.1:" + std::to_string(m_port) + path + "'";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                output += buffer;
            }
            ::pclose(pipe);
        }
        return output;
    }
    std::string received() {
        return readFile("body.out");
    }

    WorkingFolder m_folder;  // the working directory for the test's length
    LineRecorder m_log;
    std::filesystem::path m_workDir;
    std::string m_root;
    int m_port = 0;
};

}  // namespace tolvex::testing
