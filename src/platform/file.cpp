#include "platform/file.h"

#include "platform/file_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>

#include <utility>

namespace tolvex::platform {

std::string nativePath(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\' || c == '/') {
            c = '/';
        }
    }
    return out;
}

ReadFile::~ReadFile() {
    close();
}

ReadFile::ReadFile(ReadFile&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)),
      m_size(std::exchange(other.m_size, 0)),
      m_modifiedNanoseconds(std::exchange(other.m_modifiedNanoseconds, 0)) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
    if (this != &other) {
        close();
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_size = std::exchange(other.m_size, 0);
        m_modifiedNanoseconds = std::exchange(other.m_modifiedNanoseconds, 0);
    }
    return *this;
}

ReadFile ReadFile::open(std::string_view path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever if none comes; a device
    // could hold the thread as long. Opened so, anything but a regular file is closed unread.
    int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        setLastFileError(errno);
        return ReadFile();
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        setLastFileError(errno);
        ::close(fd);
        return ReadFile();
    }
    if (!S_ISREG(info.st_mode)) {
        setLastFileError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        ::close(fd);
        return ReadFile();
    }
    // Reads of a regular file never wait anyway; the flag is cleared so that nothing that
    // takes the descriptor over (sending it to a socket) meets a non-blocking file.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return ReadFile(
        fd, static_cast<std::int64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);
}

std::int64_t ReadFile::readAt(std::int64_t offset, char* buffer, std::size_t capacity) const {
    for (;;) {
        ssize_t count = ::pread(m_descriptor, buffer, capacity, static_cast<off_t>(offset));
        if (count >= 0) {
            return count;
        }
        if (errno != EINTR) {
            setLastFileError(errno);
            return -1;
        }
    }
}

void ReadFile::close() {
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

namespace {

// Writes every byte and closes the descriptor; false (the error recorded) when either failed.
bool writeAllAndClose(int fd, std::string_view content) {
    const char* data = content.data();
    std::size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            setLastFileError(errno);
            ok = false;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::close(fd) != 0 && ok) {
        setLastFileError(errno);
        ok = false;
    }
    return ok;
}

}  // namespace

bool writeWholeFile(std::string_view path, std::string_view content) {
    int fd = ::open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        setLastFileError(errno);
        return false;
    }
    return writeAllAndClose(fd, content);
}

bool writeNewPrivateFile(std::string_view path, std::string_view content) {
    int fd = ::open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    if (fd < 0) {
        setLastFileError(errno);
        return false;
    }
    return writeAllAndClose(fd, content);
}

bool createWholeFile(std::string_view path, std::string_view content) {
    const std::string target = nativePath(path);
    std::string temporary = target + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        setLastFileError(errno);
        return false;
    }
    ::fchmod(fd, 0644);  // as a file made by writeWholeFile, not the temporary's 0600
    bool created = writeAllAndClose(fd, content);
    if (created && ::link(temporary.c_str(), target.c_str()) != 0) {
        int linkError = errno;
        created = false;
        setLastFileError(linkError);
        // A file system without hard links: a rename still never shows a partial file.
        if (linkError == EPERM || linkError == ENOTSUP || linkError == ENOSYS) {
            created = ::access(target.c_str(), F_OK) != 0 &&
                      ::rename(temporary.c_str(), target.c_str()) == 0;
        }
    }
    ::unlink(temporary.c_str());
    return created;
}

bool readWholeFile(std::string_view path, std::string* content) {
    content->clear();
    ReadFile file = ReadFile::open(path);
    if (!file.isOpen()) {
        return false;
    }
    char buffer[65536];
    std::int64_t offset = 0;
    for (;;) {
        std::int64_t count = file.readAt(offset, buffer, sizeof buffer);
        if (count < 0) {
            content->clear();
            return false;
        }
        if (count == 0) {
            return true;
        }
        content->append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
}

bool deleteFile(std::string_view path) {
    if (::unlink(nativePath(path).c_str()) != 0) {
        setLastFileError(errno);
        return false;
    }
    return true;
}

bool fileExists(std::string_view path) {
    return ::access(nativePath(path).c_str(), F_OK) == 0;
}

bool fileVersion(std::string_view path, FileVersion* version) {
    struct stat info {};
    if (::stat(nativePath(path).c_str(), &info) != 0) {
        return false;
    }
    auto nanoseconds = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
    };
    version->device = static_cast<std::uint64_t>(info.st_dev);
    version->inode = static_cast<std::uint64_t>(info.st_ino);
    version->size = static_cast<std::int64_t>(info.st_size);
    version->modifiedNanoseconds = nanoseconds(info.st_mtim);
    version->changedNanoseconds = nanoseconds(info.st_ctim);
    return true;
}

std::int64_t fileClockNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace tolvex::platform
