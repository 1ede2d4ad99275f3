#include "platform/raw_file.h"

#include "platform/file_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#ifdef _WIN32
#include <io.h>
#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tolvex::platform {

namespace {

#ifdef _WIN32
int openRaw(const char* path, int flags) {
    return _open(path, flags | _O_BINARY | _O_NOINHERIT, 0644);
}
long writeRaw(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}
int closeRaw(int fd) {
    return _close(fd);
}
// The C runtime's rename never replaces an existing file here: config.ini would never be
// saved again once it exists. The move replaces it whole.
bool replaceRaw(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
constexpr int appendFlags = _O_WRONLY | _O_CREAT | _O_APPEND;
constexpr int truncateFlags = _O_WRONLY | _O_CREAT | _O_TRUNC;
#else
int openRaw(const char* path, int flags) {
    return ::open(path, flags | O_CLOEXEC, 0644);
}
long writeRaw(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}
int closeRaw(int fd) {
    return ::close(fd);
}
bool replaceRaw(const char* from, const char* to) {
    return std::rename(from, to) == 0;
}
constexpr int appendFlags = O_WRONLY | O_CREAT | O_APPEND;
constexpr int truncateFlags = O_WRONLY | O_CREAT | O_TRUNC;
#endif

}  // namespace

FileDescriptor openAppendDescriptor(const char* path, bool recordError) {
    int fd = openRaw(path, appendFlags);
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
        long written = writeRaw(file, data, size);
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

long long descriptorSize(FileDescriptor file) {
    if (file == kNoFile) {
        return -1;
    }
#ifdef _WIN32
    struct _stat64 status {};
    return _fstat64(file, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
#else
    struct stat status {};
    return ::fstat(file, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
#endif
}

void closeDescriptor(FileDescriptor file) {
    if (file != kNoFile) {
        closeRaw(file);
    }
}

bool replaceFileContents(const char* path, const char* tempPath, const char* data,
                         std::size_t size) {
    int fd = openRaw(tempPath, truncateFlags);
    if (fd < 0) {
        return false;
    }
    bool written = writeAll(fd, data, size);
    bool closed = closeRaw(fd) == 0;
    if (!written || !closed || !replaceRaw(tempPath, path)) {
        std::remove(tempPath);
        return false;
    }
    return true;
}

}  // namespace tolvex::platform
