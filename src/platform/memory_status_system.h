// What the shared memory load code (memory_status.cpp) needs of the system:
// memory_status_posix.cpp and memory_status_win32.cpp each implement it, and CMake compiles the
// one of the system built for. Not a public header.
#pragma once

namespace tolvex::platform::os {

// The system's figure for the percentage of physical memory in use, read afresh; 0 when the
// system does not say. It never changes the thread's last file error.
int readMemoryLoadPercent();

}  // namespace tolvex::platform::os
