// What the shared file code (file.cpp) needs of the system, and what it offers the system's side
// in return: file_posix.cpp and file_win32.cpp each implement the os names below, and CMake
// compiles the one of the system built for. Not a public header: only the file code's own files
// include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvex::platform {

namespace os {

// The separator of the system's paths: '/' on POSIX, '\\' on Windows.
extern const char kPathSeparator;

// Writes what the system takes now of size bytes (more than 0) to a file open for writing (a
// descriptor on POSIX, a HANDLE on Windows), the count in *written. 0, or the error number (as
// the C runtime's errno names it) when the system refused. An interrupted write counts as none
// written.
int writeSome(std::intptr_t file, const char* data, std::size_t size, std::size_t* written);

// Closes a file open for writing: 0, or the error number when the system reported a failure (a
// write it could not finish).
int closeWritten(std::intptr_t file);

// Reads up to capacity bytes at offset of an open file (a C runtime descriptor on both systems)
// without moving a shared file position: the count, 0 at the end, -1 on failure with the
// thread's last file error recorded. What ReadFile and SpoolFile read through.
std::int64_t readAt(int descriptor, std::int64_t offset, char* buffer, std::size_t capacity);

}  // namespace os

// Writes every byte to a file open for writing and closes it, whatever came of the writes; false,
// with the first failure recorded as the thread's last file error, when a write or the close
// failed.
bool writeAllAndClose(std::intptr_t file, std::string_view content);

}  // namespace tolvex::platform
