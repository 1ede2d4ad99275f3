// The thread's last file error and its description, the same on every system; the system's own
// text for an error number comes from file_error_posix.cpp or file_error_win32.cpp.
#include "platform/file_error.h"

#include "platform/file_error_system.h"

#include <cerrno>

namespace tolvex::platform {

namespace {
thread_local int threadFileError = 0;
}

int lastFileError() {
    return threadFileError;
}

void setLastFileError(int errorNumber) {
    threadFileError = errorNumber;
}

std::string describeFileError(int errorNumber) {
    if (errorNumber == 0) {
        return "No error";
    }
    if (errorNumber == ERANGE) {
        return "Result too large";
    }
    return os::errorText(errorNumber);
}

}  // namespace tolvex::platform
