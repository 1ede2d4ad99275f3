// The headless backend of the window-system layer: the window and its controls live in memory,
// with no display. Used by the program when no display is at hand and by the tests.
//
// The terminal stands in for the screen: every line added to a list box is also echoed to
// standard output (as UTF-8, through the echo of platform/standard_output.h, so a terminal that
// does not keep up never holds up the window thread), and the language question, the one message
// box asked while the window is being created, is asked on the terminal when standard input is one
// (answered No otherwise). Every other message box is answered Cancel or No, and the folder
// browser is cancelled, unless a test scripts the answers (setMessageBoxAnswerer,
// setFolderBrowserAnswerer). SIGINT and SIGTERM, while the message loop runs, reach the window
// as WindowEvents::onTerminateRequest on the window thread.
//
// The test side (the "user" of this window) acts through the simulate* calls, which must be
// made on the window thread: from another thread, wrap them in postToWindowThread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/window_system.h"

namespace tolvex::platform {

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    MessageBoxButtons buttons = MessageBoxButtons::Ok;
    MessageBoxIcon icon = MessageBoxIcon::None;
    bool ownedByMainWindow = true;
};

class HeadlessWindowSystem : public WindowSystem {
public:
    // echoListLines false keeps list lines off standard output (tests that log a lot).
    explicit HeadlessWindowSystem(bool echoListLines = true);
    ~HeadlessWindowSystem() override;

    bool createMainWindow(const WindowDescription& description, WindowEvents* events) override;
    void showMainWindow(bool shown) override;
    bool isMainWindowShown() override;
    void minimizeMainWindow() override;

    ControlHandle createControl(const ControlDescription& description) override;
    std::string controlText(ControlHandle control) override;
    void setControlText(ControlHandle control, std::string_view text) override;
    void enableControl(ControlHandle control, bool enabled) override;
    bool isControlEnabled(ControlHandle control) override;
    bool isChecked(ControlHandle control) override;
    void setChecked(ControlHandle control, bool checked) override;
    void moveControl(ControlHandle control, int x, int y, int width, int height) override;

    int addListLine(ControlHandle list, std::string_view text) override;
    int addListLines(ControlHandle list, const std::vector<std::string>& lines) override;
    void selectListLine(ControlHandle list, int index) override;
    int listLineCount(ControlHandle list) override;
    void removeOldestListLines(ControlHandle list, int count) override;

    MessageBoxAnswer messageBox(std::string_view text, std::string_view caption,
                                MessageBoxButtons buttons, MessageBoxIcon icon,
                                bool ownedByMainWindow) override;
    std::optional<std::string> browseForFolder(std::string_view title) override;

    bool hasNotificationArea() override;
    void addTrayIcon(TrayIcon icon, std::string_view tip) override;
    void removeTrayIcon() override;

    void postToWindowThread(std::function<void()> call) override;
    void postToWindowThreadSoon(std::function<void()> call) override;
    int runMessageLoop() override;
    void quit(int exitCode) override;

    // Seams for tests. Set before the window is created or on the window thread.
    void setMessageBoxAnswerer(std::function<MessageBoxAnswer(const MessageBoxRequest&)> answerer);
    void setFolderBrowserAnswerer(std::function<std::optional<std::string>()> answerer);
    void setHasNotificationArea(bool present);

    // What the window shows, for tests. Window thread.
    const std::vector<MessageBoxRequest>& messageBoxesShown() const { return m_messageBoxes; }
    const std::vector<std::string>& listLines(ControlHandle list) const;
    int selectedListLine(ControlHandle list) const;
    // With the latest geometry.
    const ControlDescription& controlDescription(ControlHandle control) const;
    int controlCount() const { return static_cast<int>(m_controls.size()); }
    const WindowDescription& windowDescription() const { return m_windowDescription; }
    std::optional<TrayIcon> trayIcon() const { return m_trayIcon; }
    const std::string& trayTip() const { return m_trayTip; }
    bool isMinimized() const { return m_minimized; }

    // The user's actions, delivered as the window system would. Window thread.
    void simulateClick(ControlHandle control);  // a button's command, a check box toggled
    // A field's new text; a digit-only field refuses text with anything but digits.
    void simulateTyping(ControlHandle control, std::string_view text);
    void simulateResize(int clientWidth, int clientHeight);
    void simulateClose();
    void simulateMinimize();
    void simulateTrayMouse(TrayMouse event);
    void simulateKey(int commandId);  // Enter (1) or Esc (2)

private:
    struct Control {
        ControlDescription description;
        std::string text;
        bool enabled = true;
        bool checked = false;
        std::vector<std::string> lines;
        int selected = -1;
    };

    Control* find(ControlHandle control);
    const Control* find(ControlHandle control) const;
    MessageBoxAnswer askOnTerminal(std::string_view text);

    bool m_echoListLines;
    WindowEvents* m_events = nullptr;
    WindowDescription m_windowDescription;
    bool m_shown = false;
    bool m_minimized = false;
    std::vector<Control> m_controls;
    std::vector<MessageBoxRequest> m_messageBoxes;
    std::function<MessageBoxAnswer(const MessageBoxRequest&)> m_messageBoxAnswerer;
    std::function<std::optional<std::string>()> m_folderBrowserAnswerer;
    bool m_hasNotificationArea = false;
    std::optional<TrayIcon> m_trayIcon;
    std::string m_trayTip;

    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<std::function<void()>> m_queue;  // guarded by m_queueLock
    bool m_quitRequested = false;               // window thread only
    int m_exitCode = 0;
};

}  // namespace tolvex::platform
