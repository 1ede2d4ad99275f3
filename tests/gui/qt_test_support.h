// What the window tests share: Qt's offscreen platform, a window system of the Qt backend, a
// recorder of the window's events, and a way to answer the next modal dialog.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/qt_window_system.h"
#include "platform/window/window_system.h"
#include "support/eventually.h"

namespace tolvex::testing {

// One per test: the QApplication lives as long as the window system, and a test never needs a
// display.
inline std::unique_ptr<platform::WindowSystem> makeOffscreenQtWindowSystem() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tolvex-gui-test";
    static char* argv[] = {name, nullptr};
    return platform::createQtWindowSystem(argc, argv);
}

// Answers every modal dialog the window system shows, once it runs, with `answer`; a dialog that
// `answer` leaves open is rejected after 20 s so that a failing test still ends.
inline void answerDialogs(platform::WindowSystem& windowSystem,
                          std::function<void(QDialog&)> answer) {
    platform::setModalDialogHook(windowSystem, [answer](QDialog& dialog) {
        QTimer::singleShot(0, &dialog, [&dialog, answer] { answer(dialog); });
        QTimer::singleShot(20000, &dialog, [&dialog] { dialog.reject(); });
    });
}

// Runs the window thread's queued calls and events until `done` holds or about 10 s pass.
inline bool processEventsUntil(const std::function<bool()>& done) {
    // Lines and status texts reach the window in batches a few milliseconds apart: give them
    // time, not just a number of rounds.
    return eventually([&] {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    });
}

// Runs the window thread's queued calls and events until a call posted now has run: by then
// every report the window queued before it (a minimise, say) has reached its owner, and the
// owner's answer has been carried out.
inline bool processEventsQueuedSoFar(platform::WindowSystem& windowSystem) {
    bool reached = false;
    windowSystem.postToWindowThread([&reached] { reached = true; });
    return processEventsUntil([&reached] { return reached; });
}

// Records what the window reports, and lets a test act inside a report.
class RecordingEvents final : public platform::WindowEvents {
public:
    std::function<void()> whenCreated;
    std::function<void(int)> whenCommand;
    std::vector<int> commands;
    std::vector<std::pair<int, int>> sizes;
    std::vector<platform::TrayMouse> trayEvents;
    int closes = 0;
    int destroys = 0;
    int minimizes = 0;
    int terminateRequests = 0;

    void onCreate() override {
        if (whenCreated) {
            whenCreated();
        }
    }
    void onSize(int width, int height) override { sizes.emplace_back(width, height); }
    void onCommand(int commandId) override {
        commands.push_back(commandId);
        if (whenCommand) {
            whenCommand(commandId);
        }
    }
    void onClose() override { ++closes; }
    void onDestroy() override { ++destroys; }
    void onMinimize() override { ++minimizes; }
    void onTrayMouse(platform::TrayMouse event) override { trayEvents.push_back(event); }
    void onTerminateRequest() override { ++terminateRequests; }
};

}  // namespace tolvex::testing
