// The inside of the Qt backend, shared by its files (one job each): the backend's class, the
// top-level window widget, and the text conversion every widget goes through. Nothing outside
// src/platform/qt includes it; callers use qt_window_system.h.
//
// Files: qt_window_system.cpp (the public functions, the window's creation, showing and
// minimising, the message loop), qt_controls.cpp (the controls and their widgets),
// qt_list_boxes.cpp (the list boxes), qt_main_widget.cpp (the window's events: close, resize,
// minimise, Enter and Esc), qt_dialogs.cpp (message boxes and the folder chooser),
// qt_option_dialogs.cpp (the options dialog and the QR code's), qt_menus.cpp (menus under a
// control and the clipboard), qt_post_queue.cpp (calls handed over from other threads),
// qt_tray_icon.cpp (the notification-area icon, its menu and its pictures).
//
// Threads: as qt_window_system.h says; only the post queue's members are touched by other
// threads, under m_postMutex.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qt/qt_window_system.h"
#include "platform/qt/termination_signals.h"
#include "platform/window/window_system.h"

class QApplication;
class QDialog;
class QListWidget;
class QMenu;
class QSystemTrayIcon;

namespace tolvex::platform::qtbackend {

// The commands the classic window system gives a dialog's Enter and Esc keys, and the one a
// field reports when its text changes.
constexpr int kEnterCommand = 1;
constexpr int kEscapeCommand = 2;
constexpr int kFieldChangeCommand = 0;

// The system's texts are Windows-1252; a path of this file system is its own bytes, UTF-8 here.
// Bytes that are valid UTF-8 are shown as UTF-8 (plain ASCII reads the same either way, and a
// Windows-1252 text with accents is almost never valid UTF-8), everything else as Windows-1252.
// Any thread (it touches no widget).
QString displayText(std::string_view bytes);
// What a widget shows, as the system's Windows-1252 bytes (a letter outside it becomes "?").
std::string systemText(const QString& shown);

// Fills the menu with the entries: an action for each, carrying its command id, a separator
// for id 0. The menu's shared step for the tray's and the popup menus.
void fillMenu(QMenu& menu, const std::vector<MenuItem>& items);

class QtWindowSystem;

// The top-level window. It reports and decides nothing itself: a close is refused and reported,
// a minimise is reported, and Enter and Esc pressed on any of its controls become commands 1
// and 2, as the classic dialog keyboard handling makes them.
class MainWidget final : public QWidget {
public:
    explicit MainWidget(QtWindowSystem& owner) : m_owner(owner) {}

    // Reports the client area's size to the owner when it differs from the last one reported.
    void reportSizeIfChanged();
    // A minimise that the owner asked for, or has already heard of, is not reported (again);
    // showing the window starts afresh.
    void setMinimizeHandled(bool handled) { m_minimizeHandled = handled; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool handleDialogKey(QKeyEvent* event);

    QtWindowSystem& m_owner;
    QSize m_reportedSize;
    bool m_minimizeHandled = false;
};

struct Control {
    QWidget* widget = nullptr;
    ControlClass controlClass = ControlClass::Static;
    int commandId = 0;
    // The bytes last given and the text they were shown as: a caption read back unchanged
    // returns exactly the bytes it was given (a UTF-8 path stays UTF-8).
    std::string bytes;
    QString shown;
};

class QtWindowSystem final : public WindowSystem {
public:
    // Creates the QApplication; argc and argv must outlive the backend.
    QtWindowSystem(int& argc, char** argv);
    ~QtWindowSystem() override;

    QtWindowSystem(const QtWindowSystem&) = delete;
    QtWindowSystem& operator=(const QtWindowSystem&) = delete;

    // The owner's events; nullptr until createMainWindow.
    WindowEvents* events() const { return m_events; }

    // qt_window_system.cpp
    bool createMainWindow(const WindowDescription& description, WindowEvents* events) override;
    void showMainWindow(bool shown) override;
    bool isMainWindowShown() override;
    void minimizeMainWindow() override;
    int runMessageLoop() override;
    void quit(int exitCode) override;

    // qt_controls.cpp
    ControlHandle createControl(const ControlDescription& description) override;
    std::string controlText(ControlHandle handle) override;
    void setControlText(ControlHandle handle, std::string_view text) override;
    void enableControl(ControlHandle handle, bool enabled) override;
    bool isControlEnabled(ControlHandle handle) override;
    bool isChecked(ControlHandle handle) override;
    void setChecked(ControlHandle handle, bool checked) override;
    void moveControl(ControlHandle handle, int x, int y, int width, int height) override;
    // The widget of a control; nullptr for a handle never given out.
    QWidget* controlWidget(ControlHandle handle);

    // qt_list_boxes.cpp
    int addListLine(ControlHandle handle, std::string_view text) override;
    int addListLines(ControlHandle handle, const std::vector<std::string>& lines) override;
    void selectListLine(ControlHandle handle, int index) override;
    int listLineCount(ControlHandle handle) override;
    void removeOldestListLines(ControlHandle handle, int count) override;

    // qt_dialogs.cpp
    MessageBoxAnswer messageBox(std::string_view text, std::string_view caption,
                                MessageBoxButtons buttons, MessageBoxIcon icon,
                                bool ownedByMainWindow) override;
    std::optional<std::string> browseForFolder(std::string_view title,
                                               std::string_view startFolder) override;
    void setModalDialogHook(ModalDialogHook hook) { m_dialogHook = std::move(hook); }

    // qt_option_dialogs.cpp
    std::optional<std::vector<OptionField>> runOptionsDialog(
        const OptionsDialogDescription& description) override;
    void showQrCode(std::string_view title, std::string_view text, const ModuleMatrix& modules,
                    std::string_view closeCaption) override;

    // qt_menus.cpp
    int popupMenu(const std::vector<MenuItem>& items, ControlHandle below) override;
    void copyToClipboard(std::string_view text) override;
    void setPopupMenuHook(PopupMenuHook hook) { m_menuHook = std::move(hook); }

    // qt_tray_icon.cpp
    bool hasNotificationArea() override;
    void addTrayIcon(TrayIcon icon, std::string_view tip) override;
    void removeTrayIcon() override;
    void setTrayMenu(const std::vector<MenuItem>& items) override;
    QMenu* trayMenu() { return m_trayMenu.get(); }

    // qt_post_queue.cpp
    void postToWindowThread(std::function<void()> call) override;
    void postToWindowThreadSoon(std::function<void()> call) override;

    QWidget* mainWidget() { return m_window.get(); }

private:
    QWidget* makeWidget(const ControlDescription& description);
    void sendCommand(int commandId);
    Control* find(ControlHandle handle);
    QListWidget* listWidget(ControlHandle handle);
    // Hands a dialog built and about to run modally to the test hook, if any.
    void runHook(QDialog& dialog);
    void onLoopEnding();
    // Runs, on the window thread, every call handed over with postToWindowThreadSoon so far.
    void runSoonCalls();

    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<MainWidget> m_window;
    std::vector<Control> m_controls;
    QWidget* m_lastTabStop = nullptr;
    WindowEvents* m_events = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_trayMenu;
    ModalDialogHook m_dialogHook;
    PopupMenuHook m_menuHook;
    std::unique_ptr<TerminationSignalWatch> m_terminationSignals;

    static constexpr int kSoonMilliseconds = 20;
    std::mutex m_postMutex;
    std::vector<std::function<void()>> m_soonCalls;  // guarded by m_postMutex
    bool m_acceptingPosts = true;
    std::unique_ptr<QObject> m_postTarget;

    bool m_loopRunning = false;
    bool m_quitRequested = false;
    int m_quitCode = 0;
};

}  // namespace tolvex::platform::qtbackend
