// Files on Windows: descriptors of the C runtime that no started program inherits, opened only
// on a disk through the wide calls (a path is UTF-8, platform/wide_text_win32.h), and writes made
// whole through a move.
#include "platform/file.h"

#include "platform/file_error.h"
#include "platform/file_system.h"
#include "platform/wide_text_win32.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace tolvex::platform {

const char os::kPathSeparator = '\\';

int os::writeSome(std::intptr_t file, const char* data, std::size_t size, std::size_t* written) {
    DWORD count = 0;
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(reinterpret_cast<HANDLE>(file), data, wanted, &count, nullptr)) {
        *written = 0;
        return errnoFromSystemError(GetLastError());
    }
    *written = count;
    return 0;
}

int os::closeWritten(std::intptr_t file) {
    return CloseHandle(reinterpret_cast<HANDLE>(file)) ? 0 : errnoFromSystemError(GetLastError());
}

namespace {

// 100-nanosecond intervals between 1601-01-01 (the system's file time origin) and the epoch.
constexpr std::int64_t kFileTimeEpochOffset = 116444736000000000LL;

std::int64_t fileTimeNanoseconds(std::int64_t fileTime) {
    return (fileTime - kFileTimeEpochOffset) * 100;
}

std::int64_t fileTimeNanoseconds(const FILETIME& time) {
    return fileTimeNanoseconds(static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime));
}

HANDLE osHandle(int descriptor) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

}  // namespace

ReadFile ReadFile::open(std::string_view path) {
    const std::optional<std::wstring> name = widePath(path);
    if (!name) {
        setLastFileError(ENOENT);  // bytes that are not UTF-8 name no file
        return ReadFile();
    }
    // Not inherited (no security attributes): a script run started meanwhile must not hold the
    // served file open. Shared for deleting too, so that the user may rename or remove a file
    // while a client downloads it.
    HANDLE handle = CreateFileW(name->c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setLastFileError(errnoFromSystemError(GetLastError()));
        return ReadFile();
    }
    int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        setLastFileError(EMFILE);
        return ReadFile();
    }
    BY_HANDLE_FILE_INFORMATION information{};
    // A device name ("nul", "con", "com1") opens a device, a pipe's name a pipe: only a file
    // on a disk is read, so that nothing here waits on a device.
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        setLastFileError(EINVAL);
        ::_close(fd);
        return ReadFile();
    }
    std::int64_t size = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
    return ReadFile(fd, size, fileTimeNanoseconds(information.ftLastWriteTime));
}

std::int64_t os::readAt(int descriptor, std::int64_t offset, char* buffer, std::size_t capacity) {
    // The offset travels with the call, so reads from two threads never move a shared position.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD count = 0;
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (!::ReadFile(osHandle(descriptor), buffer, wanted, &count, &at)) {
        DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) {
            return 0;
        }
        setLastFileError(errnoFromSystemError(error));
        return -1;
    }
    return static_cast<std::int64_t>(count);
}

std::int64_t ReadFile::readAt(std::int64_t offset, char* buffer, std::size_t capacity) const {
    return os::readAt(m_descriptor, offset, buffer, capacity);
}

void ReadFile::close() {
    if (m_descriptor >= 0) {
        ::_close(m_descriptor);
        m_descriptor = -1;
    }
}

// Nothing is kept on Windows: an open file there cannot be renamed or deleted by the user.
void closeKeptFiles() {}

namespace {

// Creates or opens a file for writing, not inherited by the programs this process starts.
// creation: CREATE_ALWAYS (emptied when it exists) or CREATE_NEW (fails when anything exists,
// a link included, which is then not followed).
HANDLE createForWriting(const std::wstring& path, DWORD creation) {
    DWORD flags =
        FILE_ATTRIBUTE_NORMAL | (creation == CREATE_NEW ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, creation, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        setLastFileError(errnoFromSystemError(GetLastError()));
    }
    return file;
}

// The path for the wide calls; nullopt, with the error recorded, for bytes that are not UTF-8.
std::optional<std::wstring> namedPath(std::string_view path) {
    std::optional<std::wstring> name = widePath(path);
    if (!name) {
        setLastFileError(EINVAL);
    }
    return name;
}

std::atomic<unsigned> temporaryCounter{0};

}  // namespace

bool writeWholeFile(std::string_view path, std::string_view content) {
    const std::optional<std::wstring> name = namedPath(path);
    HANDLE file = name ? createForWriting(*name, CREATE_ALWAYS) : INVALID_HANDLE_VALUE;
    return file != INVALID_HANDLE_VALUE &&
           writeAllAndClose(reinterpret_cast<std::intptr_t>(file), content);
}

bool writeNewPrivateFile(std::string_view path, std::string_view content) {
    // The folder's own access rules apply: on Windows a new file under the user's folders is
    // the user's (and the administrators') only.
    const std::optional<std::wstring> name = namedPath(path);
    HANDLE file = name ? createForWriting(*name, CREATE_NEW) : INVALID_HANDLE_VALUE;
    return file != INVALID_HANDLE_VALUE &&
           writeAllAndClose(reinterpret_cast<std::intptr_t>(file), content);
}

namespace {

// A new file of a unique name beside target, created exclusively: its handle, or
// INVALID_HANDLE_VALUE with the error recorded.
HANDLE createTemporaryBeside(const std::wstring& target, std::wstring* temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temporary = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                     std::to_wstring(temporaryCounter.fetch_add(1)) + L".tmp";
        HANDLE file = createForWriting(*temporary, CREATE_NEW);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// Writes the content to a new temporary beside the path and moves it there with the flags.
bool moveInWhole(std::string_view path, std::string_view content, DWORD moveFlags) {
    const std::optional<std::wstring> target = namedPath(path);
    if (!target) {
        return false;
    }
    std::wstring temporary;
    HANDLE file = createTemporaryBeside(*target, &temporary);
    if (file == INVALID_HANDLE_VALUE ||
        !writeAllAndClose(reinterpret_cast<std::intptr_t>(file), content)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    if (!MoveFileExW(temporary.c_str(), target->c_str(), moveFlags)) {
        setLastFileError(errnoFromSystemError(GetLastError()));
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool createWholeFile(std::string_view path, std::string_view content) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the path exists: a file that
    // appeared meanwhile is kept.
    return moveInWhole(path, content, MOVEFILE_WRITE_THROUGH);
}

bool replaceWithPrivateFile(std::string_view path, std::string_view content) {
    return moveInWhole(path, content, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

std::intptr_t os::createNewFile(std::string_view path) {
    const std::optional<std::wstring> name = namedPath(path);
    HANDLE file = name ? createForWriting(*name, CREATE_NEW) : INVALID_HANDLE_VALUE;
    return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(file);
}

bool moveWithoutReplacing(std::string_view from, std::string_view to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    const std::optional<std::wstring> source = namedPath(from);
    const std::optional<std::wstring> target = source ? namedPath(to) : std::nullopt;
    if (!target) {
        return false;
    }
    if (!MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_WRITE_THROUGH)) {
        setLastFileError(errnoFromSystemError(GetLastError()));
        return false;
    }
    return true;
}

bool resolvedPath(std::string_view path, std::string* resolved) {
    // Opened for its attributes only, shared every way; a folder needs the backup semantics.
    const std::optional<std::wstring> wide = namedPath(path);
    if (!wide) {
        return false;
    }
    HANDLE file = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        setLastFileError(errnoFromSystemError(GetLastError()));
        return false;
    }
    std::wstring buffer(32768, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             FILE_NAME_NORMALIZED);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (length == 0 || length >= buffer.size()) {
        setLastFileError(errnoFromSystemError(length == 0 ? error : ERROR_BUFFER_OVERFLOW));
        return false;
    }
    const std::optional<std::string> utf8 = utf8FromWide(std::wstring_view(buffer.data(), length));
    if (!utf8) {
        setLastFileError(EINVAL);
        return false;
    }
    std::string_view name(*utf8);
    if (name.starts_with("\\\\?\\UNC\\")) {
        *resolved = "\\\\" + std::string(name.substr(8));
    } else if (name.starts_with("\\\\?\\")) {
        *resolved = std::string(name.substr(4));
    } else {
        *resolved = std::string(name);
    }
    return true;
}

bool diskSpace(std::string_view path, std::int64_t* available, std::int64_t* total) {
    ULARGE_INTEGER free{};
    ULARGE_INTEGER size{};
    const std::optional<std::wstring> name = namedPath(path);
    if (!name || !GetDiskFreeSpaceExW(name->c_str(), &free, &size, nullptr)) {
        setLastFileError(errnoFromSystemError(GetLastError()));
        return false;
    }
    *available = static_cast<std::int64_t>(free.QuadPart);
    *total = static_cast<std::int64_t>(size.QuadPart);
    return true;
}

bool isPrivateFile(std::string_view path) {
    const std::optional<std::wstring> name = widePath(path);
    DWORD attributes = name ? GetFileAttributesW(name->c_str()) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool deleteFile(std::string_view path) {
    const std::optional<std::wstring> name = namedPath(path);
    if (!name) {
        return false;
    }
    if (!DeleteFileW(name->c_str())) {
        setLastFileError(errnoFromSystemError(GetLastError()));
        return false;
    }
    return true;
}

bool fileExists(std::string_view path) {
    const std::optional<std::wstring> name = widePath(path);
    return name && GetFileAttributesW(name->c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool fileVersion(std::string_view path, FileVersion* version) {
    const std::optional<std::wstring> name = widePath(path);
    if (!name) {
        return false;
    }
    // Opened for its attributes only, shared every way: never in the way of a writer.
    HANDLE file = CreateFileW(name->c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO times{};
    bool known = GetFileInformationByHandle(file, &information) != 0;
    bool timesKnown =
        known && GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) != 0;
    CloseHandle(file);
    if (!known) {
        return false;
    }
    version->device = information.dwVolumeSerialNumber;
    version->inode =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    version->size = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
    version->modifiedNanoseconds = fileTimeNanoseconds(information.ftLastWriteTime);
    version->changedNanoseconds =
        timesKnown ? fileTimeNanoseconds(times.ChangeTime.QuadPart) : version->modifiedNanoseconds;
    return true;
}

std::int64_t fileClockNanoseconds() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return fileTimeNanoseconds(now);
}

}  // namespace tolvex::platform
