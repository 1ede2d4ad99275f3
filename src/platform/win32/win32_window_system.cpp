// The backend's entry, the window class, the main window's creation and window procedure, its
// showing and minimising, and the message loop; the other jobs live in the files
// win32_backend.h lists.
#include "platform/win32/win32_window_system.h"
#include "platform/win32/win32_backend.h"
#include "platform/win32/win32_resources.h"

#include <objbase.h>

namespace tolvex::platform {
namespace win32backend {
namespace {

constexpr const wchar_t* kClassName = L"classeF";

// The dots per inch of the window's screen (of the main screen before there is a window):
// GetDpiForWindow where the system has it (Windows 10), the screen's own otherwise.
UINT dpiOf(HWND window) {
    using DpiForWindow = UINT(WINAPI*)(HWND);
    static const auto dpiForWindow = reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (window != nullptr && dpiForWindow != nullptr) {
        if (const UINT dpi = dpiForWindow(window); dpi != 0) {
            return dpi;
        }
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen != nullptr) {
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The program's globe at the size the system shows for this metric (the title bar's small
// icon, the taskbar's and Alt+Tab's large one), from the icon's own sizes.
HICON programIcon(HINSTANCE instance, int widthMetric, int heightMetric) {
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(TOLVEX_ICON_PROGRAM),
                                         IMAGE_ICON, GetSystemMetrics(widthMetric),
                                         GetSystemMetrics(heightMetric), LR_DEFAULTCOLOR));
}

TrayMouse trayMouse(UINT mouseMessage) {
    switch (mouseMessage) {
        case WM_LBUTTONUP:
            return TrayMouse::LeftButtonUp;
        case WM_LBUTTONDOWN:
            return TrayMouse::LeftButtonDown;
        case WM_RBUTTONUP:
            return TrayMouse::RightButtonUp;
        case WM_RBUTTONDOWN:
            return TrayMouse::RightButtonDown;
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDBLCLK:
            return TrayMouse::DoubleClick;
        default:
            // Moves, the middle button and anything else: reported as a move, which shows
            // nothing.
            return TrayMouse::Move;
    }
}

}  // namespace

Win32WindowSystem::Win32WindowSystem() : m_instance(GetModuleHandleW(nullptr)) {
    // The folder picker is a shell object: it needs the window thread in a single-threaded
    // apartment, and the thread has a message loop, as such an apartment asks.
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    m_comInitialised = SUCCEEDED(initialised);
}

Win32WindowSystem::~Win32WindowSystem() {
    {
        const std::lock_guard lock(m_postMutex);
        m_acceptingPosts = false;
        m_postWindow = nullptr;
    }
    removeTrayIcon();
    // The owner is going away: it must not hear of the destruction it asked for.
    m_events = nullptr;
    for (HWND control : m_controls) {
        if (control != nullptr) {
            RemovePropW(control, kCaptionFontHeightProperty);
        }
    }
    if (m_window != nullptr) {
        DestroyWindow(m_window);
        m_window = nullptr;
    }
    if (m_font != nullptr) {
        DeleteObject(m_font);
    }
    for (HFONT font : m_captionFonts) {
        if (font != nullptr) {
            DeleteObject(font);
        }
    }
    if (m_comInitialised) {
        CoUninitialize();
    }
}

bool Win32WindowSystem::createMainWindow(const WindowDescription& description,
                                         WindowEvents* events) {
    if (m_window != nullptr || events == nullptr) {
        return false;
    }
    const std::wstring className = displayWide(description.className);
    const HICON largeIcon = programIcon(m_instance, SM_CXICON, SM_CYICON);
    const HICON smallIcon = programIcon(m_instance, SM_CXSMICON, SM_CYSMICON);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Win32WindowSystem::windowProcedure;
    windowClass.hInstance = m_instance;
    windowClass.hIcon = largeIcon;
    windowClass.hIconSm = smallIcon;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = className.empty() ? kClassName : className.c_str();
    if (RegisterClassExW(&windowClass) == 0) {
        return false;
    }
    m_events = events;
    // The shell sends it to every top-level window, the hidden one too, when Explorer comes back.
    m_taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
    // The layout's 96-dpi pixels at the main screen's scale; a window that opens on another
    // screen is told its own (WM_DPICHANGED) and follows.
    m_dpi = dpiOf(nullptr);
    const std::wstring title = displayWide(description.title);
    // WM_CREATE, inside, stores the handle and lets the owner create the controls.
    HWND window =
        CreateWindowExW(0, windowClass.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                        CW_USEDEFAULT, CW_USEDEFAULT, scaled(description.outerWidth),
                        scaled(description.outerHeight), nullptr, nullptr, m_instance, this);
    if (window == nullptr) {
        m_events = nullptr;
        m_window = nullptr;
        return false;
    }
    m_window = window;
    // The title bar's and the taskbar's globe (the class's serves the system's own lists).
    SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(largeIcon));
    SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
    if (const UINT own = dpiOf(m_window); own != m_dpi) {
        applyDpi(own);
        SetWindowPos(m_window, nullptr, 0, 0, scaled(description.outerWidth),
                     scaled(description.outerHeight), SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    }
    if (!m_sizeReported) {
        // The first size comes with the first showing otherwise; the owner lays the window out
        // before it is shown.
        RECT client{};
        GetClientRect(m_window, &client);
        reportSize(client.right - client.left, client.bottom - client.top);
    }
    const std::lock_guard lock(m_postMutex);
    m_postWindow = m_window;
    signalWaitingCalls();
    return true;
}

void Win32WindowSystem::showMainWindow(bool shown) {
    if (m_window == nullptr) {
        return;
    }
    if (!shown) {
        ShowWindow(m_window, SW_HIDE);
        return;
    }
    // The first showing follows how the process was started (its shortcut may ask for a
    // minimised or maximised window); every later one simply shows the window again.
    ShowWindow(m_window, m_everShown ? SW_SHOW : SW_SHOWDEFAULT);
    if (!m_everShown) {
        UpdateWindow(m_window);
    } else {
        // Shown again (from the tray, for a later launch): in front, restored if minimised.
        if (IsIconic(m_window) != FALSE) {
            ShowWindow(m_window, SW_RESTORE);
        }
        SetForegroundWindow(m_window);
    }
    m_everShown = true;
}

bool Win32WindowSystem::isMainWindowShown() {
    return m_window != nullptr && IsWindowVisible(m_window) != FALSE;
}

void Win32WindowSystem::minimizeMainWindow() {
    if (m_window != nullptr) {
        ShowWindow(m_window, SW_MINIMIZE);
    }
}

int Win32WindowSystem::runMessageLoop() {
    MSG message{};
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            return static_cast<int>(message.wParam);
        }
        if (got == -1) {
            return 0;
        }
        // The dialog keyboard: Tab and Shift+Tab between the tab stops in creation order, Enter
        // as command 1 (the OK identifier) and Esc as command 2 (the Cancel identifier).
        if (m_window != nullptr && IsDialogMessageW(m_window, &message) != FALSE) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Win32WindowSystem::quit(int exitCode) {
    // The quit message waits in the thread's queue: a loop not yet running ends as soon as it
    // starts.
    m_quitRequested = true;
    PostQuitMessage(exitCode);
}

void Win32WindowSystem::reportSize(int clientWidth, int clientHeight) {
    m_sizeReported = true;
    // In the layout's 96-dpi pixels, as the owner places everything.
    if (m_events != nullptr) {
        m_events->onSize(unscaled(clientWidth), unscaled(clientHeight));
    }
    fitCaptions();
}

LRESULT CALLBACK Win32WindowSystem::windowProcedure(HWND window, UINT message, WPARAM wParam,
                                                    LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32WindowSystem*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        // The few messages that come before WM_NCCREATE.
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->handleMessage(window, message, wParam, lParam);
}

LRESULT Win32WindowSystem::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == m_taskbarCreatedMessage && m_taskbarCreatedMessage != 0) {
        restoreTrayIcon();
        return 0;
    }
    switch (message) {
        case WM_DPICHANGED: {
            // Moved to a screen of another scale (or the scale changed): the controls and the
            // font follow, and the window takes the size the system suggests for it.
            applyDpi(HIWORD(wParam));
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CREATE:
            // The controls are created now, as children of this window, before CreateWindowExW
            // returns.
            m_window = window;
            if (m_events != nullptr) {
                m_events->onCreate();
            }
            return 0;
        case WM_SIZE:
            // A minimised window has no client area to lay out; its restoring reports the size
            // again.
            if (wParam != SIZE_MINIMIZED) {
                reportSize(LOWORD(lParam), HIWORD(lParam));
            }
            return 0;
        case WM_COMMAND:
            // Every command, whatever its notification: a field's change, a button's click, the
            // dialog keyboard's OK and Cancel.
            if (m_events != nullptr) {
                m_events->onCommand(LOWORD(wParam));
            }
            return 0;
        case WM_CLOSE:
            // The owner decides (the quit question); the window never closes by itself.
            if (m_events != nullptr) {
                m_events->onClose();
            }
            return 0;
        case WM_DESTROY:
            if (m_events != nullptr && !m_quitRequested) {
                m_events->onDestroy();
            }
            return 0;
        case WM_SYSCOMMAND:
            // The minimise command as a whole: the owner hides the window instead.
            if (wParam == SC_MINIMIZE) {
                if (m_events != nullptr) {
                    m_events->onMinimize();
                }
                return 0;
            }
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_ENDSESSION:
            // The session ends and the process with it: a quit without the question.
            if (wParam != FALSE && m_events != nullptr && !m_quitRequested) {
                m_events->onTerminateRequest();
            }
            return 0;
        case WM_TIMER:
            if (wParam == kSoonTimer) {
                KillTimer(window, kSoonTimer);
                runPostedCalls(false);
                return 0;
            }
            return DefWindowProcW(window, message, wParam, lParam);
        case kRunPostedCallsMessage:
            runPostedCalls(true);
            return 0;
        case kArmSoonTimerMessage:
            SetTimer(window, kSoonTimer, kSoonMilliseconds, nullptr);
            return 0;
        case kTrayCallbackMessage:
            if (m_events != nullptr) {
                m_events->onTrayMouse(trayMouse(static_cast<UINT>(LOWORD(lParam))));
            }
            if (LOWORD(lParam) == WM_RBUTTONUP) {
                showTrayMenu();
            }
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace win32backend

std::unique_ptr<WindowSystem> createWin32WindowSystem() {
    return std::make_unique<win32backend::Win32WindowSystem>();
}

bool win32DesktopAvailable() {
    USEROBJECTFLAGS flags{};
    if (GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags,
                                  nullptr) != FALSE &&
        (flags.dwFlags & WSF_VISIBLE) == 0) {
        return false;  // nobody would ever see the window or answer its message boxes
    }
    // A window station may look visible with no display behind it: only a window made tells.
    HWND trial = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (trial == nullptr) {
        return false;
    }
    DestroyWindow(trial);
    return true;
}

}  // namespace tolvex::platform
