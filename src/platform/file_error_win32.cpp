// The C runtime's text for an error number, and the error number that stands for a system
// error code.
#include "platform/file_error.h"

#include "platform/file_error_system.h"

#include <cerrno>
#include <cstring>

#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>

namespace tolvex::platform {

std::string os::errorText(int errorNumber) {
    char text[256] = {};
    strerror_s(text, sizeof text, errorNumber);
    return text;
}

int errnoFromSystemError(unsigned long systemError) {
    switch (systemError) {
        case ERROR_SUCCESS:
            return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return EINVAL;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        default:
            return EIO;
    }
}

}  // namespace tolvex::platform
