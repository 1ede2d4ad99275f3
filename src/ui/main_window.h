// The program's single window: its controls (the first sixteen and the four beside them),
// captions in two languages, commands, layout, message boxes, the tray icon with its tip and
// menu, the status line, the read-me, the address for clients with its QR code, and the options
// dialog, written once against the window-system layer. The backend only draws and reports
// events. Its members live in main_window.cpp, window_tray.cpp (the tray and coming forward),
// window_address.cpp (the address for clients) and options_dialog.cpp (the options dialog).
//
// Every member runs on the window thread (the thread that constructs the window and runs the
// message loop), except refreshStatusLine, which the window's status-line timer calls too (a
// thread of its own, a few times a second while the count of clients or the running flag has
// changed). No serving thread calls into the window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "control/server_control.h"
#include "control/settings_file.h"
#include "control/settings_table.h"
#include "platform/window/window_system.h"
#include "ui/event_list_box.h"
#include "ui/window_controls.h"

namespace tolvex::ui {

class MainWindow : public platform::WindowEvents {
public:
    // One per process; the window system must outlive it.
    explicit MainWindow(platform::WindowSystem& windowSystem);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window (the creation step runs inside: controls, defaults, settings load
    // with its language question, check boxes, English captions), subscribes the list box to
    // the event log and registers the status-line refresh with the accept loop. False when the
    // window system could not create the window.
    bool create();
    // Shows the window (it starts hidden).
    void show();
    // The -restore start-up: when config.ini lacked one of the five field keys, logs a refusal
    // naming each and does not start (the window's default fields must not serve in its place);
    // otherwise starts the server as the Start button would and logs the restart line when it
    // started. Returns what came of it.
    control::StartOutcome startAfterRestart();
    // The command line's start: puts the port and the folder given (either may be missing) in
    // their controls, as the user's typing and the folder browser would, keeps them for a
    // crash, then starts the server as the Start button would. Nothing goes to config.ini here:
    // it gets them when the window saves its settings (Stop, a confirmed quit). Returns what
    // came of it. Server stopped.
    control::StartOutcome startWith(const std::optional<std::string>& port,
                                    const std::optional<std::string>& folder);

    const WindowControls& controls() const { return m_controls; }

    // Start: validates the fields, logs what the validation says and, when it accepts, starts
    // the server; once its port is open, locks the settings controls and turns the second
    // button into Stop. A port that cannot be had leaves the window stopped, for the user to
    // pick another. Returns what came of it. Server stopped.
    control::StartOutcome startServer();
    // Stop: saves the fields, waits for the clients as control::stopServer does (which may end
    // the process), then unlocks the settings controls and disables the second button. Server
    // running.
    void stopServer();
    // The window's settings texts, whole, by setting: each control's text or box, the kept
    // texts of the settings the options dialog shows, the language of the settings. The folder
    // is the root folder in force, whole; the folder button's caption only while no root folder
    // is set and the caption names a folder (the default caption of a first start on Windows).
    control::SettingTexts settingsFields() const;

    // Sets the English captions of six of the first sixteen controls and of the new ones beside
    // them, unless French is chosen.
    void applyEnglishCaptions();
    // Sets every caption that depends on the language to the language of the moment (the second
    // button's as its role is now, the address button's while serving), the tray icon's menu and
    // tip, and refreshes the status line.
    void applyCaptions();
    // Rewrites the status line with the memory load and, when running, the client count against
    // the limit, then reports the calling thread's last file error to the event log. Any thread:
    // from another thread the new text is posted to the window thread.
    void refreshStatusLine(bool running);
    // Hides the window and shows the tray icon of the current state, its tip naming the address
    // and the clients while serving; where the desktop has no notification area, minimises the
    // window instead.
    void hideToTray();
    // Shows the window again and removes the tray icon (the icon's left click, its menu's Show).
    void showFromTray();
    // A later launch of the program in this working folder asks for the window: it comes
    // forward, out of the tray when it was hidden there.
    void bringForward();
    // The options dialog with every setting of the settings table that lives there; once it is
    // accepted, keeps their texts, stores the flags among them at once (the language changes the
    // captions there and then) and saves config.ini. Only while the server is stopped, as every
    // setting changes: otherwise it does nothing.
    void openOptionsDialog();
    // Writes the read-me text of the current language to the event log, then selects the first
    // line.
    void printReadMe();

    // WindowEvents.
    void onCreate() override;
    void onSize(int clientWidth, int clientHeight) override;
    void onCommand(int commandId) override;
    void onClose() override;
    void onDestroy() override;
    void onMinimize() override;
    void onTrayMouse(platform::TrayMouse event) override;
    void onTerminateRequest() override;

private:
    void createControls();
    // Puts each setting's default text in its control (or keeps it for the options dialog); a
    // default folder (the user's public folder) is the folder served too.
    void putDefaultTexts();
    // Puts config.ini's values in the fields, the root folder and the flags; on a first start
    // (no file) asks the language question instead. Returns the keys the -restore start-up
    // needs that the file lacked.
    std::vector<std::string_view> loadSettings();
    void applyLoadedSettings(const control::SettingTexts& loaded);
    // Checks each box whose flag the settings hold set, and gives each folder's control that
    // holds no folder the caption asking for one, where its setting has one.
    void checkBoxesFromSettings();
    // For Start each folder's text is the one in force, also while none is set: no caption
    // stands in for it as it does in what is saved.
    enum class TextsFor { Saving, Start };
    control::SettingTexts settingTexts(TextsFor use) const;
    // Locks (running) or unlocks the settings controls and sets the two buttons.
    void showRunning(bool running);
    // Enables and disables the controls the layout locks while the server runs or is stopped.
    void lockControls(bool running);
    void showScriptsWarning();
    void browseForFolder();
    // Shows the newest status text and, while the icon shows, the tray tip. Window thread.
    void showStatus(const std::string& status);
    // Runs the command of an entry of the tray icon's menu; false for another command id.
    bool runTrayCommand(int commandId);
    // The tray icon's menu as the state is now, and its tip.
    void updateTrayMenu();
    std::string trayTip() const;
    // Puts the icon of the current state and the tip in place while the icon shows.
    void updateTrayIcon();
    // The address for clients: the first of the listener's while serving, or the stopped
    // caption.
    void showClientAddresses(bool running);
    void showAddress(std::string url);
    void copyAddress();
    void chooseOtherAddress();
    void showQrCode();
    // Saves the settings, closes the log and ends the message loop with exit code 1.
    void quitConfirmed();
    platform::MessageBoxAnswer ask(std::string_view text, platform::MessageBoxButtons buttons,
                                   platform::MessageBoxIcon icon);

    platform::WindowSystem& m_windowSystem;
    WindowControls m_controls;
    std::unique_ptr<EventListBox> m_eventListBox;
    std::thread::id m_windowThread;
    // The keys the -restore start-up needs that config.ini lacked when the window was created.
    std::vector<std::string_view> m_missingSettingKeys;
    // The texts of the settings the options dialog shows, which no control of the main window
    // holds: their defaults, then config.ini's. Saved, kept for a crash and validated as the
    // fields are.
    control::SettingTexts m_optionsDialogTexts;
    // The newest status text from a serving thread, not yet shown; shared with the call posted
    // to the window thread. Only the newest text matters, so one posted call serves many.
    struct PendingStatus;
    std::shared_ptr<PendingStatus> m_pendingStatus;
    // Refreshes the status line from the server's client count and running flag, whenever they
    // changed, at most four times a second, from create() until the window goes.
    class StatusLineTimer;
    std::unique_ptr<StatusLineTimer> m_statusLineTimer;
    // Whether the second button has turned into Stop (it stays so, disabled, after a Stop).
    bool m_secondButtonStops = false;
    bool m_trayIconShown = false;
    // The address for clients the address button shows, the first of the listener's unless
    // another was chosen; empty while stopped.
    std::string m_shownUrl;
};

}  // namespace tolvex::ui
