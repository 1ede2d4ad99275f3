// Files that hold a secret, such as the HTTPS key in the working folder: readable and writable by
// this user alone, and replaced whole, never seen half-written.
#pragma once

#include <string_view>

namespace tolvex::platform {

// Puts the content at the path, replacing a file there: it is written to a new temporary file
// beside the path, created exclusively (never over an existing file or through a link) and
// private to this user (0600 on POSIX; on Windows the folder's own access rules), flushed to the
// disk, then renamed over the path, so a reader or a crash finds the old file or the new one
// whole. Any thread. False when a step failed (the temporary is then removed), with the thread's
// last file error set.
bool replaceWithPrivateFile(std::string_view path, std::string_view content);

// True when the file at the path (a link is not followed) is a regular file of this user that
// no other user may read or write (on POSIX no group or other permission bit; Windows leaves
// that to the folder's access rules and answers true for a regular file). Any thread.
bool isPrivateFile(std::string_view path);

}  // namespace tolvex::platform
