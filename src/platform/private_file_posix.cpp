// Private files on POSIX: mkostemp's exclusive 0600 temporary, fsync, rename.
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/file.h"
#include "platform/file_error.h"
#include "platform/raw_file.h"

namespace tolvex::platform {

bool replaceWithPrivateFile(std::string_view path, std::string_view content) {
    const std::string target = nativePath(path);
    std::string temporary = target + ".XXXXXX";
    // mkostemp creates the file with O_EXCL and mode 0600.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        setLastFileError(errno);
        return false;
    }
    bool written = writeAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
    int writeError = errno;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        setLastFileError(written ? errno : writeError);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool isPrivateFile(std::string_view path) {
    struct stat status {};
    return ::lstat(nativePath(path).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace tolvex::platform
