// A test's own working folder and a real MainWindow on the headless backend, with the shared
// settings and state reset, for tests that drive the window and server control in-process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/server_settings.h"
#include "platform/file_error.h"
#include "platform/window/headless_window_system.h"
#include "ui/main_window.h"

namespace tolvex::testing {

inline void resetSharedState() {
    core::ServerSettings& settings = core::serverSettings();
    settings.rootFolder.clear();
    settings.port = 0;
    settings.timeoutSeconds.store(0);
    settings.sleepMilliseconds = 0;
    settings.maximumClients = 1;
    settings.listingForbidden = 0;
    settings.listingAllowed = 0;
    settings.scriptsEnabled = 0;
    settings.phpAvailable = 0;
    settings.french = 0;
    core::serverState().running.store(0);
    core::serverState().clientCount.store(0);
    platform::setLastFileError(0);
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A fresh temporary folder made the working directory for the test's length.
class WorkingFolder {
public:
    WorkingFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tolvex-test-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_path);
    }
    ~WorkingFolder() {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_previous;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSharedState();
        core::EventLog::openFile("pelmora.log");
    }
    void TearDown() override {
        window.reset();
        windowSystem.reset();
        core::EventLog::close();
        resetSharedState();
    }

    // Creates the window over this config.ini text (nullopt: no file, the language question
    // answered Yes when french). Call on the test's thread, which becomes the window thread.
    void createWindow(std::optional<std::string> configText, bool french = false) {
        if (configText) {
            writeFile("config.ini", *configText);
        }
        windowSystem = std::make_unique<platform::HeadlessWindowSystem>(false);
        windowSystem->setMessageBoxAnswerer([this, french](const platform::MessageBoxRequest& box) {
            if (!box.ownedByMainWindow) {
                return french ? platform::MessageBoxAnswer::Yes : platform::MessageBoxAnswer::No;
            }
            return nextAnswer;
        });
        window = std::make_unique<ui::MainWindow>(*windowSystem);
        ASSERT_TRUE(window->create());
        window->show();
        platform::setLastFileError(0);
    }

    const control::WindowControls& controls() const { return window->controls(); }
    const std::vector<std::string>& listLines() const {
        return windowSystem->listLines(controls().eventList);
    }
    // The list lines added since the mark.
    std::vector<std::string> linesSince(std::size_t mark) const {
        const std::vector<std::string>& all = listLines();
        return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
    }

    WorkingFolder folder;
    std::unique_ptr<platform::HeadlessWindowSystem> windowSystem;
    std::unique_ptr<ui::MainWindow> window;
    platform::MessageBoxAnswer nextAnswer = platform::MessageBoxAnswer::Cancel;
};

// The config.ini of a served folder with the given port, in the English save format.
inline std::string configFor(const std::string& root, int port, std::string_view timeout = "5",
                             std::string_view sleep = "5", std::string_view maxClients = "30",
                             std::string_view language = "EN") {
    return "timeout " + std::string(timeout) + "\nsommeil " + std::string(sleep) +
           "\ndefaud path " + root + "\nport " + std::to_string(port) + "\nmax clients " +
           std::string(maxClients) + "\nlist forbidden false\nscripts false\nlanguage " +
           std::string(language) + "\n";
}

}  // namespace tolvex::testing
