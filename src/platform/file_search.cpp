// Directory search, the part the same on every system: the wildcard match, the listing's order
// and the path tests over the system's look at one path. What it asks of the system is in
// file_search_system.h.
#include "platform/file_search.h"

#include "platform/file.h"
#include "platform/file_search_system.h"

#include <algorithm>

namespace tolvex::platform {

bool hasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

namespace {

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

bool isDotEntry(const std::string& name) {
    return name == "." || name == "..";
}

}  // namespace

bool matchesWildcard(std::string_view pattern, std::string_view name) {
    // Iterative match with one backtrack point: the last "*" seen.
    std::size_t p = 0, n = 0, starAt = std::string_view::npos, matchedFrom = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            matchedFrom = n;
        } else if (starAt != std::string_view::npos) {
            p = starAt + 1;
            n = ++matchedFrom;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::vector<DirectoryEntry> searchDirectory(std::string_view pattern, EntryDetails details) {
    std::vector<DirectoryEntry> entries;
    if (pattern.empty() || isSeparator(pattern.back())) {
        return entries;
    }
    std::size_t cut = pattern.find_last_of("/\\");
    // No separator: the working directory; a separator in front only: the file system's root.
    std::string_view folder = cut == std::string_view::npos ? std::string_view(".")
                              : cut == 0                    ? pattern.substr(0, 1)
                                                            : pattern.substr(0, cut);
    std::string_view last = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
    std::string nativeFolder = nativePath(folder);

    if (hasWildcard(last)) {
        for (DirectoryEntry& entry : os::folderEntries(nativeFolder, details)) {
            if (matchesWildcard(last, entry.name)) {
                entries.push_back(std::move(entry));
            }
        }
    } else if (os::statPath(pattern) != EntryKind::None) {
        DirectoryEntry entry;
        entry.name = std::string(last);
        os::describeEntry(nativePath(pattern), details, &entry);
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
        if (isDotEntry(a.name) != isDotEntry(b.name)) {
            return isDotEntry(a.name);
        }
        return a.name < b.name;  // byte-wise: std::string compares as unsigned char
    });
    return entries;
}

EntryKind entryKind(std::string_view path) {
    return path.empty() ? EntryKind::None : os::statPath(path);
}

EntryKind entryKind(std::string_view path, FileIdentity* identity) {
    *identity = FileIdentity();
    return path.empty() ? EntryKind::None : os::statPath(path, identity);
}

bool pathExists(std::string_view path) {
    if (path.empty() || isSeparator(path.back())) {
        return false;
    }
    EntryKind kind = os::statPath(path);
    return kind == EntryKind::File || kind == EntryKind::Folder;
}

bool isFolder(std::string_view path) {
    return entryKind(path) == EntryKind::Folder;
}

}  // namespace tolvex::platform
