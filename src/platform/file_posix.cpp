// Files on POSIX: descriptors opened close-on-exec and never waiting on a FIFO, the table of
// small files' kept descriptors, and writes made whole through a link or a rename.
#include "platform/file.h"

#include "platform/file_error.h"
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>

#include <memory>
#include <mutex>
#include <utility>

namespace tolvex::platform {

const char os::kPathSeparator = '/';

int os::writeSome(std::intptr_t file, const char* data, std::size_t size, std::size_t* written) {
    ssize_t count = ::write(static_cast<int>(file), data, size);
    if (count < 0) {
        *written = 0;
        return errno == EINTR ? 0 : errno;  // an interrupted write is simply made again
    }
    *written = static_cast<std::size_t>(count);
    return 0;
}

int os::closeWritten(std::intptr_t file) {
    return ::close(static_cast<int>(file)) != 0 ? errno : 0;
}

struct ReadFile::Shared {
    explicit Shared(int opened) : descriptor(opened) {}
    ~Shared() { ::close(descriptor); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    const int descriptor;
};

ReadFile::ReadFile(std::shared_ptr<const Shared> shared, std::int64_t size,
                   std::int64_t modifiedNanoseconds)
    : m_descriptor(shared->descriptor),
      m_size(size),
      m_modifiedNanoseconds(modifiedNanoseconds),
      m_shared(std::move(shared)) {}

namespace {

std::int64_t modifiedNanosecondsOf(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The same file with the same rights: while a descriptor is held its inode cannot be given to
// another file, so device and inode name it; the mode, the owner and the change time (which
// every write, chmod, chown, link or ACL change moves) tell whether an open now could differ.
bool sameFileAndRights(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
           a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The table of kept descriptors. Small enough to stay well inside the descriptors the server
// keeps apart from its connections, and to be searched in a moment under one lock.
constexpr std::size_t kKeptFiles = 32;
constexpr std::int64_t kLargestKeptFile = 64 * 1024;
// A kept file nobody asked for this long is closed at the next open of a file not kept (and a
// deleted one when its name is asked for again): at most 32 small files stay held meanwhile,
// and Stop lets go of all, so a drive the user wants to remove is free once the server stops.
constexpr std::int64_t kKeptUnusedNanoseconds = 2000000000;

struct KeptFile {
    std::string path;
    struct stat seen {};
    std::shared_ptr<const ReadFile::Shared> shared;
    std::int64_t lastUse = 0;
};

std::mutex keptLock;
KeptFile kept[kKeptFiles];  // guarded by keptLock

std::int64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The kept descriptor of the file at path when it still is the file a look at the path finds
// now, with that look's status; else null (and the entry, stale, is let go). The look is made
// outside the lock.
std::shared_ptr<const ReadFile::Shared> takeKept(const std::string& path, struct stat* now) {
    std::shared_ptr<const ReadFile::Shared> found;
    struct stat seen {};
    {
        std::lock_guard<std::mutex> hold(keptLock);
        for (KeptFile& entry : kept) {
            if (entry.shared && entry.path == path) {
                found = entry.shared;
                seen = entry.seen;
                break;
            }
        }
    }
    if (!found) {
        return nullptr;
    }
    const bool current = ::stat(path.c_str(), now) == 0 && sameFileAndRights(seen, *now);
    {
        std::lock_guard<std::mutex> hold(keptLock);
        for (KeptFile& entry : kept) {
            if (entry.shared == found) {
                if (current) {
                    entry.lastUse = monotonicNanoseconds();
                } else {
                    entry = KeptFile();  // found still holds it: closed after the lock
                }
            }
        }
    }
    return current ? found : nullptr;
}

// Keeps a freshly opened small file in the place of the least recently used entry, and lets go
// of those unused for long. The descriptors let go are closed once the lock is released.
void keep(const std::string& path, const struct stat& seen,
          std::shared_ptr<const ReadFile::Shared> shared) {
    std::shared_ptr<const ReadFile::Shared> released[kKeptFiles + 1];
    std::size_t releasedCount = 0;
    const std::int64_t now = monotonicNanoseconds();
    std::lock_guard<std::mutex> hold(keptLock);
    KeptFile* place = &kept[0];
    for (KeptFile& entry : kept) {
        if (entry.shared && (now - entry.lastUse > kKeptUnusedNanoseconds || entry.path == path)) {
            released[releasedCount++] = std::move(entry.shared);
            entry = KeptFile();
        }
        if (!entry.shared || (place->shared && entry.lastUse < place->lastUse)) {
            place = &entry;
        }
    }
    released[releasedCount++] = std::move(place->shared);
    place->path = path;
    place->seen = seen;
    place->shared = std::move(shared);
    place->lastUse = now;
}

}  // namespace

ReadFile ReadFile::open(std::string_view path) {
    const std::string native = nativePath(path);
    struct stat info {};
    if (std::shared_ptr<const Shared> shared = takeKept(native, &info)) {
        return ReadFile(std::move(shared), static_cast<std::int64_t>(info.st_size),
                        modifiedNanosecondsOf(info));
    }
    // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever if none comes; a device
    // could hold the thread as long. Opened so, anything but a regular file is closed unread.
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        setLastFileError(errno);
        return ReadFile();
    }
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
    // takes the descriptor over (sending it to a socket) meets a non-blocking file. It is the
    // only status flag open set that F_SETFL changes, so clearing them all needs no F_GETFL.
    ::fcntl(fd, F_SETFL, 0);
    const auto size = static_cast<std::int64_t>(info.st_size);
    if (size > kLargestKeptFile) {
        return ReadFile(fd, size, modifiedNanosecondsOf(info));
    }
    auto shared = std::make_shared<const Shared>(fd);
    keep(native, info, shared);
    return ReadFile(std::move(shared), size, modifiedNanosecondsOf(info));
}

void closeKeptFiles() {
    std::shared_ptr<const ReadFile::Shared> released[kKeptFiles];
    std::lock_guard<std::mutex> hold(keptLock);
    for (std::size_t i = 0; i < kKeptFiles; ++i) {
        released[i] = std::move(kept[i].shared);
        kept[i] = KeptFile();
    }
}

std::int64_t os::readAt(int descriptor, std::int64_t offset, char* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t count = ::pread(descriptor, buffer, capacity, static_cast<off_t>(offset));
        if (count >= 0) {
            return count;
        }
        if (errno != EINTR) {
            setLastFileError(errno);
            return -1;
        }
    }
}

std::int64_t ReadFile::readAt(std::int64_t offset, char* buffer, std::size_t capacity) const {
    return os::readAt(m_descriptor, offset, buffer, capacity);
}

void ReadFile::close() {
    if (m_shared) {
        m_shared.reset();  // a kept descriptor is closed by its last holder
        m_descriptor = -1;
    } else if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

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
