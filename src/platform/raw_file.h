// Plain file descriptors for the files that must stay usable from a crash handler: the log file
// and the settings file. Every call here is async-signal-safe on POSIX (open, write, rename,
// close only), and every descriptor is close-on-exec so a restarted copy inherits none.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvex::platform {

using FileDescriptor = int;
inline constexpr FileDescriptor kNoFile = -1;

// How a text-mode file of the system ends its lines on this platform ("\r\n" on Windows). A
// constant the layers above use as one, whose value differs between the systems: the header
// itself chooses it.
#ifdef _WIN32
inline constexpr std::string_view kTextLineEnd = "\r\n";
#else
inline constexpr std::string_view kTextLineEnd = "\n";
#endif

// Opens a file for appending, creating it when missing. Returns kNoFile on failure and records
// the error (platform/file_error.h) unless called from a signal handler (recordError false).
FileDescriptor openAppendDescriptor(const char* path, bool recordError = true);

// Writes every byte, retrying short writes and interruptions. False when the system refused.
bool writeAll(FileDescriptor file, const char* data, std::size_t size);

// The size in bytes of the open file, -1 when it cannot be examined. Async-signal-safe (fstat).
long long descriptorSize(FileDescriptor file);

// Closes a descriptor; kNoFile is ignored.
void closeDescriptor(FileDescriptor file);

// Replaces a file's whole content: writes tempPath, then renames it over path, so a reader (or a
// crash in the middle) sees either the old or the new content, never a half-written file.
// Async-signal-safe. False when any step failed (the temporary is then removed).
bool replaceFileContents(const char* path, const char* tempPath, const char* data,
                         std::size_t size);

}  // namespace tolvex::platform
