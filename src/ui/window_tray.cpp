// The main window's tray icon: hiding into it, its tip (the address and the clients while
// serving), its menu (Show, Start or Stop, Copy address, Options, Quit) and showing the window
// again; and the window coming forward for a later launch in the same folder.
#include <string>
#include <vector>

#include "control/server_control.h"
#include "core/server_settings.h"
#include "core/texts.h"
#include "ui/main_window.h"
#include "ui/window_layout.h"

namespace tolvex::ui {

namespace {

using core::TextId;

// The tray menu's command ids, apart from the controls' own.
constexpr int kTrayShowCommand = 101;
constexpr int kTrayStartStopCommand = 102;
constexpr int kTrayCopyAddressCommand = 103;
constexpr int kTrayOptionsCommand = 104;
constexpr int kTrayQuitCommand = 105;

}  // namespace

void MainWindow::hideToTray() {
    if (!m_windowSystem.hasNotificationArea()) {
        m_windowSystem.minimizeMainWindow();
        return;
    }
    m_windowSystem.showMainWindow(false);
    m_trayIconShown = true;
    updateTrayIcon();
}

void MainWindow::showFromTray() {
    m_windowSystem.showMainWindow(true);
    m_windowSystem.removeTrayIcon();
    m_trayIconShown = false;
}

void MainWindow::bringForward() {
    if (m_trayIconShown) {
        showFromTray();
    } else {
        m_windowSystem.showMainWindow(true);
    }
}

void MainWindow::onTrayMouse(platform::TrayMouse event) {
    // A right click opens the icon's menu, which the backend shows itself.
    if (event == platform::TrayMouse::LeftButtonUp) {
        showFromTray();
    }
}

std::string MainWindow::trayTip() const {
    if (m_shownUrl.empty()) {
        return std::string(core::text(TextId::TrayTip));
    }
    return core::formatText(core::text(TextId::TrayTipRunning),
                            {m_shownUrl, std::to_string(core::clientCount()),
                             std::to_string(core::serverSettings().maximumClients)});
}

void MainWindow::updateTrayIcon() {
    if (m_trayIconShown) {
        m_windowSystem.addTrayIcon(
            core::isRunning() ? platform::TrayIcon::Running : platform::TrayIcon::Stopped,
            trayTip());
    }
}

void MainWindow::updateTrayMenu() {
    const bool running = core::isRunning();
    auto entry = [](int commandId, TextId caption, bool enabled = true) {
        return platform::MenuItem{commandId, std::string(core::text(caption)), enabled};
    };
    m_windowSystem.setTrayMenu({
        entry(kTrayShowCommand, TextId::TrayMenuShow),
        entry(kTrayStartStopCommand, running ? TextId::CaptionStop : TextId::CaptionStart),
        entry(kTrayCopyAddressCommand, TextId::TrayMenuCopyAddress, !m_shownUrl.empty()),
        entry(kTrayOptionsCommand, TextId::CaptionOptions, !running),
        platform::MenuItem{},
        entry(kTrayQuitCommand, TextId::TrayMenuQuit),
    });
}

bool MainWindow::runTrayCommand(int commandId) {
    switch (commandId) {
        case kTrayShowCommand:
            showFromTray();
            return true;
        case kTrayStartStopCommand:
            // What the window's buttons do: Start, or the second button while running.
            onCommand(core::isRunning() ? kReadMeStopCommand : kStartCommand);
            return true;
        case kTrayCopyAddressCommand:
            copyAddress();
            return true;
        case kTrayOptionsCommand:
            openOptionsDialog();
            return true;
        case kTrayQuitCommand:
            // The window's own Close: the quit question, and No leaves the window where it is.
            onClose();
            return true;
        default:
            return false;
    }
}

}  // namespace tolvex::ui
