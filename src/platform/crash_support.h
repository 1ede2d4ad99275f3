// What the crash handler needs from the system: fault handlers for every thread, the
// once-only rule, a signal-safe line on standard output, a restart of the program itself and
// the immediate end of the process.
//
// Everything marked signal-safe uses only calls that are safe inside a signal handler running
// on a faulting thread (no locks, no allocation).
#pragma once

#include <cstdint>
#include <string>

namespace tolvex::platform {

using FaultHandler = void (*)(int signalNumber);

// Installs the handler for every signal a fault raises: SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT (an assertion, an uncaught exception, the allocator's heap checks), SIGTRAP and SIGSYS,
// those the system has. On POSIX a disposition is process-wide, so one call from the entry point
// covers every thread started later. The faulting signal stays blocked while the handler runs,
// so a second fault of the same kind on the same thread falls to the system's default handling.
// Window thread, at start-up.
void installFaultHandlers(FaultHandler handler);

// The once-only rule, called first thing by the handler. Returns true for the first faulting
// thread. A second thread that faults meanwhile never returns (it waits until the first ends
// the process). The first thread faulting again with another signal gets false after that
// signal's default disposition has been put back, so returning from the handler re-runs the
// fault and the system ends the process. Signal-safe.
bool claimCrashHandling(int signalNumber);

// Writes the text and a line end to standard output without buffering, in one write, and
// never waits: when standard output cannot take the line at once (a full pipe nobody reads), the
// line is dropped. Texts longer than 510 bytes are cut. Signal-safe.
void writeLineToStandardOutput(const char* text);

// Shuts down and closes a socket given by its descriptor (a negative one is ignored), so that a
// thread blocked in accept on it returns and the port is free. Signal-safe.
void releaseSocketForCrash(long socketDescriptor);

// Starts a new copy of the running program with the arguments (a list ended by a null, the
// program's own plain ASCII arguments), in the same working
// directory and environment plus the entry "NAME=VALUE" (which replaces a variable of that name;
// null for none), and does not wait for it. The copy is started from the program's path, so it
// bears the program's name; when the file there is no longer the running one (replaced or
// removed on disk), from the running file itself. The copy inherits no descriptor other than the
// standard three (every descriptor of the program is close-on-exec) and a clear signal mask.
// False when it could not be started. Signal-safe.
bool startOwnProgram(const char* const* arguments, const char* environmentEntry);

// Gives the process the name of its executable file, for a copy started from the running file
// itself, which the system would otherwise name after the path it was started through. Window
// thread, at start-up.
void nameProcessAfterOwnFile();

// The value of the environment variable, which is then removed, so the processes this one
// starts never see it; empty when it is not set. Window thread, at start-up.
std::string takeEnvironmentVariable(const char* name);

// The calling thread's number as the system knows it (never 0), so that a crash handler can tell
// whether it runs on a given thread. Signal-safe; any thread.
long currentThreadNumber();

// Pauses the calling thread for the milliseconds, for a crash handler that waits a bounded time
// for another thread. Signal-safe; any thread.
void pauseForCrash(int milliseconds);

// Milliseconds of a steady clock with an arbitrary origin. Signal-safe; any thread.
std::int64_t steadyMillisecondsForCrash();

// Ends the process at once with the exit code, without running destructors, exit handlers or
// waiting for other threads. Signal-safe; any thread.
[[noreturn]] void endProcessNow(int exitCode);

}  // namespace tolvex::platform
