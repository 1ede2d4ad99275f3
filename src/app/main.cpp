// The program: broken pipes ignored, the working folder claimed (a second copy there hands over
// to the first), the log file, the crash handlers, the window on the backend the session
// offers, the -restore start-up, then the message loop until the user quits.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "control/crash_recovery.h"
#include "control/working_folder_claim.h"
#include "core/event_log.h"
#include "core/script_runner.h"
#include "core/texts.h"
#include "platform/crash_support.h"
#include "platform/process.h"
#include "platform/standard_output.h"
#include "platform/text_encoding.h"
#include "platform/window/headless_window_system.h"
#include "ui/main_window.h"

#if defined(TOLVEX_HAVE_QT) && __has_include("platform/qt/qt_window_system.h")
#include "platform/qt/qt_window_system.h"
#define TOLVEX_QT_BACKEND 1
#endif
#if defined(TOLVEX_HAVE_WIN32_WINDOW) && __has_include("platform/win32/win32_window_system.h")
#include "platform/win32/win32_window_system.h"
#define TOLVEX_WIN32_BACKEND 1
#endif

namespace {

// The exit code of a headless -restore start whose port could not be opened (1 is every quit's).
constexpr int kPortUnavailableExitCode = 2;

#ifdef TOLVEX_WIN32_BACKEND
// Where the program has a window of its own, this first argument asks for it without one even
// on a desktop (a test, a server left running): the terminal stands in for the window, as it
// does where no desktop is at hand.
constexpr std::string_view kHeadlessArgument = "-headless";
#endif

bool displayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

std::unique_ptr<tolvex::platform::WindowSystem> createWindowSystem(int& argc, char** argv,
                                                                   bool headless) {
#ifdef TOLVEX_WIN32_BACKEND
    if (!headless && tolvex::platform::win32DesktopAvailable()) {
        return tolvex::platform::createWin32WindowSystem();
    }
#else
    (void)headless;
#endif
#ifdef TOLVEX_QT_BACKEND
    if (displayAvailable()) {
        return tolvex::platform::createQtWindowSystem(argc, argv);
    }
#else
    (void)argc;
    (void)argv;
    (void)displayAvailable;
#endif
    return std::make_unique<tolvex::platform::HeadlessWindowSystem>();
}

std::string droppedLinesNotice(std::uint64_t dropped) {
    using namespace tolvex;
    return platform::cp1252ToUtf8(
        core::formatText(core::text(core::TextId::LinesNotShown), {std::to_string(dropped)}));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolvex;
    // First: a standard output whose reader has gone would otherwise end the process.
    platform::ignoreBrokenPipes();
    platform::setDroppedLinesNotice(&droppedLinesNotice);
    // Before anything of the working folder is opened or removed: another copy there owns it.
    std::unique_ptr<platform::InstanceClaim> instance = control::claimWorkingFolder();
    if (!instance) {
        platform::drainEcho(std::chrono::milliseconds(200));
        platform::endProcessNow(control::kAlreadyRunningExitCode);
    }
    core::EventLog::openFile("pelmora.log", core::LogFileWrites::OnOwnThread);
    control::installCrashHandlers();
    core::removeStaleRunFiles();

    // Only the whole tail "-restore" counts: anything after it, or another letter case, does not.
    // A leading "-headless" is taken off first, where the program has a window of its own.
    bool headless = false;
#ifdef TOLVEX_WIN32_BACKEND
    headless = argc >= 2 && std::string_view(argv[1]) == kHeadlessArgument;
#endif
    const int tailStart = headless ? 2 : 1;
    bool restore =
        argc == tailStart + 1 && std::string_view(argv[tailStart]) == control::kRestoreArgument;
    if (restore && !control::admitRestoredCopy()) {
        core::EventLog::close();
        platform::endProcessNow(1);  // a crash loop: the restarts end here
    }

    std::unique_ptr<platform::WindowSystem> windowSystem = createWindowSystem(argc, argv, headless);
    // Never destroyed: server and worker threads may still be running when the loop ends, and
    // they reach the window through it until the process is gone.
    auto* window = new ui::MainWindow(*windowSystem);
    if (!window->create()) {
        return 0;
    }
    window->show();
    // A later launch in this folder rings from the claim's thread; the window comes forward.
    instance->setRingHandler([shown = windowSystem.get(), window] {
        shown->postToWindowThread([window] { window->bringForward(); });
    });
    if (restore && window->startAfterRestart() == control::StartOutcome::PortUnavailable &&
        dynamic_cast<platform::HeadlessWindowSystem*>(windowSystem.get()) != nullptr) {
        // Without a window nobody can pick another port: the error is on the terminal and in
        // the log, and the exit code tells whoever started the program.
        core::EventLog::close();
        platform::drainEcho(std::chrono::milliseconds(200));
        std::fflush(nullptr);
        platform::endProcessNow(kPortUnavailableExitCode);
    }
    int exitCode = windowSystem->runMessageLoop();
    core::EventLog::close();  // entries still waiting for the log's writer thread go out first
    // The last lines still go out to a reader that takes them; one that reads nothing holds the
    // end up only this long.
    platform::drainEcho(std::chrono::milliseconds(200));
    std::fflush(nullptr);
    // Ending here, without static destructors, keeps detached workers from meeting destroyed
    // globals (which would look like a crash and restart the program).
    platform::endRunningChildren();
    platform::endProcessNow(exitCode);
}
