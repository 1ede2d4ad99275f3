#include "platform/file_search.h"

#include <sys/stat.h>
#include <algorithm>

#ifdef _WIN32
#include <io.h>
#else
#include <dirent.h>
#endif

#include "platform/file.h"

namespace tolvex::platform {

namespace {

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

bool hasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

EntryKind statPath(std::string_view path) {
    std::string native = nativePath(path);
#ifdef _WIN32
    // No name here can hold them; the system's lookup could take them as wildcards.
    if (hasWildcard(native)) {
        return EntryKind::None;
    }
    struct _stat64 info {};
    if (::_stat64(native.c_str(), &info) != 0) {
        return EntryKind::None;
    }
    if ((info.st_mode & _S_IFDIR) != 0) {
        return EntryKind::Folder;
    }
    return (info.st_mode & _S_IFREG) != 0 ? EntryKind::File : EntryKind::Other;
#else
    struct stat info {};
    if (::stat(native.c_str(), &info) != 0) {
        return EntryKind::None;
    }
    if (S_ISDIR(info.st_mode)) {
        return EntryKind::Folder;
    }
    return S_ISREG(info.st_mode) ? EntryKind::File : EntryKind::Other;
#endif
}

// Every name of a folder, "." and ".." included, in no particular order.
std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
#ifdef _WIN32
    _finddata64i32_t found{};
    intptr_t search = ::_findfirst64i32((folder + "\\*").c_str(), &found);
    if (search == -1) {
        return names;
    }
    do {
        names.emplace_back(found.name);
    } while (::_findnext64i32(search, &found) == 0);
    ::_findclose(search);
#else
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return names;
    }
    while (dirent* entry = ::readdir(directory)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(directory);
#endif
    return names;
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

std::vector<DirectoryEntry> searchDirectory(std::string_view pattern) {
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

    std::vector<std::string> names;
    if (hasWildcard(last)) {
        for (std::string& name : folderNames(nativeFolder)) {
            if (matchesWildcard(last, name)) {
                names.push_back(std::move(name));
            }
        }
    } else if (statPath(pattern) != EntryKind::None) {
        names.emplace_back(last);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        if (isDotEntry(a) != isDotEntry(b)) {
            return isDotEntry(a);
        }
        return a < b;  // byte-wise: std::string compares as unsigned char
    });
    for (std::string& name : names) {
        DirectoryEntry entry;
        std::string entryPath = nativeFolder;
        entryPath.push_back('/');
        entryPath.append(name);
        entry.isFolder = statPath(entryPath) == EntryKind::Folder;
        entry.name = std::move(name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

EntryKind entryKind(std::string_view path) {
    return path.empty() ? EntryKind::None : statPath(path);
}

bool pathExists(std::string_view path) {
    if (path.empty() || isSeparator(path.back())) {
        return false;
    }
    EntryKind kind = statPath(path);
    return kind == EntryKind::File || kind == EntryKind::Folder;
}

bool isFolder(std::string_view path) {
    return entryKind(path) == EntryKind::Folder;
}

}  // namespace tolvex::platform
