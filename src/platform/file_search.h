// Directory search as the serving core relies on it: the exact lookup of one requested name,
// the listing's search with "*" and "?" wildcards in the last component, and the folder test.
//
// "\\" and "/" are both separators. To searchDirectory and pathExists a path that ends in a
// separator names no entry (so a folder asked for with its trailing "/" is not found, and the
// caller goes on to its index pages).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace tolvex::platform {

// True where the file system takes names without their letters' case (Windows), so that
// "CONFIG.INI" names config.ini.
#ifdef _WIN32
inline constexpr bool kNamesIgnoreCase = true;
#else
inline constexpr bool kNamesIgnoreCase = false;
#endif

struct DirectoryEntry {
    std::string name;  // the entry's own name, as the system gives it
    bool isFolder = false;
    // Filled by a search asked for EntryDetails::SizeAndTime (on Windows by every search: they
    // come with the name), else 0, and 0 for an entry the system cannot examine (a link to
    // nothing): the size in bytes (0 for a folder) and the last change of its content, in
    // nanoseconds since the epoch (UTC).
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    // Which file or folder it is (POSIX: a link, what it leads to); unknown where the search
    // gives none (Windows).
    FileIdentity identity = {};
};

// What a search tells of each entry beyond its name. Windows gives the size and the time with
// the name at no cost; POSIX gives at most the kind with the name, and each size and time is
// one more look at the entry, which only a caller that shows them should pay for.
enum class EntryDetails { KindOnly, SizeAndTime };

// The entries that a search pattern names: the last component of pattern is matched against
// the names of the folder before it ("*": any run of characters, "?": any one character,
// everything else byte for byte); a pattern without a separator searches the working
// directory. Order: "." and ".." first when they match, then the other names sorted byte-wise.
// Empty when the pattern ends in a separator or the folder cannot be read. A link is described
// by what it leads to. Any thread.
std::vector<DirectoryEntry> searchDirectory(std::string_view pattern,
                                            EntryDetails details = EntryDetails::KindOnly);

// What stands at a path. Only regular files and folders are ever served: anything else (a
// FIFO, a device, a socket) could hold the worker that opens it for ever.
enum class EntryKind { None, File, Folder, Other };

// What the path names, every character taken as it stands: "*" and "?" are plain characters
// here, so a request can never reach other names than its own through them (where names cannot
// hold them, the answer is None). A trailing separator is allowed and names a folder or None.
// Any thread.
EntryKind entryKind(std::string_view path);
// entryKind, and the identity of what stands there (links followed) when it is a file or a
// folder: from the same look on POSIX, from one more on Windows. Any thread.
EntryKind entryKind(std::string_view path, FileIdentity* identity);

// True when exactly this path names a regular file or a folder ("*" and "?" are plain
// characters, as in entryKind). False for a path that ends in a separator. The dispatcher's
// existence test for the requested name. Any thread.
bool pathExists(std::string_view path);

// True when the path names an existing folder (a trailing separator is allowed). Any thread.
bool isFolder(std::string_view path);

// True when the system would open another entry than the one the path names as written, so
// that what the name seems to be (its extension above all) is not what would be served: on
// Windows a segment after folder (path lies inside it; otherwise the whole path) that ends in a
// dot or a blank ("a.php." and "a.php " open a.php), that holds a ":" (a stream: "a.php::$DATA";
// a drive letter in front of the whole path is allowed), that is a device's name ("nul",
// "con.txt", "com1"), or that holds a "~" and is the short name of an entry whose long name
// differs ("LONGNA~1.PHP"). Always false on POSIX, where a name opens only itself. The
// dispatcher, before it looks at the requested path; any thread.
bool namesAnotherEntry(std::string_view folder, std::string_view path);

// True when name matches the wildcard pattern ("*" any run, "?" any one character). Pure.
bool matchesWildcard(std::string_view pattern, std::string_view name);

}  // namespace tolvex::platform
