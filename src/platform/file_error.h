// The error of the last failed file operation made through this layer, kept per thread.
//
// The serving core and the window report "the runtime's last error" after script runs and status
// refreshes. The C library's errno cannot serve: other libraries and the GUI toolkit overwrite it
// at random, so the same text would appear and vanish for no reason the user could follow. Our
// own file operations (platform/file.h, platform/raw_file.h) record their failures here instead.
#pragma once

#include <string>

namespace tolvex::platform {

// The calling thread's last recorded file error number (0 when none was ever recorded).
int lastFileError();

// Records an error number for the calling thread. Called by this layer's file operations when
// they fail; a success never clears the value, as with the C runtime's errno.
void setLastFileError(int errorNumber);

// The system's description of an error number. Error 0 reads "No error" and the range error
// reads "Result too large", the two texts the event log never reports.
std::string describeFileError(int errorNumber);

// The C runtime's error number that stands for a system error code (GetLastError()), so that a
// failure of a system call is recorded and described as a failure of the C runtime's own. Pure.
// Declared on Windows only, where such codes exist (file_error_win32.cpp defines it).
#ifdef _WIN32
int errnoFromSystemError(unsigned long systemError);
#endif

}  // namespace tolvex::platform
