// Calls handed to the window thread from any thread: at once, through a private message to the
// main window, or gathered and run together on the window's timer a little later. Messages to
// the window, rather than to the thread, still arrive while a message box or the folder browser
// runs its own loop.
#include "platform/win32/win32_backend.h"

namespace tolvex::platform::win32backend {

void Win32WindowSystem::postToWindowThread(std::function<void()> call) {
    // The lock is held only while the call is queued, never while the window thread runs
    // anything, so a worker never waits for the window thread.
    const std::lock_guard lock(m_postMutex);
    if (!m_acceptingPosts || !call) {
        return;
    }
    m_calls.push_back(std::move(call));
    if (m_calls.size() == 1 && m_postWindow != nullptr) {
        // One message for all the calls queued until the window thread takes them.
        PostMessageW(m_postWindow, kRunPostedCallsMessage, 0, 0);
    }
}

void Win32WindowSystem::postToWindowThreadSoon(std::function<void()> call) {
    const std::lock_guard lock(m_postMutex);
    if (!m_acceptingPosts || !call) {
        return;
    }
    m_soonCalls.push_back(std::move(call));
    if (m_soonCalls.size() == 1 && m_postWindow != nullptr) {
        // Only the window thread may set the window's timer.
        PostMessageW(m_postWindow, kArmSoonTimerMessage, 0, 0);
    }
}

void Win32WindowSystem::signalWaitingCalls() {
    if (m_postWindow == nullptr) {
        return;
    }
    if (!m_calls.empty()) {
        PostMessageW(m_postWindow, kRunPostedCallsMessage, 0, 0);
    }
    if (!m_soonCalls.empty()) {
        PostMessageW(m_postWindow, kArmSoonTimerMessage, 0, 0);
    }
}

void Win32WindowSystem::runPostedCalls(bool runImmediate) {
    std::vector<std::function<void()>> soon;
    std::vector<std::function<void()>> immediate;
    {
        const std::lock_guard lock(m_postMutex);
        soon.swap(m_soonCalls);
        if (runImmediate) {
            immediate.swap(m_calls);
        }
    }
    // The calls handed over for soon go first: each was handed over before any call of the
    // other kind that this message carries.
    for (const std::function<void()>& call : soon) {
        call();
    }
    for (const std::function<void()>& call : immediate) {
        call();
    }
}

}  // namespace tolvex::platform::win32backend
