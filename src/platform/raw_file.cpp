// The crash-safe files, the part the same on every system: whole writes and the replacement of a
// file's content over the system's raw calls (raw_file_posix.cpp, raw_file_win32.cpp).
#include "platform/raw_file.h"

#include "platform/file_error.h"
#include "platform/raw_file_system.h"

#include <cerrno>
#include <cstdio>

namespace tolvex::platform {

FileDescriptor openAppendDescriptor(const char* path, bool recordError) {
    int fd = os::openRaw(path, true);
    if (fd < 0 && recordError) {
        setLastFileError(errno);
    }
    return fd < 0 ? kNoFile : fd;
}

bool writeAll(FileDescriptor file, const char* data, std::size_t size) {
    if (file == kNoFile) {
        return false;
    }
    while (size > 0) {
        long written = os::writeRaw(file, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void closeDescriptor(FileDescriptor file) {
    if (file != kNoFile) {
        os::closeRaw(file);
    }
}

bool replaceFileContents(const char* path, const char* tempPath, const char* data,
                         std::size_t size) {
    int fd = os::openRaw(tempPath, false);
    if (fd < 0) {
        return false;
    }
    bool written = writeAll(fd, data, size);
    bool closed = os::closeRaw(fd) == 0;
    if (!written || !closed || !os::replaceRaw(tempPath, path)) {
        std::remove(tempPath);
        return false;
    }
    return true;
}

}  // namespace tolvex::platform
