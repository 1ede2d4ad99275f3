// The crash-safe files' raw calls on Windows: the C runtime's descriptors, binary and not
// inherited, and a move that replaces the file whole.
#include "platform/raw_file.h"

#include "platform/raw_file_system.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>

namespace tolvex::platform {

int os::openRaw(const char* path, bool append) {
    int flags = _O_WRONLY | _O_CREAT | (append ? _O_APPEND : _O_TRUNC);
    return _open(path, flags | _O_BINARY | _O_NOINHERIT, 0644);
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
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

long long descriptorSize(FileDescriptor file) {
    if (file == kNoFile) {
        return -1;
    }
    struct _stat64 status {};
    return _fstat64(file, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

}  // namespace tolvex::platform
