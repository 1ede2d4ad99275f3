// Directory search on POSIX: a look at a path is one stat, a folder's names come from readdir,
// and a name opens only itself.
#include "platform/file_search.h"

#include "platform/file.h"
#include "platform/file_search_system.h"

#include <dirent.h>
#include <sys/stat.h>

namespace tolvex::platform {

EntryKind os::statPath(std::string_view path, FileIdentity* identity) {
    std::string native = nativePath(path);
    struct stat info {};
    if (::stat(native.c_str(), &info) != 0) {
        return EntryKind::None;
    }
    const EntryKind kind = S_ISDIR(info.st_mode)   ? EntryKind::Folder
                           : S_ISREG(info.st_mode) ? EntryKind::File
                                                   : EntryKind::Other;
    if (identity != nullptr && kind != EntryKind::Other) {
        identity->device = static_cast<std::uint64_t>(info.st_dev);
        identity->index = static_cast<std::uint64_t>(info.st_ino);
    }
    return kind;
}

std::vector<std::string> os::folderNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return names;
    }
    while (dirent* entry = ::readdir(directory)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(directory);
    return names;
}

bool namesAnotherEntry(std::string_view, std::string_view) {
    return false;
}

}  // namespace tolvex::platform
