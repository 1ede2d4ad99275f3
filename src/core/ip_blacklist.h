// The IP blacklist: blacklist.txt in the working directory, one refused address per line.
#pragma once

#include <string_view>

namespace tolvex::core {

// True when a line of blacklist.txt, without its line end and without the spaces, tabs and CRs
// at either end, equals the address text. Called by the accept loop for every client and by the
// request path (any thread).
//
// A missing file is created with its header line in the language of the moment and an empty
// line (whole at once: a reader never finds it empty, and a list saved meanwhile is kept), and
// answers false. An existing file that cannot be read (no permission, a folder, no regular
// file) is left untouched, answers false, and is reported in the event log once for each
// version of it (another file under the name, another size or change time), not at every call.
// The file is read again whenever it changed since the last read; between changes each call is
// one lookup in the addresses read last, however long the list. Whether it changed is looked at
// (one system call) for every call while the file changed within the last 2 s, and at most once
// every 100 ms once it has stayed unchanged that long: an edit of a list left alone for a while
// takes effect within 100 ms, and the calls in between cost no system call.
bool isBlacklisted(std::string_view addressText);

}  // namespace tolvex::core
