// Crash recovery: when any thread faults, the program saves its settings, frees the listening
// port and the log file, starts a new copy of itself with "-restore" and ends with exit code 1.
//
// The handler runs on the faulting thread, where it can neither wait for the window thread nor
// take the log's lock, so what it needs is kept ready beforehand: the settings file's text as
// the window shows it now (renewed by the window whenever a field, a box or the language
// changes), and the descriptors of the log file and of the listening socket.
#pragma once

#include <string_view>

#include "control/settings_file.h"

namespace tolvex::control {

// The argument that makes a copy of the program start serving at once.
inline constexpr std::string_view kRestoreArgument = "-restore";

// Installs onCrash for SIGSEGV, SIGFPE and SIGILL, for every thread. The entry point, first.
void installCrashHandlers();

// Keeps the settings file's text of these fields (the window's current fields, boxes and
// language) for the crash handler, whole (a value too long for Start to accept is kept empty
// instead, never cut). Window thread; called after every change of a field, a box or the language.
void keepSettingsForCrash(SettingsFields fields);

// The kept text (empty before the first keepSettingsForCrash). Window thread; for tests.
std::string_view keptSettingsForCrash();

// The crash handler: writes the fixed line to standard output, writes config.ini from the kept
// text, closes the listening socket and the log file, starts the program again with
// "-restore" in the same working directory and ends the process with exit code 1. Only the
// first faulting thread does this (a second waits for the end). Returns only when the handler
// itself faulted on its own thread, after the system's default handling has been put back, so
// that the fault ends the process. Signal-safe.
void onCrash(int signalNumber);

}  // namespace tolvex::control
