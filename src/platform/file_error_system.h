// What the shared file error code (file_error.cpp) needs of the system: file_error_posix.cpp and
// file_error_win32.cpp each implement it, and CMake compiles the one of the system built for. Not
// a public header.
#pragma once

#include <string>

namespace tolvex::platform::os {

// The system's description of an error number other than 0 and ERANGE.
std::string errorText(int errorNumber);

}  // namespace tolvex::platform::os
