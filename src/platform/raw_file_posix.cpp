// The crash-safe files' raw calls on POSIX: open, write, close and rename only, each
// async-signal-safe, every descriptor close-on-exec.
#include "platform/raw_file.h"

#include "platform/raw_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>

namespace tolvex::platform {

int os::openRaw(const char* path, bool append) {
    return ::open(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0644);
}

long os::writeRaw(int descriptor, const char* data, std::size_t size) {
    return ::write(descriptor, data, size);
}

int os::closeRaw(int descriptor) {
    return ::close(descriptor);
}

bool os::replaceRaw(const char* from, const char* to) {
    return std::rename(from, to) == 0;
}

long long descriptorSize(FileDescriptor file) {
    if (file == kNoFile) {
        return -1;
    }
    struct stat status {};
    return ::fstat(file, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

}  // namespace tolvex::platform
