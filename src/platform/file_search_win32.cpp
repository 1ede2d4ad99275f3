// Directory search on Windows: a look at a path through its attributes, a folder's names with
// their kinds, sizes and times from FindFirstFile, and the names the system would open as another
// entry than they seem to name.
#include "platform/file_search.h"

#include "platform/file.h"
#include "platform/file_search_system.h"
#include "platform/wide_text_win32.h"

#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>

#include <algorithm>

namespace tolvex::platform {

namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

// True for a name the system takes for a device wherever it stands ("nul", "con.txt",
// "COM1 .log"): its part before the first dot, trailing blanks left off, is a device's name.
bool isDeviceName(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') {
        base.remove_suffix(1);
    }
    for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
        if (equalsIgnoringAsciiCase(base, device)) {
            return true;
        }
    }
    if (base.size() < 4 || !(equalsIgnoringAsciiCase(base.substr(0, 3), "com") ||
                             equalsIgnoringAsciiCase(base.substr(0, 3), "lpt"))) {
        return false;
    }
    // "1" to "9", and the superscript digits one to three (in UTF-8, as every name here is)
    // that the system also accepts.
    std::string_view digit = base.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00B9" ||
           digit == "\u00B2" || digit == "\u00B3";
}

std::string_view lastSegment(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// True when the entry at the path, whose last segment is given, has that very name (in any
// letter case), as the folder's own search gives it; false for a short name of a longer one,
// and whenever the search cannot tell (a missing entry, a share that gives short names back
// unchanged to every other call): an alias is decided by the name the system keeps, never by a
// look that failed.
bool isItsOwnName(std::string_view path, std::string_view segment) {
    const std::optional<std::wstring> wideSegment = wideFromUtf8(segment);
    const std::optional<std::wstring> pattern = widePath(path);
    if (!wideSegment || !pattern) {
        return false;
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(search);
    return CompareStringOrdinal(found.cFileName, -1, wideSegment->c_str(),
                                static_cast<int>(wideSegment->size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

EntryKind os::statPath(std::string_view path, FileIdentity* identity) {
    std::string native = nativePath(path);
    // No name here can hold them; the system's lookup could take them as wildcards. The "?" of
    // a "\\?\" prefix is none: it only asks for the path to be taken as it stands.
    if (hasWildcard(afterLongPathPrefix(native))) {
        return EntryKind::None;
    }
    // The system's lookup of a folder takes no trailing separator ("C:\\www\\" is not found
    // by the C runtime's stat): it is cut off, except the one of a root ("C:\\", "\\").
    bool trailingSeparator = !native.empty() && native.back() == '\\';
    const std::size_t prefixLength = native.size() - afterLongPathPrefix(native).size();
    auto isRoot = [&] {
        return native.size() == prefixLength + 3 && native[prefixLength + 1] == ':';
    };
    while (native.size() > prefixLength + 1 && native.back() == '\\' && !isRoot()) {
        native.pop_back();
    }
    const std::optional<std::wstring> name = widePath(native);
    DWORD attributes = name ? GetFileAttributesW(name->c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return EntryKind::None;
    }
    EntryKind kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder
                     : trailingSeparator                          ? EntryKind::None
                     : isDeviceName(lastSegment(native))          ? EntryKind::Other
                                                                  : EntryKind::File;
    // The attributes tell no identity: one more look, opening the entry for its attributes only.
    if (identity != nullptr && (kind == EntryKind::File || kind == EntryKind::Folder)) {
        fileIdentity(native, identity);
    }
    return kind;
}

namespace {

// 100-nanosecond intervals between 1601-01-01 (the system's file time origin) and the epoch.
constexpr std::int64_t kFileTimeEpochOffset = 116444736000000000LL;

std::int64_t nanosecondsSinceEpoch(const FILETIME& time) {
    auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                           time.dwLowDateTime);
    return (ticks - kFileTimeEpochOffset) * 100;
}

// The find data and the attribute data carry the same fields; the details cost nothing here,
// so they are always filled.
template <typename FoundData>
void describeFromData(const FoundData& found, DirectoryEntry* entry) {
    entry->isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry->size =
        entry->isFolder
            ? 0
            : static_cast<std::int64_t>((static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) |
                                        found.nFileSizeLow);
    entry->modifiedNanoseconds = nanosecondsSinceEpoch(found.ftLastWriteTime);
}

}  // namespace

std::vector<DirectoryEntry> os::folderEntries(const std::string& folder, EntryDetails) {
    std::vector<DirectoryEntry> entries;
    const std::optional<std::wstring> pattern = widePath(folder + "\\*");
    WIN32_FIND_DATAW found{};
    HANDLE search = pattern ? FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &found,
                                               FindExSearchNameMatch, nullptr, 0)
                            : INVALID_HANDLE_VALUE;
    if (search == INVALID_HANDLE_VALUE) {
        return entries;
    }
    do {
        // A name with a lone surrogate has no UTF-8 form: no link could ever reach it, so it is
        // not listed.
        std::optional<std::string> name = utf8FromWide(found.cFileName);
        if (!name) {
            continue;
        }
        DirectoryEntry entry;
        entry.name = std::move(*name);
        describeFromData(found, &entry);
        entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

void os::describeEntry(const std::string& path, EntryDetails, DirectoryEntry* entry) {
    const std::optional<std::wstring> name = widePath(path);
    WIN32_FILE_ATTRIBUTE_DATA found{};
    if (name && GetFileAttributesExW(name->c_str(), GetFileExInfoStandard, &found)) {
        describeFromData(found, entry);
    }
}

bool namesAnotherEntry(std::string_view folder, std::string_view path) {
    std::size_t at = path.substr(0, folder.size()) == folder ? folder.size() : 0;
    // A drive letter in front of the whole path is the one ":" a path may hold.
    if (at == 0 && path.size() >= 2 && path[1] == ':') {
        at = 2;
    }
    while (at < path.size()) {
        std::size_t end = path.find_first_of("/\\", at);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view segment = path.substr(at, end - at);
        if (!segment.empty()) {
            // The system drops trailing dots and blanks ("a.php." opens a.php), reads what
            // follows a ":" as a stream of the file ("a.php::$DATA") and opens a device for a
            // device's name, whatever folder it stands in.
            // A lone "." before another name only repeats its folder ("docs\\.\\a.txt" is
            // docs\\a.txt); as the last one it names what stands before it ("a.php\\.").
            bool isLast = path.find_first_not_of("/\\", end) == std::string_view::npos;
            bool repeatsItsFolder = segment == "." && !isLast;
            if ((!repeatsItsFolder && (segment.back() == '.' || segment.back() == ' ')) ||
                segment.find(':') != std::string_view::npos || isDeviceName(segment)) {
                return true;
            }
            // A short name ("LONGNA~1.PHP") opens the entry of its long name, whose extension
            // may be another one.
            if (segment.find('~') != std::string_view::npos &&
                !isItsOwnName(path.substr(0, end), segment)) {
                return true;
            }
        }
        at = end + 1;
    }
    return false;
}

}  // namespace tolvex::platform
