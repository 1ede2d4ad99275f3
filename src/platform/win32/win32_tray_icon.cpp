// The notification-area icon: one record for the whole process, filled when the icon is added
// and given again, unchanged, when it is removed; its mouse events come back to the window as
// the tray callback message.
#include "platform/win32/win32_backend.h"
#include "platform/win32/win32_resources.h"

#include <algorithm>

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
    if (m_trayShown) {
        removeTrayIcon();
    }
    m_tray = NOTIFYICONDATAW{};
    // The first form of the record (a tip of 64 characters), which every shell reads.
    m_tray.cbSize = NOTIFYICONDATAW_V1_SIZE;
    m_tray.hWnd = m_window;
    m_tray.uID = 0;
    m_tray.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_tray.uCallbackMessage = kTrayCallbackMessage;
    const int resource = icon == TrayIcon::Running ? TOLVEX_ICON_RUNNING : TOLVEX_ICON_STOPPED;
    m_tray.hIcon = LoadIconW(m_instance, MAKEINTRESOURCEW(resource));
    const std::wstring wideTip = wideFromCp1252(tip);
    const size_t tipLength = std::min(wideTip.size(), static_cast<size_t>(63));
    std::copy_n(wideTip.begin(), tipLength, m_tray.szTip);
    m_tray.szTip[tipLength] = L'\0';
    // Not examined: an icon that could not be added leaves the window hidden without one.
    Shell_NotifyIconW(NIM_ADD, &m_tray);
    m_trayShown = true;
}

void Win32WindowSystem::removeTrayIcon() {
    if (!m_trayShown) {
        return;
    }
    Shell_NotifyIconW(NIM_DELETE, &m_tray);
    m_trayShown = false;
}

}  // namespace tolvex::platform::win32backend
