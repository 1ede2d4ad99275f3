// Spool files on POSIX: a name only for as long as it takes to open the file and remove it.
#include "platform/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file.h"
#include "platform/file_error.h"

namespace tolvex::platform {

SpoolFile SpoolFile::create(std::string_view path) {
    const std::string name = nativePath(path);
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        setLastFileError(errno);
        return SpoolFile();
    }
    // A file whose name could not be removed could outlive the process: not used.
    if (::unlink(name.c_str()) != 0) {
        setLastFileError(errno);
        ::close(fd);
        return SpoolFile();
    }
    SpoolFile file;
    file.m_descriptor = fd;
    return file;
}

bool SpoolFile::append(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t count =
            ::pwrite(m_descriptor, data + done, size - done, static_cast<off_t>(m_size + done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            setLastFileError(count < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    m_size += static_cast<std::int64_t>(size);
    return true;
}

void SpoolFile::close() {
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
        m_size = 0;
    }
}

}  // namespace tolvex::platform
