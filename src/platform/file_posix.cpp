// Files on POSIX: descriptors opened close-on-exec and never waiting on a FIFO, the table of
// small files' kept descriptors with the thread that lets go of the idle ones, and writes made
// whole through a link or a rename.
#include "platform/file.h"

#include "platform/file_error.h"
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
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
// A kept file nobody asked for this long is closed by the sweeper thread: a kept descriptor
// keeps its drive busy (it cannot be unmounted), so none outlives this idle time by more than a
// moment, whether or not another file is asked for; Stop lets go of all at once.
constexpr std::int64_t kKeptUnusedNanoseconds = 2000000000;

struct KeptFile {
    std::string path;
    struct stat seen {};
    std::shared_ptr<const ReadFile::Shared> shared;
    std::int64_t lastUse = 0;
};

struct KeptTable {
    std::mutex lock;
    KeptFile files[kKeptFiles];  // guarded by lock
    // Woken when a file is kept, so that the sweeper, asleep while none is, starts counting.
    std::condition_variable fileKept;
    std::once_flag sweeperStarted;
};

// Never destroyed: the sweeper thread may still look at it while the process ends.
KeptTable& keptTable() {
    static KeptTable* table = new KeptTable;
    return *table;
}

std::int64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The sweeper thread's loop: asleep while nothing is kept, else until the oldest use of a kept
// file is kKeptUnusedNanoseconds old, when every file unused that long is let go. The
// descriptors let go are closed once the lock is released (a reader may still hold one: then
// it is closed by that reader).
[[noreturn]] void sweepKeptFiles() {
    KeptTable& table = keptTable();
    std::unique_lock<std::mutex> hold(table.lock);
    for (;;) {
        std::int64_t oldestUse = INT64_MAX;
        for (const KeptFile& entry : table.files) {
            if (entry.shared) {
                oldestUse = std::min(oldestUse, entry.lastUse);
            }
        }
        if (oldestUse == INT64_MAX) {
            table.fileKept.wait(hold);
            continue;
        }
        const std::int64_t wait = oldestUse + kKeptUnusedNanoseconds - monotonicNanoseconds();
        if (wait > 0) {
            // The coarse clock may lag by a tick: a wake a little early only loops once more.
            table.fileKept.wait_for(hold, std::chrono::nanoseconds(wait));
            continue;
        }
        std::shared_ptr<const ReadFile::Shared> released[kKeptFiles];
        const std::int64_t now = monotonicNanoseconds();
        for (std::size_t i = 0; i < kKeptFiles; ++i) {
            KeptFile& entry = table.files[i];
            if (entry.shared && now - entry.lastUse >= kKeptUnusedNanoseconds) {
                released[i] = std::move(entry.shared);
                entry = KeptFile();
            }
        }
        hold.unlock();
        for (std::shared_ptr<const ReadFile::Shared>& descriptor : released) {
            descriptor.reset();
        }
        hold.lock();
    }
}

// The kept descriptor of the file at path when it still is the file a look at the path finds
// now, with that look's status; else null (and the entry, stale, is let go). The look is made
// outside the lock.
std::shared_ptr<const ReadFile::Shared> takeKept(const std::string& path, struct stat* now) {
    KeptTable& table = keptTable();
    std::shared_ptr<const ReadFile::Shared> found;
    struct stat seen {};
    {
        std::lock_guard<std::mutex> hold(table.lock);
        for (KeptFile& entry : table.files) {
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
        std::lock_guard<std::mutex> hold(table.lock);
        for (KeptFile& entry : table.files) {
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

// Keeps a freshly opened small file in the place of an earlier entry of its path, or else of
// the least recently used one. The descriptor let go is closed once the lock is released.
void keep(const std::string& path, const struct stat& seen,
          std::shared_ptr<const ReadFile::Shared> shared) {
    KeptTable& table = keptTable();
    std::call_once(table.sweeperStarted, [] { std::thread(sweepKeptFiles).detach(); });
    std::shared_ptr<const ReadFile::Shared> released;
    std::lock_guard<std::mutex> hold(table.lock);
    KeptFile* place = &table.files[0];
    for (KeptFile& entry : table.files) {
        if (entry.shared && entry.path == path) {
            place = &entry;
            break;
        }
        if (!entry.shared || (place->shared && entry.lastUse < place->lastUse)) {
            place = &entry;
        }
    }
    released = std::move(place->shared);
    place->path = path;
    place->seen = seen;
    place->shared = std::move(shared);
    place->lastUse = monotonicNanoseconds();
    table.fileKept.notify_one();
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
    KeptTable& table = keptTable();
    std::shared_ptr<const ReadFile::Shared> released[kKeptFiles];
    std::lock_guard<std::mutex> hold(table.lock);
    for (std::size_t i = 0; i < kKeptFiles; ++i) {
        released[i] = std::move(table.files[i].shared);
        table.files[i] = KeptFile();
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

namespace {

// A new file of a unique name beside target, created exclusively and private to this user
// (mkostemp's 0600): its descriptor, or -1 with the error recorded.
int createTemporaryBeside(const std::string& target, std::string* temporary) {
    *temporary = target + ".XXXXXX";
    int fd = ::mkostemp(temporary->data(), O_CLOEXEC);
    if (fd < 0) {
        setLastFileError(errno);
    }
    return fd;
}

}  // namespace

bool createWholeFile(std::string_view path, std::string_view content) {
    const std::string target = nativePath(path);
    std::string temporary;
    int fd = createTemporaryBeside(target, &temporary);
    if (fd < 0) {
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

bool replaceWithPrivateFile(std::string_view path, std::string_view content) {
    const std::string target = nativePath(path);
    std::string temporary;
    int fd = createTemporaryBeside(target, &temporary);
    if (fd < 0) {
        return false;
    }
    // Flushed before the rename: else a crash could leave the name on an empty file.
    std::size_t written = 0;
    int error = 0;
    while (error == 0 && written < content.size()) {
        std::size_t count = 0;
        error = os::writeSome(fd, content.data() + written, content.size() - written, &count);
        written += count;
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        setLastFileError(error);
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
