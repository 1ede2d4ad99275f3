// What the shared part of the crash support (crash_support.cpp) needs of the system:
// crash_support_posix.cpp and crash_support_win32.cpp each implement it, and CMake compiles the
// one of the system built for. Not a public header. Everything here is signal-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvex::platform::os {

// How a line written to standard output ends: "\n", "\r\n" on Windows.
extern const std::string_view kStandardOutputLineEnd;

// Puts back the default handling of the fault, so that the fault, run again once its handler
// returns, ends the process.
void restoreDefaultFaultHandling(int signalNumber);

// Holds the calling thread until the process ends.
[[noreturn]] void waitForever();

// Writes the line in one write to standard output and never waits: a line standard output cannot
// take at once is dropped. The caller's errno is left as it was.
void writeWithoutWaiting(const char* line, std::size_t length);

// Removes the variable from this process's environment.
void removeEnvironmentVariable(const char* name);

}  // namespace tolvex::platform::os
