// What the shared raw file code (raw_file.cpp) needs of the system: raw_file_posix.cpp and
// raw_file_win32.cpp each implement it, and CMake compiles the one of the system built for. Not a
// public header. Every call is async-signal-safe on POSIX.
#pragma once

#include <cstddef>

namespace tolvex::platform::os {

// Opens a file for writing, created (0644) when missing, at its end when append, else emptied;
// never inherited by a started program. The descriptor, negative on failure with errno set.
int openRaw(const char* path, bool append);

// One write: the count, negative on failure with errno set.
long writeRaw(int descriptor, const char* data, std::size_t size);

// 0, or negative when the close reported a failure.
int closeRaw(int descriptor);

// Renames from over to, replacing a file there whole. False on failure.
bool replaceRaw(const char* from, const char* to);

}  // namespace tolvex::platform::os
