#include "platform/window/headless_window_system.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>

#include "platform/standard_output.h"
#include "platform/text_encoding.h"

#ifdef _WIN32
#include <io.h>
#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>
#define TOLVEX_ISATTY _isatty
#else
#include <unistd.h>
#define TOLVEX_ISATTY ::isatty
#endif

namespace tolvex::platform {

namespace {

// Set by SIGINT and SIGTERM; the message loop turns it into onTerminateRequest.
volatile std::sig_atomic_t terminateSignalled = 0;

extern "C" void onTerminateSignal(int) {
    terminateSignalled = 1;
}

#ifdef _WIN32
// Ctrl+C, Ctrl+Break and the console's close, logoff and shutdown reach a console program as
// calls on a thread of the system's own. For the three last ones the process ends as soon as
// this returns, so the call waits (the system allows about 5 s) while the message loop quits
// and the program's end (the settings saved) ends the process first.
BOOL WINAPI onConsoleEvent(DWORD event) {
    terminateSignalled = 1;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        Sleep(4500);
    }
    return TRUE;
}
#endif

// How long the message loop sleeps at most before looking at terminateSignalled again: a
// signal handler cannot wake a condition variable.
constexpr auto kSignalPollPeriod = std::chrono::milliseconds(50);

// What the classic frame of the main window takes from its outer size.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 39;

MessageBoxAnswer negativeAnswer(MessageBoxButtons buttons) {
    switch (buttons) {
        case MessageBoxButtons::Ok:
            return MessageBoxAnswer::Ok;
        case MessageBoxButtons::OkCancel:
            return MessageBoxAnswer::Cancel;
        case MessageBoxButtons::YesNo:
            return MessageBoxAnswer::No;
    }
    return MessageBoxAnswer::Cancel;
}

}  // namespace

HeadlessWindowSystem::HeadlessWindowSystem(bool echoListLines) : m_echoListLines(echoListLines) {
    terminateSignalled = 0;
    std::signal(SIGINT, onTerminateSignal);
    std::signal(SIGTERM, onTerminateSignal);
#ifdef _WIN32
    SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
#endif
}

HeadlessWindowSystem::~HeadlessWindowSystem() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#ifdef _WIN32
    SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
#endif
}

bool HeadlessWindowSystem::createMainWindow(const WindowDescription& description,
                                            WindowEvents* events) {
    m_windowDescription = description;
    m_events = events;
    m_events->onCreate();
    return true;
}

void HeadlessWindowSystem::showMainWindow(bool shown) {
    if (shown && !m_shown) {
        m_minimized = false;
        m_shown = true;
        // The client area the window's outer size leaves once the classic frame (8 pixels on
        // each side) and title bar (31 pixels) are taken off.
        m_events->onSize(m_windowDescription.outerWidth - kFrameWidth,
                         m_windowDescription.outerHeight - kFrameHeight);
        return;
    }
    m_shown = shown;
}

bool HeadlessWindowSystem::isMainWindowShown() {
    return m_shown;
}

void HeadlessWindowSystem::minimizeMainWindow() {
    m_minimized = true;
}

ControlHandle HeadlessWindowSystem::createControl(const ControlDescription& description) {
    Control control;
    control.description = description;
    control.text = description.caption;
    m_controls.push_back(std::move(control));
    return static_cast<ControlHandle>(m_controls.size() - 1);
}

HeadlessWindowSystem::Control* HeadlessWindowSystem::find(ControlHandle control) {
    if (control < 0 || control >= controlCount()) {
        return nullptr;
    }
    return &m_controls[static_cast<std::size_t>(control)];
}

const HeadlessWindowSystem::Control* HeadlessWindowSystem::find(ControlHandle control) const {
    return const_cast<HeadlessWindowSystem*>(this)->find(control);
}

std::string HeadlessWindowSystem::controlText(ControlHandle control) {
    const Control* found = find(control);
    return found ? found->text : std::string();
}

void HeadlessWindowSystem::setControlText(ControlHandle control, std::string_view text) {
    Control* found = find(control);
    if (!found) {
        return;
    }
    found->text.assign(text);
    if (found->description.controlClass == ControlClass::Edit && m_events) {
        m_events->onCommand(found->description.commandId);
    }
}

void HeadlessWindowSystem::enableControl(ControlHandle control, bool enabled) {
    if (Control* found = find(control)) {
        found->enabled = enabled;
    }
}

bool HeadlessWindowSystem::isControlEnabled(ControlHandle control) {
    const Control* found = find(control);
    return found && found->enabled;
}

bool HeadlessWindowSystem::isChecked(ControlHandle control) {
    const Control* found = find(control);
    return found && found->checked;
}

void HeadlessWindowSystem::setChecked(ControlHandle control, bool checked) {
    if (Control* found = find(control)) {
        found->checked = checked;
    }
}

void HeadlessWindowSystem::moveControl(ControlHandle control, int x, int y, int width, int height) {
    if (Control* found = find(control)) {
        found->description.x = x;
        found->description.y = y;
        found->description.width = width;
        found->description.height = height;
    }
}

int HeadlessWindowSystem::addListLine(ControlHandle list, std::string_view text) {
    Control* found = find(list);
    if (!found) {
        return -1;
    }
    found->lines.emplace_back(text);
    if (m_echoListLines) {
        echoLine(displayUtf8(text));
    }
    return static_cast<int>(found->lines.size() - 1);
}

int HeadlessWindowSystem::addListLines(ControlHandle list, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        HeadlessWindowSystem::addListLine(list, line);
    }
    return listLineCount(list);
}

void HeadlessWindowSystem::selectListLine(ControlHandle list, int index) {
    Control* found = find(list);
    if (found && index >= 0 && index < static_cast<int>(found->lines.size())) {
        found->selected = index;
    }
}

int HeadlessWindowSystem::listLineCount(ControlHandle list) {
    const Control* found = find(list);
    return found ? static_cast<int>(found->lines.size()) : 0;
}

void HeadlessWindowSystem::removeOldestListLines(ControlHandle list, int count) {
    Control* found = find(list);
    if (!found || count <= 0) {
        return;
    }
    int removed = std::min(count, static_cast<int>(found->lines.size()));
    found->lines.erase(found->lines.begin(), found->lines.begin() + removed);
    found->selected = found->selected >= removed ? found->selected - removed : -1;
}

MessageBoxAnswer HeadlessWindowSystem::askOnTerminal(std::string_view text) {
    std::cout << displayUtf8(text) << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        return MessageBoxAnswer::No;
    }
    bool yes = !answer.empty() &&
               (answer[0] == 'y' || answer[0] == 'Y' || answer[0] == 'o' || answer[0] == 'O');
    return yes ? MessageBoxAnswer::Yes : MessageBoxAnswer::No;
}

MessageBoxAnswer HeadlessWindowSystem::messageBox(std::string_view text, std::string_view,
                                                  MessageBoxButtons buttons, MessageBoxIcon,
                                                  bool ownedByMainWindow) {
    // The language question is the one box a person at a terminal must be able to answer.
    if (!ownedByMainWindow && buttons == MessageBoxButtons::YesNo && TOLVEX_ISATTY(0)) {
        return askOnTerminal(text);
    }
    return negativeAnswer(buttons);
}

std::optional<std::string> HeadlessWindowSystem::browseForFolder(std::string_view,
                                                                 std::string_view) {
    return std::nullopt;
}

std::optional<std::vector<OptionField>> HeadlessWindowSystem::runOptionsDialog(
    const OptionsDialogDescription&) {
    return std::nullopt;
}

void HeadlessWindowSystem::showQrCode(std::string_view, std::string_view, const ModuleMatrix&,
                                      std::string_view) {}

int HeadlessWindowSystem::popupMenu(const std::vector<MenuItem>&, ControlHandle) {
    return 0;
}

void HeadlessWindowSystem::copyToClipboard(std::string_view) {}

bool HeadlessWindowSystem::hasNotificationArea() {
    return false;
}

// Without a notification area the window never hides into it, so there is nothing to show.
void HeadlessWindowSystem::addTrayIcon(TrayIcon, std::string_view) {}

void HeadlessWindowSystem::removeTrayIcon() {}

void HeadlessWindowSystem::setTrayMenu(const std::vector<MenuItem>&) {}

void HeadlessWindowSystem::postToWindowThread(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_queue.push_back(std::move(call));
    }
    m_queueChanged.notify_one();
}

void HeadlessWindowSystem::postToWindowThreadSoon(std::function<void()> call) {
    // The loop looks at its queue at least every kSignalPollPeriod: no need to wake it.
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_queue.push_back(std::move(call));
}

int HeadlessWindowSystem::runMessageLoop() {
    while (!m_quitRequested) {
        if (terminateSignalled) {
            terminateSignalled = 0;
            if (m_events) {
                m_events->onTerminateRequest();
            }
            continue;
        }
        std::function<void()> call;
        {
            std::unique_lock<std::mutex> hold(m_queueLock);
            if (m_queue.empty()) {
                m_queueChanged.wait_for(hold, kSignalPollPeriod);
                continue;
            }
            call = std::move(m_queue.front());
            m_queue.pop_front();
        }
        call();
    }
    m_quitRequested = false;
    return m_exitCode;
}

void HeadlessWindowSystem::quit(int exitCode) {
    m_exitCode = exitCode;
    m_quitRequested = true;
}

}  // namespace tolvex::platform
