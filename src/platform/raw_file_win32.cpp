// The crash-safe files' raw calls on Windows: the C runtime's descriptors, binary and not
// inherited, and a move that replaces the file whole; paths are UTF-8, turned into wide
// characters in a buffer of the call's own (the crash handler allocates nothing).
#include "platform/raw_file.h"

#include "platform/raw_file_system.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>

#include <cerrno>

namespace tolvex::platform {

namespace {

// The program's own files are named relative to the working folder: a short name always.
constexpr int kRawPathCapacity = 1024;

// The path in wide characters, into name; false for bytes that are not UTF-8 or too long.
bool widenInto(const char* path, wchar_t (&name)[kRawPathCapacity]) {
    const int written =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, name, kRawPathCapacity);
    return written > 0;
}

}  // namespace

int os::openRaw(const char* path, bool append) {
    wchar_t name[kRawPathCapacity];
    if (!widenInto(path, name)) {
        errno = EINVAL;
        return -1;
    }
    int flags = _O_WRONLY | _O_CREAT | (append ? _O_APPEND : _O_TRUNC);
    return _wopen(name, flags | _O_BINARY | _O_NOINHERIT, 0644);
}

long os::writeRaw(int descriptor, const char* data, std::size_t size) {
    return _write(descriptor, data, static_cast<unsigned>(size));
}

int os::closeRaw(int descriptor) {
    return _close(descriptor);
}

bool os::replaceRaw(const char* from, const char* to) {
    // The C runtime's rename never replaces an existing file here: config.ini would never be
    // saved again once it exists. The move replaces it whole.
    wchar_t fromName[kRawPathCapacity];
    wchar_t toName[kRawPathCapacity];
    return widenInto(from, fromName) && widenInto(to, toName) &&
           MoveFileExW(fromName, toName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

long long descriptorSize(FileDescriptor file) {
    if (file == kNoFile) {
        return -1;
    }
    struct _stat64 status {};
    return _fstat64(file, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

}  // namespace tolvex::platform
