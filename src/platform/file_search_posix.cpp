// Directory search on POSIX: a look at a path is one stat, a folder's names and kinds come from
// readdir (a size and a time cost one fstatat each), and a name opens only itself.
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

namespace {

void describeFromStatus(const struct stat& info, EntryDetails details, DirectoryEntry* entry) {
    entry->isFolder = S_ISDIR(info.st_mode);
    entry->identity.device = static_cast<std::uint64_t>(info.st_dev);
    entry->identity.index = static_cast<std::uint64_t>(info.st_ino);
    if (details == EntryDetails::SizeAndTime) {
        entry->size = entry->isFolder ? 0 : static_cast<std::int64_t>(info.st_size);
        entry->modifiedNanoseconds =
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
}

}  // namespace

std::vector<DirectoryEntry> os::folderEntries(const std::string& folder, EntryDetails details) {
    std::vector<DirectoryEntry> entries;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return entries;
    }
    // The entries of one folder lie on its device, but for the mount points among them, which
    // are folders and never one of the program's own files.
    struct stat folderInfo {};
    const bool folderKnown = ::fstat(::dirfd(directory), &folderInfo) == 0;
    while (dirent* found = ::readdir(directory)) {
        DirectoryEntry entry;
        entry.name = found->d_name;
        // The kind comes with the name, except for a link (described by what it leads to) and
        // on the file systems that do not keep it (DT_UNKNOWN).
        bool kindKnown = found->d_type != DT_LNK && found->d_type != DT_UNKNOWN;
        struct stat info {};
        if (kindKnown && details == EntryDetails::KindOnly && folderKnown) {
            entry.isFolder = found->d_type == DT_DIR;
            entry.identity.device = static_cast<std::uint64_t>(folderInfo.st_dev);
            entry.identity.index = static_cast<std::uint64_t>(found->d_ino);
        } else if (::fstatat(::dirfd(directory), found->d_name, &info, 0) == 0) {
            describeFromStatus(info, details, &entry);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(directory);
    return entries;
}

void os::describeEntry(const std::string& path, EntryDetails details, DirectoryEntry* entry) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        describeFromStatus(info, details, entry);
    }
}

bool namesAnotherEntry(std::string_view, std::string_view) {
    return false;
}

}  // namespace tolvex::platform
