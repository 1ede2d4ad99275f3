// What the shared clock (clock.cpp) needs of the system: clock_posix.cpp and clock_win32.cpp each
// implement it, and CMake compiles the one of the system built for. Not a public header.
#pragma once

#include <ctime>

namespace tolvex::platform::os {

// The local time of when into *out, safe on any thread. False when the system cannot tell.
bool localTime(std::time_t when, std::tm* out);

}  // namespace tolvex::platform::os
