// Directory search as the serving core relies on it: an exact path, or "*" and "?" wildcards
// in the last component, and the folder-attribute test.
//
// "\\" and "/" are both separators. A path that ends in a separator names no entry (so a folder
// asked for with its trailing "/" is not found, and the caller goes on to its index pages).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvex::platform {

struct DirectoryEntry {
    std::string name;  // the entry's own name, as the system gives it
    bool isFolder = false;
};

// The entries that a search pattern names: the last component of pattern is matched against
// the names of the folder before it ("*": any run of characters, "?": any one character,
// everything else byte for byte); a pattern without a separator searches the working
// directory. Order: "." and ".." first when they match, then the other names sorted byte-wise.
// Empty when the pattern ends in a separator or the folder cannot be read. Any thread.
std::vector<DirectoryEntry> searchDirectory(std::string_view pattern);

// True when searching for exactly this path finds an entry: files and folders both count; with
// wildcards in the last component, when any entry matches. False for a path that ends in a
// separator. Any thread.
bool pathExists(std::string_view path);

// True when the path names an existing folder (a trailing separator is allowed). Any thread.
bool isFolder(std::string_view path);

// True when name matches the wildcard pattern ("*" any run, "?" any one character). Pure.
bool matchesWildcard(std::string_view pattern, std::string_view name);

}  // namespace tolvex::platform
