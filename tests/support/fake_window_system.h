// The window system the tests drive: the program's headless backend (its controls in memory, its
// message loop, its SIGINT and SIGTERM handling, its terminal echo when asked for), with the
// test as the person in front of it. The test scripts the answers of message boxes and of the
// folder browser, says whether there is a notification area, inspects what the window shows, and
// acts through the simulate* calls.
//
// Threads: every call is made on the window thread (the thread that runs runMessageLoop); from
// another thread, wrap it in postToWindowThread. The seams may also be set before the window is
// created.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/headless_window_system.h"

namespace tolvex::testing {

// A message box as the window asked for it.
struct MessageBoxRequest {
    std::string text;
    std::string caption;
    platform::MessageBoxButtons buttons = platform::MessageBoxButtons::Ok;
    platform::MessageBoxIcon icon = platform::MessageBoxIcon::None;
    bool ownedByMainWindow = true;
};

class FakeWindowSystem : public platform::HeadlessWindowSystem {
public:
    // echoListLines false keeps list lines off standard output (tests that log a lot).
    explicit FakeWindowSystem(bool echoListLines = true);

    // Records every box; answered by the answerer when one is set, by the headless backend
    // otherwise (the language question on a terminal, Cancel or No for the rest).
    platform::MessageBoxAnswer messageBox(std::string_view text, std::string_view caption,
                                          platform::MessageBoxButtons buttons,
                                          platform::MessageBoxIcon icon,
                                          bool ownedByMainWindow) override;
    // The answerer's folder; cancelled without one.
    std::optional<std::string> browseForFolder(std::string_view title) override;
    bool hasNotificationArea() override;
    void addTrayIcon(platform::TrayIcon icon, std::string_view tip) override;
    void removeTrayIcon() override;

    // Seams.
    void setMessageBoxAnswerer(
        std::function<platform::MessageBoxAnswer(const MessageBoxRequest&)> answerer);
    void setFolderBrowserAnswerer(std::function<std::optional<std::string>()> answerer);
    void setHasNotificationArea(bool present);

    // What the window shows.
    const std::vector<MessageBoxRequest>& messageBoxesShown() const { return m_messageBoxes; }
    // The lines of a list box; throws std::out_of_range for a handle that is none.
    std::vector<std::string> listLines(platform::ControlHandle list) const;
    // The selected line's index, -1 for none.
    int selectedListLine(platform::ControlHandle list) const;
    // With the latest geometry; throws std::out_of_range for a handle that is none.
    const platform::ControlDescription& controlDescription(platform::ControlHandle control) const;
    using HeadlessWindowSystem::controlCount;
    using HeadlessWindowSystem::isMinimized;
    using HeadlessWindowSystem::windowDescription;
    std::optional<platform::TrayIcon> trayIcon() const { return m_trayIcon; }
    const std::string& trayTip() const { return m_trayTip; }

    // The user's actions, delivered as the window system would.
    void simulateClick(platform::ControlHandle control);  // a button's command, a check box toggled
    // A field's new text; a digit-only field refuses text with anything but digits.
    void simulateTyping(platform::ControlHandle control, std::string_view text);
    void simulateResize(int clientWidth, int clientHeight);
    void simulateClose();
    void simulateMinimize();
    void simulateTrayMouse(platform::TrayMouse event);
    void simulateKey(int commandId);  // Enter (1) or Esc (2)

private:
    std::vector<MessageBoxRequest> m_messageBoxes;
    std::function<platform::MessageBoxAnswer(const MessageBoxRequest&)> m_messageBoxAnswerer;
    std::function<std::optional<std::string>()> m_folderBrowserAnswerer;
    bool m_hasNotificationArea = false;
    std::optional<platform::TrayIcon> m_trayIcon;
    std::string m_trayTip;
};

}  // namespace tolvex::testing
