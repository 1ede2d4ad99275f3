// Menus (under a control, and the tray icon's at the pointer) run with TrackPopupMenu, which
// hands back the entry chosen; and the clipboard.
#include "platform/win32/win32_backend.h"

#include <cstring>

namespace tolvex::platform::win32backend {

int Win32WindowSystem::trackMenu(const std::vector<MenuItem>& items, POINT at, UINT alignment) {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) {
        return 0;
    }
    for (const MenuItem& item : items) {
        if (item.commandId == 0) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const std::wstring caption = displayWide(item.caption);
        AppendMenuW(menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED),
                    static_cast<UINT_PTR>(item.commandId), caption.c_str());
    }
    const BOOL chosen = TrackPopupMenu(menu, alignment | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y,
                                       0, m_window, nullptr);
    DestroyMenu(menu);
    return static_cast<int>(chosen);
}

int Win32WindowSystem::popupMenu(const std::vector<MenuItem>& items, ControlHandle below) {
    POINT at{};
    if (HWND control = controlWindow(below)) {
        RECT place{};
        GetWindowRect(control, &place);
        at = {place.left, place.bottom};
    } else {
        GetCursorPos(&at);
    }
    return trackMenu(items, at, TPM_LEFTALIGN | TPM_TOPALIGN);
}

void Win32WindowSystem::showTrayMenu() {
    if (m_trayMenu.empty() || m_window == nullptr) {
        return;
    }
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if its owner is the foreground
    // window, hidden as it is; and the message after it lets the menu's loop end at once.
    SetForegroundWindow(m_window);
    const int chosen = trackMenu(m_trayMenu, at, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN);
    PostMessageW(m_window, WM_NULL, 0, 0);
    if (chosen != 0 && m_events != nullptr) {
        m_events->onCommand(chosen);
    }
}

void Win32WindowSystem::copyToClipboard(std::string_view text) {
    if (OpenClipboard(m_window) == FALSE) {
        return;  // another program holds it: nothing is copied
    }
    EmptyClipboard();
    const std::wstring wide = displayWide(text);
    const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    // The clipboard takes the memory over once given it.
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* place = GlobalLock(memory)) {
            std::memcpy(place, wide.c_str(), bytes);
            GlobalUnlock(memory);
            if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
                GlobalFree(memory);
            }
        } else {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
}

}  // namespace tolvex::platform::win32backend
