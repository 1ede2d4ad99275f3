// The notification-area icon: one record for the whole process, filled when the icon is added
// or changed and given again, unchanged, when it is removed; its mouse events come back to the
// window as the tray callback message, and a right click opens its menu (win32_menus.cpp).
#include "platform/win32/win32_backend.h"
#include "platform/win32/win32_resources.h"

#include <algorithm>
#include <iterator>

namespace tolvex::platform::win32backend {

bool Win32WindowSystem::hasNotificationArea() {
    // The taskbar holds the notification area; a desktop without one (another shell, or none)
    // gets the ordinary minimise instead.
    return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}

void Win32WindowSystem::addTrayIcon(TrayIcon icon, std::string_view tip) {
    if (m_window == nullptr) {
        return;
    }
    m_tray = NOTIFYICONDATAW{};
    // The second form of the record, whose tip holds 128 characters: the address and the
    // clients need more than the first form's 64.
    m_tray.cbSize = NOTIFYICONDATAW_V2_SIZE;
    m_tray.hWnd = m_window;
    m_tray.uID = 0;
    m_tray.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_tray.uCallbackMessage = kTrayCallbackMessage;
    const int resource = icon == TrayIcon::Running ? TOLVEX_ICON_RUNNING : TOLVEX_ICON_STOPPED;
    m_tray.hIcon = LoadIconW(m_instance, MAKEINTRESOURCEW(resource));
    const std::wstring wideTip = displayWide(tip);
    const size_t tipLength = std::min(wideTip.size(), std::size(m_tray.szTip) - 1);
    std::copy_n(wideTip.begin(), tipLength, m_tray.szTip);
    m_tray.szTip[tipLength] = L'\0';
    // One that shows already changes in place.
    if (m_trayShown && Shell_NotifyIconW(NIM_MODIFY, &m_tray) != FALSE) {
        return;
    }
    m_trayShown = true;
    restoreTrayIcon();
}

void Win32WindowSystem::restoreTrayIcon() {
    if (!m_trayShown || m_window == nullptr) {
        return;
    }
    // After the shell restarted, the record is the icon's as it was; NIM_ADD makes it again. A
    // shell that kept it (the message came for another reason) takes it as a change.
    if (Shell_NotifyIconW(NIM_ADD, &m_tray) != FALSE ||
        Shell_NotifyIconW(NIM_MODIFY, &m_tray) != FALSE) {
        return;
    }
    // No icon to bring the window back with: it must never stay hidden. Minimised, its taskbar
    // button does that, and the owner's next hide tries the icon again.
    if (IsWindowVisible(m_window) == FALSE) {
        ShowWindow(m_window, SW_SHOWMINNOACTIVE);
    }
}

void Win32WindowSystem::removeTrayIcon() {
    if (!m_trayShown) {
        return;
    }
    Shell_NotifyIconW(NIM_DELETE, &m_tray);
    m_trayShown = false;
}

void Win32WindowSystem::setTrayMenu(const std::vector<MenuItem>& items) {
    m_trayMenu = items;
}

}  // namespace tolvex::platform::win32backend
