// The window system the tests drive: the program's headless backend (its controls in memory, its
// message loop, its SIGINT and SIGTERM handling, its terminal echo when asked for), with the
// test as the person in front of it. The test scripts the answers of message boxes, of the
// folder browser, of the options dialog and of menus, says whether there is a notification
// area, inspects what the window shows (the QR codes, the clipboard, the tray's menu among it),
// and acts through the simulate* calls.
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
    // The answerer's folder; cancelled without one. Records the start folder.
    std::optional<std::string> browseForFolder(std::string_view title,
                                               std::string_view startFolder) override;
    // Records the dialog; the answerer's fields, cancelled without one.
    std::optional<std::vector<platform::OptionField>> runOptionsDialog(
        const platform::OptionsDialogDescription& description) override;
    // Records what the QR code dialog showed.
    void showQrCode(std::string_view title, std::string_view text,
                    const platform::ModuleMatrix& modules, std::string_view closeCaption) override;
    // Records the menu; the answerer's choice, none without one.
    int popupMenu(const std::vector<platform::MenuItem>& items,
                  platform::ControlHandle below) override;
    void copyToClipboard(std::string_view text) override;
    bool hasNotificationArea() override;
    void addTrayIcon(platform::TrayIcon icon, std::string_view tip) override;
    void removeTrayIcon() override;
    void setTrayMenu(const std::vector<platform::MenuItem>& items) override;

    // Seams.
    void setMessageBoxAnswerer(
        std::function<platform::MessageBoxAnswer(const MessageBoxRequest&)> answerer);
    void setFolderBrowserAnswerer(std::function<std::optional<std::string>()> answerer);
    void setOptionsDialogAnswerer(std::function<std::optional<std::vector<platform::OptionField>>(
                                      const platform::OptionsDialogDescription&)>
                                      answerer);
    void setPopupMenuAnswerer(std::function<int(const std::vector<platform::MenuItem>&)> answerer);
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
    const std::vector<platform::MenuItem>& trayMenu() const { return m_trayMenu; }
    const std::string& lastFolderBrowserStart() const { return m_folderBrowserStart; }
    const std::vector<platform::OptionsDialogDescription>& optionsDialogsShown() const {
        return m_optionsDialogs;
    }
    // The QR codes shown, each with its text.
    struct ShownQrCode {
        std::string title;
        std::string text;
        platform::ModuleMatrix modules;
    };
    const std::vector<ShownQrCode>& qrCodesShown() const { return m_qrCodes; }
    const std::vector<std::vector<platform::MenuItem>>& popupMenusShown() const {
        return m_popupMenus;
    }
    // What the clipboard holds; nullopt before the first copy.
    const std::optional<std::string>& clipboard() const { return m_clipboard; }

    // The user's actions, delivered as the window system would.
    void simulateClick(platform::ControlHandle control);  // a button's command, a check box toggled
    // A field's new text; a digit-only field refuses text with anything but digits.
    void simulateTyping(platform::ControlHandle control, std::string_view text);
    void simulateResize(int clientWidth, int clientHeight);
    void simulateClose();
    void simulateMinimize();
    void simulateTrayMouse(platform::TrayMouse event);
    // Chooses the tray menu's entry with this command id, as a right click and a choice would;
    // false (nothing reported) when the menu has no such enabled entry.
    bool simulateTrayMenuChoice(int commandId);
    void simulateKey(int commandId);  // Enter (1) or Esc (2)

private:
    std::vector<MessageBoxRequest> m_messageBoxes;
    std::function<platform::MessageBoxAnswer(const MessageBoxRequest&)> m_messageBoxAnswerer;
    std::function<std::optional<std::string>()> m_folderBrowserAnswerer;
    std::string m_folderBrowserStart;
    std::function<std::optional<std::vector<platform::OptionField>>(
        const platform::OptionsDialogDescription&)>
        m_optionsDialogAnswerer;
    std::vector<platform::OptionsDialogDescription> m_optionsDialogs;
    std::vector<ShownQrCode> m_qrCodes;
    std::function<int(const std::vector<platform::MenuItem>&)> m_popupMenuAnswerer;
    std::vector<std::vector<platform::MenuItem>> m_popupMenus;
    std::optional<std::string> m_clipboard;
    bool m_hasNotificationArea = false;
    std::optional<platform::TrayIcon> m_trayIcon;
    std::string m_trayTip;
    std::vector<platform::MenuItem> m_trayMenu;
};

}  // namespace tolvex::testing
