// Crash recovery: when any thread faults (any fault signal, or std::terminate after an uncaught
// exception), the program saves its settings, frees the listening port and the log file, starts
// a new copy of itself with "-restore" and ends with exit code 1.
//
// A copy that crashes at once would be restarted for ever. A crash is quick when it comes
// within kQuickCrashWindowMilliseconds of the copy's start and before its accept loop admitted
// any client. The count of quick crashes in a row goes to the new copy in the environment
// variable kQuickCrashesVariable (for that copy only: it removes the variable at once); any
// other crash hands over 0. A copy that inherits a count of n waits before it serves, 250 ms
// for 1 and twice as long for each one more; the copy that inherits kQuickCrashLimit logs so
// and ends without serving.
//
// The handler runs on the faulting thread, where it can neither wait for the window thread nor
// take the log's lock, so what it needs is kept ready beforehand: the settings file's text as
// the window shows it now (renewed by the window whenever a field, a box or the language
// changes), and the descriptors of the log file and of the listening socket.
#pragma once

#include <cstdint>
#include <string_view>

#include "control/settings_file.h"

namespace tolvex::control {

// The argument that makes a copy of the program start serving at once.
inline constexpr std::string_view kRestoreArgument = "-restore";

// The rule for crash loops (see above).
inline constexpr std::int64_t kQuickCrashWindowMilliseconds = 10000;
inline constexpr int kQuickCrashLimit = 5;
inline constexpr const char* kQuickCrashesVariable = "TOLVEX_QUICK_CRASHES";

// Takes the count of quick crashes a predecessor handed over (before any handler is in place,
// so an early fault cannot lose it), then installs onCrash for every fault signal and for
// std::terminate, for every thread. The entry point, first; the time of this call is the copy's
// start for the quick-crash rule. headlessArgument: the command line's own word for a run
// without the window ("-headless", where the program has one; null elsewhere), which the restart
// hands the copy before "-restore" so that a headless program comes back headless.
void installCrashHandlers(const char* headlessArgument = nullptr);

// For a copy started with -restore, after installCrashHandlers and before the window: looks at
// the count of quick crashes its predecessor handed over and gives the process its program's
// name. At kQuickCrashLimit it logs the end of the restarts and returns false: the caller ends the
// process with exit code 1 without serving. Otherwise it waits the pause for the count, lets the
// first opening of the listener wait for a port its predecessor may still hold, and returns
// true. Window thread.
bool admitRestoredCopy();

// Keeps the settings file's text of these texts (the window's current fields, boxes and
// language) for the crash handler, whole (when the text would not fit, a value too long for
// Start to accept is kept empty instead, never cut). Window thread; called after every change
// of a field, a box or the language.
void keepSettingsForCrash(SettingTexts texts);

// The kept text (empty before the first keepSettingsForCrash). Window thread; for tests.
std::string_view keptSettingsForCrash();

// The crash handler: writes the fixed line to standard output (unless it is full), writes
// config.ini from the kept text, closes the listening socket and the log file, starts the
// program again with "-restore" and the quick-crash count in the same working directory and
// ends the process with exit code 1. Only the first faulting thread does this (a second waits
// for the end). Returns only when the handler itself faulted on its own thread, after the
// system's default handling has been put back, so that the fault ends the process.
// Signal-safe; also reached from std::terminate, on the thread that called it.
void onCrash(int signalNumber);

}  // namespace tolvex::control
