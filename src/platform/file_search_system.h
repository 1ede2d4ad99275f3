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

// Every name of a folder (a native path), "." and ".." included, in no particular order; none
// when it cannot be read.
std::vector<std::string> folderNames(const std::string& folder);

}  // namespace os

}  // namespace tolvex::platform
