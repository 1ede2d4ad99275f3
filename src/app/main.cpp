// The program: broken pipes ignored, the command line read, the working folder claimed (a second
// copy there hands over to the first), the log file, the crash handlers, the window on the
// backend the session offers, the -restore or the command line's start-up, then the message loop
// until the user quits.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/command_line.h"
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

// The exit code of a headless start that serves nothing (the port could not be opened, or the
// command line's settings were refused) and of a command line that cannot be followed (1 is
// every quit's).
constexpr int kNotServingExitCode = 2;

// Where the program has a window of its own, a first argument "-headless" asks for it without
// one even on a desktop (a test, a server left running): the terminal stands in for the window,
// as it does where no desktop is at hand.
#ifdef TOLVEX_WIN32_BACKEND
constexpr bool kHeadlessArgument = true;
#else
constexpr bool kHeadlessArgument = false;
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

// The backends that can show a window here, best first.
enum class Backend { Win32, Qt, Headless };

Backend availableBackend(bool headless) {
#ifdef TOLVEX_WIN32_BACKEND
    if (!headless && tolvex::platform::win32DesktopAvailable()) {
        return Backend::Win32;
    }
#else
    (void)headless;
#endif
#ifdef TOLVEX_QT_BACKEND
    if (displayAvailable()) {
        return Backend::Qt;
    }
#else
    (void)displayAvailable;
#endif
    return Backend::Headless;
}

std::unique_ptr<tolvex::platform::WindowSystem> createWindowSystem(Backend backend, int& argc,
                                                                   char** argv) {
#ifdef TOLVEX_WIN32_BACKEND
    if (backend == Backend::Win32) {
        return tolvex::platform::createWin32WindowSystem();
    }
#endif
#ifdef TOLVEX_QT_BACKEND
    if (backend == Backend::Qt) {
        return tolvex::platform::createQtWindowSystem(argc, argv);
    }
#else
    (void)argc;
    (void)argv;
#endif
    (void)backend;
    return std::make_unique<tolvex::platform::HeadlessWindowSystem>();
}

// Reads the command line; ends the process, having printed what it asks for, when it asks for
// help, cannot be followed, or leaves nothing to do (no window to show and nothing to serve).
tolvex::control::CommandLine followableCommandLine(int argc, char** argv) {
    using namespace tolvex::control;
    const std::vector<std::string> given = tolvex::platform::programArguments(argc, argv);
    std::vector<std::string_view> arguments(given.begin(), given.end());
    CommandLine line = parseCommandLine(arguments, kHeadlessArgument);
    std::string said;
    FILE* to = stderr;
    int exitCode = kNotServingExitCode;
    if (line.request == CommandLineRequest::Help) {
        said = usageText(kHeadlessArgument);
        to = stdout;
        exitCode = 0;
    } else if (line.request == CommandLineRequest::Refused) {
        said = refusalText(line, kHeadlessArgument);
    } else if (line.request == CommandLineRequest::Window &&
               availableBackend(line.headless) == Backend::Headless) {
        // Nothing would ever happen: no window to press Start in, nothing asked to serve.
        said = noWindowText(kHeadlessArgument);
    } else {
        return line;
    }
    tolvex::platform::prepareConsoleOutput();
    std::fwrite(said.data(), 1, said.size(), to);
    std::fflush(to);
    tolvex::platform::endProcessNow(exitCode);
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
    // Before any file is made: a command line that cannot be followed leaves none behind.
    const control::CommandLine commandLine = followableCommandLine(argc, argv);
    const Backend backend = availableBackend(commandLine.headless);
    if (backend == Backend::Headless) {
        platform::prepareConsoleOutput();  // before the first line, the claim's among them
    }
    // Before anything of the working folder is opened or removed: another copy there owns it.
    std::unique_ptr<platform::InstanceClaim> instance = control::claimWorkingFolder();
    if (!instance) {
        platform::drainEcho(std::chrono::milliseconds(200));
        platform::endProcessNow(control::kAlreadyRunningExitCode);
    }
    platform::setDroppedLinesNotice(&droppedLinesNotice);
    core::EventLog::openFile("pelmora.log", core::LogFileWrites::OnOwnThread);
    control::installCrashHandlers(commandLine.headless ? control::kHeadlessWord.data() : nullptr);
    core::removeStaleRunFiles();

    // Only the whole tail "-restore" counts: anything after it, or another letter case, does not.
    const bool restore = commandLine.request == control::CommandLineRequest::Restore;
    if (restore && !control::admitRestoredCopy()) {
        core::EventLog::close();
        platform::endProcessNow(1);  // a crash loop: the restarts end here
    }

    std::unique_ptr<platform::WindowSystem> windowSystem = createWindowSystem(backend, argc, argv);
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
    std::optional<control::StartOutcome> started;
    if (restore) {
        started = window->startAfterRestart();
    } else if (commandLine.request == control::CommandLineRequest::Serve) {
        started = window->startWith(commandLine.port, commandLine.folder);
    }
    // Without a window nobody can pick another port or folder: the error is on the terminal and
    // in the log, and the exit code tells whoever started the program. A -restore start whose
    // settings were refused goes on as it always has, stopped until it is quit.
    const bool endsHere = restore ? started == control::StartOutcome::PortUnavailable
                                  : started && started != control::StartOutcome::Started;
    if (backend == Backend::Headless && endsHere) {
        core::EventLog::close();
        platform::drainEcho(std::chrono::milliseconds(200));
        std::fflush(nullptr);
        platform::endProcessNow(kNotServingExitCode);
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
