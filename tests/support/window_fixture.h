// A test's own working folder (also its home folder, without a public folder unless the test
// makes one) and a real MainWindow on the headless backend, with the shared settings and state
// reset, for tests that drive the window and server control in-process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/server.h"
#include "core/event_log.h"
#include "core/server_settings.h"
#include "platform/file_error.h"
#include "support/fake_window_system.h"
#include "support/first_start.h"
#include "support/shared_state.h"
#include "support/working_folder.h"
#include "ui/main_window.h"

namespace tolvex::testing {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSharedState();
        core::EventLog::openFile("pelmora.log");
    }
    void TearDown() override {
        // The accept loop ends on its own after Stop; it refreshes the window's status line
        // until then, so the window must outlive it.
        if (!core::isRunning()) {
            control::processServer().waitForAcceptLoop();
        }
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
        windowSystem = std::make_unique<FakeWindowSystem>(false);
        windowSystem->setMessageBoxAnswerer([this, french](const MessageBoxRequest& box) {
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

    const ui::WindowControls& controls() const { return window->controls(); }
    std::vector<std::string> listLines() const {
        return windowSystem->listLines(controls().eventList);
    }
    // The list lines added since the mark.
    std::vector<std::string> linesSince(std::size_t mark) const {
        const std::vector<std::string>& all = listLines();
        return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
    }

    WorkingFolder folder;
    OwnHome home{folder.path()};
    std::unique_ptr<FakeWindowSystem> windowSystem;
    std::unique_ptr<ui::MainWindow> window;
    platform::MessageBoxAnswer nextAnswer = platform::MessageBoxAnswer::Cancel;
};

}  // namespace tolvex::testing
