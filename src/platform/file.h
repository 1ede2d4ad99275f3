// Files of the served folder and of the working directory, as the serving core uses them.
//
// Paths may use "\\" or "/" as separators (the served paths mix both); this layer maps them to
// the system's. Every failure records its error for the calling thread (platform/file_error.h).
// Descriptors are close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tolvex::platform {

// The path with every "\\" and "/" turned into this system's separator.
std::string nativePath(std::string_view path);

// A file open for reading, binary. Move-only; closes itself.
class ReadFile {
public:
    ReadFile() = default;
    ~ReadFile();
    ReadFile(ReadFile&& other) noexcept;
    ReadFile& operator=(ReadFile&& other) noexcept;
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    // Opens a regular file; anything else (missing, a folder, a FIFO, a device) gives a closed
    // ReadFile, and never waits: a FIFO without a writer does not hold the caller. Any thread.
    // On POSIX systems the descriptors of small files (64 KiB at most) are kept open in a table
    // of a few dozen, and a later open of the same path takes the kept one when a look at the
    // path finds the very same file (device, inode, mode, owner and change time unchanged): one
    // system call instead of four. The size and time are then that look's, so the ReadFile is
    // the one a fresh open would give. A kept descriptor stays valid while any ReadFile holds it.
    // One unused for 2 s is let go by a thread of the table's own (started with the first kept
    // file, asleep while none is kept), whether or not anything else is opened meanwhile.
    static ReadFile open(std::string_view path);

    bool isOpen() const { return m_descriptor >= 0; }
    // The size in bytes when the file was opened, 64-bit (files of 2 GiB and more).
    std::int64_t size() const { return m_size; }
    // When the content last changed, in nanoseconds since the epoch (to the precision the
    // system keeps), as the file stood when it was opened.
    std::int64_t modifiedNanoseconds() const { return m_modifiedNanoseconds; }
    // Reads up to capacity bytes at offset; returns the count (0 at the end), -1 on failure.
    std::int64_t readAt(std::int64_t offset, char* buffer, std::size_t capacity) const;
    // The system descriptor, for sending the file straight to a socket.
    int descriptor() const { return m_descriptor; }
    void close();

    // A descriptor shared with the table of kept files: closed when its last holder lets go.
    struct Shared;

private:
    ReadFile(int descriptor, std::int64_t size, std::int64_t modifiedNanoseconds)
        : m_descriptor(descriptor), m_size(size), m_modifiedNanoseconds(modifiedNanoseconds) {}
    ReadFile(std::shared_ptr<const Shared> shared, std::int64_t size,
             std::int64_t modifiedNanoseconds);
    int m_descriptor = -1;
    std::int64_t m_size = 0;
    std::int64_t m_modifiedNanoseconds = 0;
    std::shared_ptr<const Shared> m_shared;  // set when m_descriptor is a kept one
};

// Closes every kept descriptor the table holds (those still read go when their reader is done),
// so that nothing of the served folder stays open: the server's Stop calls it, after which the
// drive it lies on can be removed. Any thread.
void closeKeptFiles();

// Writes a whole file, creating or emptying it. False on failure.
bool writeWholeFile(std::string_view path, std::string_view content);
// Creates a file with the whole content when nothing exists at the path yet. The content goes
// to a temporary file of a unique name beside it, which is then linked in under the path, so a
// reader finds either no file or the whole content, never an empty or partial one, and a file
// that appeared meanwhile (made by another thread, or saved by the user) is kept as it is. Any
// thread. False when the path already exists or a step failed (nothing is then left behind).
bool createWholeFile(std::string_view path, std::string_view content);
// Creates a file private to this user (0600) with the whole content, only when nothing exists at
// the path (a link there is not followed). Any thread. False when the path exists or a step
// failed, with the thread's last file error set.
bool writeNewPrivateFile(std::string_view path, std::string_view content);
// Puts the content at the path, replacing a file there, for a file that holds a secret (the
// HTTPS key): it is written to a new temporary file beside the path, created exclusively (never
// over an existing file or through a link) and private to this user (0600 on POSIX; on Windows
// the folder's own access rules), flushed to the disk on POSIX, then renamed over the path, so a
// reader or a crash finds the old file or the new one whole. Any thread. False when a step
// failed (the temporary is then removed), with the thread's last file error set.
bool replaceWithPrivateFile(std::string_view path, std::string_view content);
// True when the file at the path (a link is not followed) is a regular file of this user that
// no other user may read or write (on POSIX no group or other permission bit; Windows leaves
// that to the folder's access rules and answers true for a regular file). Any thread.
bool isPrivateFile(std::string_view path);
// Reads a whole regular file, through ReadFile::open (so it never waits on a FIFO or a
// device). False on failure or for anything else than a regular file (content left empty).
bool readWholeFile(std::string_view path, std::string* content);
// Removes a file. False on failure.
bool deleteFile(std::string_view path);
// True when something exists at the path, readable or not (used to tell an unreadable file
// from a missing one).
bool fileExists(std::string_view path);

// A file being written that nothing else may have made: created only where nothing stood (a
// link there is not followed), written in pieces, closed. An upload is written so under a
// temporary name and moved to its own once whole. Move-only; closes itself (the file stays).
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates the file, readable by others as one writeWholeFile makes. A closed NewFile, with
    // the thread's last file error set, when anything exists at the path or it cannot be made.
    // Any thread.
    static NewFile create(std::string_view path);
    bool isOpen() const { return m_file != -1; }
    // Writes every byte at the end. False, with the error recorded, when a write failed.
    bool append(std::string_view bytes);
    // Closes the file. False, with the error recorded, when the system could not finish a write.
    bool close();

private:
    explicit NewFile(std::intptr_t file) : m_file(file) {}
    std::intptr_t m_file = -1;  // a descriptor on POSIX, a HANDLE on Windows
};

// Gives the file at from the name to, only when nothing stands at to: a file appearing there
// meanwhile is never replaced. False, with the thread's last file error set (EEXIST when to was
// taken), when it could not. from and to lie in the same folder; neither is open. Any thread.
bool moveWithoutReplacing(std::string_view from, std::string_view to);

// The path with every link followed and every "." and ".." taken out, absolute, in the system's
// separators (on Windows without the "\\?\" prefix); false when it names nothing. Any thread.
bool resolvedPath(std::string_view path, std::string* resolved);

// The bytes this user may still write on the volume that holds path, and the volume's size.
// False when the system cannot tell. Any thread.
bool diskSpace(std::string_view path, std::int64_t* available, std::int64_t* total);

// Which file or folder an entry is, whatever name reaches it (another case, a link, a hard
// link): its device and inode on POSIX, its volume serial number and file index on Windows.
// Both zero when unknown.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool known() const { return device != 0 || index != 0; }
    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& identity) const {
        return static_cast<std::size_t>(identity.index * 0x9E3779B97F4A7C15ull ^ identity.device);
    }
};

// The identity of what the path names, links followed; false when it cannot be looked at.
// Any thread.
bool fileIdentity(std::string_view path, FileIdentity* identity);

// What tells one version of a file from another without reading it: which file it is, its size,
// and when its content and its entry last changed (to the nanosecond the system keeps).
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool operator==(const FileVersion&) const = default;
};
// The version of the file at the path, false when it cannot be examined (nothing is recorded:
// a missing file is an expected answer here). Any thread.
bool fileVersion(std::string_view path, FileVersion* version);
// The wall-clock time in nanoseconds since the epoch, on the clock file times are taken from.
std::int64_t fileClockNanoseconds();

}  // namespace tolvex::platform
