// What the shared echo of standard output (standard_output.cpp) needs of the system:
// standard_output_posix.cpp and standard_output_win32.cpp each implement it, and CMake compiles
// the one of the system built for. Not a public header.
#pragma once

#include <cstddef>

namespace tolvex::platform::os {

// Readies the echo's writing thread, first thing on it: a broken pipe must end the echo, not the
// process.
void prepareWriterThread();

// One write of at most size bytes to standard output, which it waits for: the count, or 0 or
// less once standard output is closed or broken. An interrupted write is made again.
long writeStandardOutput(const char* data, std::size_t size);

}  // namespace tolvex::platform::os
