// The inside of the Win32 backend, shared by its files (one job each): the backend's class and
// the text conversions every control goes through. Nothing outside src/platform/win32 includes
// it; callers use win32_window_system.h.
//
// Files: win32_window_system.cpp (the window class, the main window's creation, its window
// procedure, showing and minimising, the message loop), win32_controls.cpp (the controls, their
// font, texts, states and geometry, and the list boxes), win32_dialogs.cpp (message boxes and the
// folder browser), win32_option_dialogs.cpp (the options dialog and the QR code's),
// win32_menus.cpp (menus and the clipboard), win32_post_queue.cpp (calls handed over from other
// threads), win32_tray_icon.cpp (the notification-area icon and its menu).
//
// Threads: as win32_window_system.h says; only the post queue's members are touched by other
// threads, under m_postMutex.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wide_text_win32.h"
#include "platform/window/window_system.h"

namespace tolvex::platform::win32backend {

// The message through which the notification area reports mouse events on the icon.
constexpr UINT kTrayCallbackMessage = 6449;
// Private messages of the main window: run the calls handed over, and arm the timer of the calls
// handed over for soon.
constexpr UINT kRunPostedCallsMessage = WM_APP + 1;
constexpr UINT kArmSoonTimerMessage = WM_APP + 2;
constexpr UINT_PTR kSoonTimer = 1;
constexpr UINT kSoonMilliseconds = 20;
// The window property of a fitted label or check box that names the height of its caption's
// font in pixels at 96 dpi (11, or the smaller one fitCaption gave it), for whoever reads the
// window from outside (a font handle means nothing to another process).
constexpr const wchar_t* kCaptionFontHeightProperty = L"tolvexCaptionFontHeight";

// What a user typed into a field, as the system's Windows-1252 text (a character with no
// Windows-1252 form becomes "?", never a look-alike). Texts the program sets are shown by
// platform::displayWide and given back as they were set. Pure; any thread.
std::string cp1252FromWide(std::wstring_view text);

class Win32WindowSystem final : public WindowSystem {
public:
    Win32WindowSystem();
    ~Win32WindowSystem() override;

    Win32WindowSystem(const Win32WindowSystem&) = delete;
    Win32WindowSystem& operator=(const Win32WindowSystem&) = delete;

    // win32_window_system.cpp
    bool createMainWindow(const WindowDescription& description, WindowEvents* events) override;
    void showMainWindow(bool shown) override;
    bool isMainWindowShown() override;
    void minimizeMainWindow() override;
    int runMessageLoop() override;
    void quit(int exitCode) override;

    // win32_controls.cpp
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

    // win32_dialogs.cpp
    MessageBoxAnswer messageBox(std::string_view text, std::string_view caption,
                                MessageBoxButtons buttons, MessageBoxIcon icon,
                                bool ownedByMainWindow) override;
    std::optional<std::string> browseForFolder(std::string_view title,
                                               std::string_view startFolder) override;

    // win32_option_dialogs.cpp
    std::optional<std::vector<OptionField>> runOptionsDialog(
        const OptionsDialogDescription& description) override;
    void showQrCode(std::string_view title, std::string_view text, const ModuleMatrix& modules,
                    std::string_view closeCaption) override;

    // win32_menus.cpp
    int popupMenu(const std::vector<MenuItem>& items, ControlHandle below) override;
    void copyToClipboard(std::string_view text) override;

    // win32_tray_icon.cpp
    bool hasNotificationArea() override;
    void addTrayIcon(TrayIcon icon, std::string_view tip) override;
    void removeTrayIcon() override;
    void setTrayMenu(const std::vector<MenuItem>& items) override;

    // win32_post_queue.cpp
    void postToWindowThread(std::function<void()> call) override;
    void postToWindowThreadSoon(std::function<void()> call) override;

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void reportSize(int clientWidth, int clientHeight);

    // The control's window; nullptr for a handle never given out.
    HWND controlWindow(ControlHandle control) const;
    // The list box's window; nullptr for any other control.
    HWND listWindow(ControlHandle control) const;

    // Opens the tray icon's menu at the mouse pointer and reports the entry chosen. Window
    // thread, from the icon's right click.
    void showTrayMenu();
    // Runs a menu at the point, owned by the main window: the chosen entry's id, 0 for none.
    int trackMenu(const std::vector<MenuItem>& items, POINT at, UINT alignment);
    // The main window's font, made on first use for the window's scale.
    HFONT dialogFont();
    // A length of the layout (in pixels of a 96-dpi screen, as every description gives them) in
    // pixels of the window's screen, and back.
    int scaled(int logical) const;
    int unscaled(int pixels) const;
    // Takes the scale of the window's screen (dpi): a new font, and every control moved to its
    // place at that scale. Window thread, from WM_DPICHANGED.
    void applyDpi(UINT dpi);
    // Gives every label and check box whose caption does not fit its width, in the window's
    // font, the room on its right up to the nearest control beside it (or the client area's
    // edge), and, when even that is too narrow, a smaller font of its own, so that no caption
    // is cut and no check box's square pushed out of sight: the layout's widths were drawn for
    // a narrower face than Tahoma, which the dialog font is on every Windows since XP. The
    // controls the owner places itself (the list and the status line) keep their places.
    // Window thread, once the owner has laid the window out and after each caption change.
    void fitCaptions();
    void fitCaption(std::size_t at);

    // Puts the icon in the notification area again (the shell restarted), or, when that fails,
    // shows the window minimised so that it can still be reached. Window thread.
    void restoreTrayIcon();

    // Runs every call handed over with postToWindowThreadSoon so far, then (runImmediate) every
    // call handed over with postToWindowThread. Window thread.
    void runPostedCalls(bool runImmediate);
    // Tells the window that calls are waiting, once the window exists. Under m_postMutex.
    void signalWaitingCalls();

    HINSTANCE m_instance = nullptr;
    bool m_comInitialised = false;
    HWND m_window = nullptr;
    WindowEvents* m_events = nullptr;
    HFONT m_font = nullptr;
    std::vector<HWND> m_controls;
    std::vector<ControlClass> m_controlClasses;
    // Each control's text as the program last set it (a path's UTF-8 bytes, a caption's
    // Windows-1252), handed back while the control still shows it.
    std::vector<std::string> m_controlTexts;
    // Each control's place as the owner gave it, in the layout's pixels (96 dpi).
    std::vector<RECT> m_controlPlaces;
    // Whether the owner moves the control itself (then its caption is never fitted), and the
    // smaller font a caption was given to fit (null: the window's).
    std::vector<bool> m_placedByOwner;
    std::vector<HFONT> m_captionFonts;
    // The window's screen's dots per inch: the layout is scaled from 96 to it.
    UINT m_dpi = 96;
    // The message the shell sends every top-level window when the taskbar is made again.
    UINT m_taskbarCreatedMessage = 0;
    bool m_sizeReported = false;
    bool m_everShown = false;
    bool m_quitRequested = false;

    NOTIFYICONDATAW m_tray{};
    bool m_trayShown = false;
    std::vector<MenuItem> m_trayMenu;

    std::mutex m_postMutex;
    HWND m_postWindow = nullptr;                     // guarded by m_postMutex
    std::vector<std::function<void()>> m_calls;      // guarded by m_postMutex
    std::vector<std::function<void()>> m_soonCalls;  // guarded by m_postMutex
    bool m_acceptingPosts = true;                    // guarded by m_postMutex
};

}  // namespace tolvex::platform::win32backend
