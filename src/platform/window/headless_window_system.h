// The headless backend of the window-system layer: the window and its controls live in memory,
// with no display. Used by the program when no display is at hand; the tests build their fake
// window system on it (tests/support/fake_window_system.h).
//
// The terminal stands in for the screen: every line added to a list box is also echoed to
// standard output (as UTF-8 by the rule the window's lists follow, platform::displayUtf8, through
// the echo of platform/standard_output.h, so a terminal that does not keep up never holds up the
// window thread), and the language question, the one message box asked while the window is
// being created, is asked on the terminal when standard input is one (answered No otherwise).
// Every other message box is answered Cancel or No, the folder browser, the options dialog and
// every menu are cancelled, the QR code and the clipboard go nowhere, and there is no
// notification area. SIGINT and SIGTERM, while the message loop runs, reach the window as
// WindowEvents::onTerminateRequest on the window thread.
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
    std::optional<std::string> browseForFolder(std::string_view title,
                                               std::string_view startFolder) override;
    std::optional<std::vector<OptionField>> runOptionsDialog(
        const OptionsDialogDescription& description) override;
    void showQrCode(std::string_view title, std::string_view text, const ModuleMatrix& modules,
                    std::string_view closeCaption) override;
    int popupMenu(const std::vector<MenuItem>& items, ControlHandle below) override;
    void copyToClipboard(std::string_view text) override;

    bool hasNotificationArea() override;
    void addTrayIcon(TrayIcon icon, std::string_view tip) override;
    void removeTrayIcon() override;
    void setTrayMenu(const std::vector<MenuItem>& items) override;

    void postToWindowThread(std::function<void()> call) override;
    void postToWindowThreadSoon(std::function<void()> call) override;
    int runMessageLoop() override;
    void quit(int exitCode) override;

protected:
    struct Control {
        ControlDescription description;
        std::string text;
        bool enabled = true;
        bool checked = false;
        std::deque<std::string> lines;  // the oldest leave in batches from the front
        int selected = -1;
    };

    // The control behind a handle; nullptr for a handle never given out. Window thread.
    Control* find(ControlHandle control);
    const Control* find(ControlHandle control) const;
    int controlCount() const { return static_cast<int>(m_controls.size()); }
    // The owner's events; nullptr until createMainWindow.
    WindowEvents* events() const { return m_events; }
    const WindowDescription& windowDescription() const { return m_windowDescription; }
    bool isMinimized() const { return m_minimized; }

private:
    MessageBoxAnswer askOnTerminal(std::string_view text);

    bool m_echoListLines;
    WindowEvents* m_events = nullptr;
    WindowDescription m_windowDescription;
    bool m_shown = false;
    bool m_minimized = false;
    std::vector<Control> m_controls;

    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<std::function<void()>> m_queue;  // guarded by m_queueLock
    bool m_quitRequested = false;               // window thread only
    int m_exitCode = 0;
};

}  // namespace tolvex::platform
