// Time as the rest of the program sees it: a wall-clock millisecond counter, pauses and the
// dated text that stamps log entries.
#pragma once

#include <cstdint>
#include <string>

namespace tolvex::platform {

// Milliseconds of real (wall-clock) time elapsed since the process started, from a steady clock:
// workers spend their waits asleep, so processor time would never reach a time-out. Any thread.
std::int64_t elapsedMilliseconds();

// Microseconds of the same steady clock, for pacing finer than a millisecond. Any thread.
std::int64_t elapsedMicroseconds();

// Pauses the calling thread until elapsedMicroseconds() reaches deadline; returns at once when
// it has. A pause first runs the calling thread's before-blocking step.
void sleepUntilMicroseconds(std::int64_t deadline);

// Pauses the calling thread. A negative or zero period yields the processor and returns at once;
// a longer one first runs the calling thread's before-blocking step (before_blocking.h).
void sleepMilliseconds(std::int64_t milliseconds);

// The 24-character local date text in the classic ctime form ("Thu Dec 24 01:37:52 2026"),
// without a line end. Any thread; the text is the calling thread's own, made afresh when the
// second has changed, and stays valid until that thread's next call.
const std::string& localDateText();

// The same 24-character text (and a closing zero) for the crash handler, which may neither lock
// nor allocate: made from the clock with the offset from UTC that the last localDateText call
// anywhere found (UTC before any). Signal-safe; any thread.
void crashDateText(char (&text)[25]);

}  // namespace tolvex::platform
