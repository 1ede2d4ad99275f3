// The claim of the working folder on Windows: a named mutex of the session, named after the
// folder's real path; the holder keeps a hidden window of its own, titled with the same name,
// on a thread of its own, and a later launch's ring is a message posted to that window. The ring
// also lets the holder take the foreground, which the system grants only to a process the user
// just started (the one that rings) or whom that process allows.
#include "platform/single_instance.h"

#include "platform/wide_text_win32.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <mutex>
#include <thread>

namespace tolvex::platform {

namespace {

constexpr const wchar_t* kRingWindowClass = L"tolvexInstance";
constexpr UINT kRingMessage = WM_APP + 1;
constexpr auto kEndingHolderPatience = std::chrono::seconds(5);
constexpr auto kRetryPause = std::chrono::milliseconds(50);

// The claim's mutex, for the crash handler; null when none.
std::atomic<HANDLE> claimedMutex{nullptr};

// The working folder's path with links and short names resolved where the system tells them.
std::wstring realWorkingFolder() {
    wchar_t path[32768];
    HANDLE folder = CreateFileW(L".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder != INVALID_HANDLE_VALUE) {
        const DWORD length = GetFinalPathNameByHandleW(folder, path, 32768, 0);
        CloseHandle(folder);
        if (length > 0 && length < 32768) {
            std::wstring resolved(path, length);
            // The \\?\ prefix of a final path is no part of the folder's name.
            if (resolved.rfind(L"\\\\?\\", 0) == 0) {
                resolved.erase(0, 4);
            }
            return resolved;
        }
    }
    const DWORD length = GetFullPathNameW(L".", 32768, path, nullptr);
    return length > 0 && length < 32768 ? std::wstring(path, length) : std::wstring(L".");
}

LRESULT CALLBACK ringWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class MutexClaim final : public InstanceClaim {
public:
    MutexClaim(HANDLE mutex, std::wstring name) : m_mutex(mutex) {
        // The process's claim, for the crash handler: its first (a test makes more than one).
        HANDLE none = nullptr;
        m_forCrash = claimedMutex.compare_exchange_strong(none, mutex);
        m_thread = std::thread([this, name = std::move(name)] { runRingWindow(name); });
        // The window exists before the claim is handed out, so a ring right after finds it.
        std::unique_lock<std::mutex> waiting(m_lock);
        m_windowReady.wait(waiting, [this] { return m_windowMade; });
    }

    ~MutexClaim() override {
        if (m_window != nullptr) {
            PostMessageW(m_window, WM_CLOSE, 0, 0);
        }
        m_thread.join();
        // Unless the crash handler has closed it already.
        HANDLE ours = m_mutex;
        if (!m_forCrash || claimedMutex.compare_exchange_strong(ours, nullptr)) {
            CloseHandle(m_mutex);
        }
    }

    void setRingHandler(std::function<void()> handler) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_handler = std::move(handler);
    }

    void ring() {
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            handler = m_handler;
        }
        if (handler) {
            handler();
        }
    }

private:
    void runRingWindow(const std::wstring& name) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &ringWindowProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kRingWindowClass;
        RegisterClassW(&windowClass);  // a second claim in one process finds it registered
        // A top-level window, never shown: FindWindow finds it, and no taskbar shows it.
        HWND window = CreateWindowExW(0, kRingWindowClass, name.c_str(), WS_POPUP, 0, 0, 0, 0,
                                      nullptr, nullptr, windowClass.hInstance, this);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_window = window;
            m_windowMade = true;
        }
        m_windowReady.notify_one();
        if (window == nullptr) {
            return;  // no desktop to make windows on: the claim holds, nobody can ring it
        }
        MSG message{};
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
    }

    HANDLE m_mutex;
    bool m_forCrash = false;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_windowReady;
    bool m_windowMade = false;        // guarded by m_lock
    HWND m_window = nullptr;          // set once, before m_windowMade
    std::function<void()> m_handler;  // guarded by m_lock
};

LRESULT CALLBACK ringWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* claim = reinterpret_cast<MutexClaim*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case kRingMessage:
            if (claim != nullptr) {
                claim->ring();
            }
            return 0;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

class NoClaim final : public InstanceClaim {
public:
    void setRingHandler(std::function<void()>) override {}
};

// Rings the holder through its window; false when it has none (yet, or any longer).
bool ringHolder(const std::wstring& name) {
    HWND holder = FindWindowW(kRingWindowClass, name.c_str());
    if (holder == nullptr) {
        return false;
    }
    DWORD holderProcess = 0;
    GetWindowThreadProcessId(holder, &holderProcess);
    AllowSetForegroundWindow(holderProcess);
    return PostMessageW(holder, kRingMessage, 0, 0) != FALSE;
}

}  // namespace

ClaimResult claimWorkingFolder() {
    ClaimResult result;
    std::wstring folder = realWorkingFolder();
    result.folder = utf8FromWide(folder).value_or(std::string());
    for (wchar_t& letter : folder) {
        letter = static_cast<wchar_t>(std::towlower(letter));
    }
    const std::wstring key =
        wideFromUtf8(workingFolderKey(utf8FromWide(folder).value_or(std::string())))
            .value_or(std::wstring());
    const std::wstring mutexName = L"Local\\tolvex-instance-" + key;
    const std::wstring windowName = L"tolvex-instance-" + key;
    const auto deadline = std::chrono::steady_clock::now() + kEndingHolderPatience;
    for (;;) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
        if (mutex == nullptr) {
            result.claim = std::make_unique<NoClaim>();
            return result;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            result.claim = std::make_unique<MutexClaim>(mutex, windowName);
            return result;
        }
        CloseHandle(mutex);
        if (ringHolder(windowName) || std::chrono::steady_clock::now() >= deadline) {
            return result;  // held elsewhere
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

void releaseInstanceClaimForCrash() {
    if (HANDLE mutex = claimedMutex.exchange(nullptr)) {
        CloseHandle(mutex);
    }
}

}  // namespace tolvex::platform
