// A look from outside at the running program's window, as another program on the same desktop
// sees it: the main window of class "classeF" and its child controls, or a message box, printed
// as one JSON object on standard output for tests/windows/window_test.py.
//
// Usage: window_probe.exe window        the main window and its controls
//        window_probe.exe box CAPTION   the message box with this caption: its text, buttons,
//                                       and whether the main window owns it
//        window_probe.exe owned         the same of the dialog that the main window owns,
//                                       whatever its caption (the folder picker)
//        window_probe.exe menu          whether a menu (class "#32768") shows
//        window_probe.exe clipboard     the text on the clipboard
//        window_probe.exe clear-clipboard  empties the clipboard
//        window_probe.exe pick PATH     types PATH into the owned folder picker's name field
//                                       and presses its Open button
//        window_probe.exe taskbar-created  sends the main window the shell's TaskbarCreated
//        window_probe.exe forget-tray-icon  removes the main window's notification-area icon
// Exits 0 when the window was found, 1 otherwise.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                        needed, nullptr, nullptr);
    return bytes;
}

std::string json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string windowText(HWND window) {
    // WM_GETTEXT crosses the process boundary for the system's own controls.
    wchar_t buffer[1024] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                        SMTO_ABORTIFHUNG, 2000, nullptr);
    return utf8(buffer);
}

std::string className(HWND window) {
    wchar_t buffer[256] = {};
    GetClassNameW(window, buffer, 256);
    return utf8(buffer);
}

std::string flag(bool value) {
    return value ? "true" : "false";
}

// The window's rectangle in its parent's client coordinates (the screen's for a top-level one).
std::string placement(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    HWND parent = GetParent(window);
    if (parent != nullptr && (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) != 0) {
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    }
    char text[96];
    std::snprintf(text, sizeof text, "[%ld, %ld, %ld, %ld]", rect.left, rect.top,
                  rect.right - rect.left, rect.bottom - rect.top);
    return text;
}

// How many columns of pixels the control's caption inks, drawn on one line in the font the
// program says it gave the caption (the dialog font, MS Shell Dlg 2, at the height its window
// property names: a font handle means nothing in another process), from its first inked
// column to its last; -1 for a control that names no such height.
int captionInk(HWND child) {
    const auto height =
        static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(child, L"tolvexCaptionFontHeight")));
    if (height <= 0) {
        return -1;
    }
    wchar_t caption[1024] = {};
    SendMessageTimeoutW(child, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(caption),
                        SMTO_ABORTIFHUNG, 2000, nullptr);
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    HFONT same = CreateFontW(-MulDiv(height, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Shell Dlg 2");
    constexpr int kWidth = 1024;
    constexpr int kHeight = 64;
    BITMAPINFO format{};
    format.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC context = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateDIBSection(context, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ formerBitmap = SelectObject(context, canvas);
    HGDIOBJ formerFont = SelectObject(context, same);
    RECT area{0, 0, kWidth, kHeight};
    FillRect(context, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(context, RGB(0, 0, 0));
    SetBkMode(context, TRANSPARENT);
    DrawTextW(context, caption, -1, &area, DT_SINGLELINE | DT_LEFT | DT_TOP);
    GdiFlush();
    int first = -1;
    int last = -1;
    const auto* pixels = static_cast<const DWORD*>(bits);
    for (int x = 0; x < kWidth; ++x) {
        for (int y = 0; y < kHeight; ++y) {
            if ((pixels[y * kWidth + x] & 0xFFFFFF) != 0xFFFFFF) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    SelectObject(context, formerFont);
    SelectObject(context, formerBitmap);
    DeleteObject(canvas);
    DeleteDC(context);
    DeleteObject(same);
    return first < 0 ? 0 : last - first + 1;
}

std::string control(HWND child) {
    const std::string kind = className(child);
    std::string out = "{\"class\": " + json(kind);
    out += ", \"id\": " + std::to_string(GetDlgCtrlID(child));
    out += ", \"style\": " + std::to_string(static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE)));
    out +=
        ", \"exstyle\": " + std::to_string(static_cast<DWORD>(GetWindowLongW(child, GWL_EXSTYLE)));
    out += ", \"rect\": " + placement(child);
    out += ", \"enabled\": " + flag(IsWindowEnabled(child) != FALSE);
    out += ", \"text\": " + json(windowText(child));
    out += ", \"textInk\": " + std::to_string(captionInk(child));
    if (CompareStringOrdinal(std::wstring(kind.begin(), kind.end()).c_str(), -1, L"ListBox", -1,
                             TRUE) == CSTR_EQUAL) {
        out += ", \"lines\": " + std::to_string(SendMessageW(child, LB_GETCOUNT, 0, 0));
        out += ", \"selected\": " + std::to_string(SendMessageW(child, LB_GETCURSEL, 0, 0));
    } else if (CompareStringOrdinal(std::wstring(kind.begin(), kind.end()).c_str(), -1, L"Button",
                                    -1, TRUE) == CSTR_EQUAL) {
        out += ", \"checked\": " + flag(SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED);
    }
    return out + "}";
}

std::string children(HWND parent) {
    // In creation order: each new child goes below its elder siblings.
    std::string out = "[";
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (out.size() > 1) {
            out += ", ";
        }
        out += control(child);
    }
    return out + "]";
}

// The place, in creation order, of the child that has the keyboard focus of the window's
// thread; -1 for none.
int focusedChild(HWND window) {
    GUITHREADINFO thread{};
    thread.cbSize = sizeof thread;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread) == FALSE) {
        return -1;
    }
    int place = 0;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT), ++place) {
        if (child == thread.hwndFocus) {
            return place;
        }
    }
    return -1;
}

int describeMainWindow() {
    HWND window = FindWindowW(L"classeF", nullptr);
    if (window == nullptr) {
        std::printf("{\"found\": false}\n");
        return 1;
    }
    RECT client{};
    GetClientRect(window, &client);
    // What the system's frame of this style takes around a client area.
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
    std::string out = "{\"found\": true";
    out += ", \"title\": " + json(windowText(window));
    out += ", \"visible\": " + flag(IsWindowVisible(window) != FALSE);
    out += ", \"style\": " + std::to_string(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)));
    out += ", \"outer\": " + placement(window);
    out += ", \"client\": [" + std::to_string(client.right) + ", " + std::to_string(client.bottom) +
           "]";
    out += ", \"frame\": [" + std::to_string(frame.right - frame.left) + ", " +
           std::to_string(frame.bottom - frame.top) + "]";
    out += ", \"focus\": " + std::to_string(focusedChild(window));
    out += ", \"controls\": " + children(window) + "}";
    std::printf("%s\n", out.c_str());
    return 0;
}

struct BoxSearch {
    std::optional<std::wstring> caption;  // none: the dialog the main window owns
    HWND mainWindow = nullptr;
    HWND found = nullptr;
};

BOOL CALLBACK findBox(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<BoxSearch*>(parameter);
    wchar_t kind[64] = {};
    GetClassNameW(window, kind, 64);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    const bool chosen = search->caption ? *search->caption == title
                                        : GetWindow(window, GW_OWNER) == search->mainWindow;
    if (IsWindowVisible(window) && std::wstring(kind) == L"#32770" && chosen) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

int describeBox(std::optional<std::wstring> caption) {
    BoxSearch search;
    search.caption = std::move(caption);
    search.mainWindow = FindWindowW(L"classeF", nullptr);
    EnumWindows(&findBox, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        std::printf("{\"found\": false}\n");
        return 1;
    }
    HWND owner = GetWindow(search.found, GW_OWNER);
    std::string out = "{\"found\": true, \"caption\": " + json(windowText(search.found));
    out += ", \"ownedByMainWindow\": " + flag(owner != nullptr && owner == search.mainWindow);
    out += ", \"controls\": " + children(search.found) + "}";
    std::printf("%s\n", out.c_str());
    return 0;
}

BOOL CALLBACK findMenu(HWND window, LPARAM found) {
    wchar_t kind[64] = {};
    GetClassNameW(window, kind, 64);
    if (IsWindowVisible(window) && std::wstring(kind) == L"#32768") {
        *reinterpret_cast<bool*>(found) = true;
        return FALSE;
    }
    return TRUE;
}

int describeMenu() {
    bool found = false;
    EnumWindows(&findMenu, reinterpret_cast<LPARAM>(&found));
    std::printf("{\"found\": %s}\n", flag(found).c_str());
    return found ? 0 : 1;
}

int describeClipboard() {
    std::string text;
    bool found = false;
    if (OpenClipboard(nullptr) != FALSE) {
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
                text = utf8(wide);
                found = true;
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
    }
    std::printf("{\"found\": %s, \"text\": %s}\n", flag(found).c_str(), json(text).c_str());
    return found ? 0 : 1;
}

int clearClipboard() {
    if (OpenClipboard(nullptr) == FALSE) {
        std::printf("{\"found\": false}\n");
        return 1;
    }
    EmptyClipboard();
    CloseClipboard();
    std::printf("{\"found\": true}\n");
    return 0;
}

// Answers the common item dialog the main window owns as a person typing a folder's path into
// its name field and pressing Open would.
int pickInOwnedDialog(const std::wstring& path) {
    BoxSearch search;
    search.mainWindow = FindWindowW(L"classeF", nullptr);
    EnumWindows(&findBox, reinterpret_cast<LPARAM>(&search));
    HWND field = search.found != nullptr ? GetDlgItem(search.found, 1152) : nullptr;
    if (field == nullptr) {
        std::printf("{\"found\": false}\n");
        return 1;
    }
    SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(search.found, IDOK)));
    std::printf("{\"found\": true}\n");
    return 0;
}

// Removes the main window's notification-area icon behind its back, as a shell that restarts
// forgets every icon.
int forgetTrayIcon() {
    NOTIFYICONDATAW icon{};
    icon.cbSize = NOTIFYICONDATAW_V2_SIZE;
    icon.hWnd = FindWindowW(L"classeF", nullptr);
    icon.uID = 0;
    const bool removed = icon.hWnd != nullptr && Shell_NotifyIconW(NIM_DELETE, &icon) != FALSE;
    std::printf("{\"found\": %s}\n", flag(removed).c_str());
    return removed ? 0 : 1;
}

// Tells the main window what the shell tells every window when the taskbar is made again.
int announceTaskbar() {
    HWND window = FindWindowW(L"classeF", nullptr);
    const bool sent =
        window != nullptr && PostMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    std::printf("{\"found\": %s}\n", flag(sent).c_str());
    return sent ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"window") {
        return describeMainWindow();
    }
    if (argc == 3 && std::wstring(argv[1]) == L"box") {
        return describeBox(std::wstring(argv[2]));
    }
    if (argc == 2 && std::wstring(argv[1]) == L"owned") {
        return describeBox(std::nullopt);
    }
    if (argc == 2 && std::wstring(argv[1]) == L"menu") {
        return describeMenu();
    }
    if (argc == 2 && std::wstring(argv[1]) == L"clipboard") {
        return describeClipboard();
    }
    if (argc == 2 && std::wstring(argv[1]) == L"clear-clipboard") {
        return clearClipboard();
    }
    if (argc == 3 && std::wstring(argv[1]) == L"pick") {
        return pickInOwnedDialog(argv[2]);
    }
    if (argc == 2 && std::wstring(argv[1]) == L"taskbar-created") {
        return announceTaskbar();
    }
    if (argc == 2 && std::wstring(argv[1]) == L"forget-tray-icon") {
        return forgetTrayIcon();
    }
    std::fprintf(stderr,
                 "usage: window_probe.exe window | box CAPTION | owned | menu | clipboard | "
                 "clear-clipboard | pick PATH | taskbar-created | forget-tray-icon\n");
    return 2;
}
