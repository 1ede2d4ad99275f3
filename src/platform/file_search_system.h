// What the shared directory search (file_search.cpp) needs of the system, and what it offers the
// system's side in return: file_search_posix.cpp and file_search_win32.cpp each implement the os
// functions below, and CMake compiles the one of the system built for. Not a public header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_search.h"

namespace tolvex::platform {

// True when the text holds a "*" or a "?".
bool hasWildcard(std::string_view text);

namespace os {

// What stands at the path as the system's own look at it finds it, every character taken as it
// stands; a trailing separator names a folder or nothing. With identity, also which file or
// folder it is, when it is one (left unknown otherwise).
EntryKind statPath(std::string_view path, FileIdentity* identity = nullptr);

// Every entry of a folder (a native path), "." and ".." included, in no particular order, with
// whether it is a folder and, when details asks, its size and time; none when the folder cannot
// be read.
std::vector<DirectoryEntry> folderEntries(const std::string& folder, EntryDetails details);

// Describes the entry at a native path that names one (an exact name, no wildcard): whether it
// is a folder and, when details asks, its size and time. An entry the system cannot examine is
// left as it is (not a folder, 0 and 0).
void describeEntry(const std::string& path, EntryDetails details, DirectoryEntry* entry);

}  // namespace os

}  // namespace tolvex::platform
