// The program's own files, which no request may reach by any name: in the working folder
// config.ini, its temporary and crash copies (config.ini.tmp, config.ini.crash), pelmora.log,
// blacklist.txt, and the php folder with all it holds.
#pragma once

#include <memory>
#include <string_view>

#include "core/server_settings.h"
#include "platform/file.h"
#include "platform/file_search.h"

namespace tolvex::core {

// The settings snapshot of the Start a connection is served under (its settingsShare): the
// files are looked up afresh for each Start. Null for a connection built outside a Start (a
// test's, a fuzz target's), which goes by the 100 ms rule alone.
using StartedSettings = std::shared_ptr<const ServerSettings>;

// True when path, whose look found the file or folder identity, reaches one of the program's
// own files: its identity is one of theirs (so no name reaches them: another case, a symbolic
// or hard link, a served folder that is the working folder or lies above it), or a segment of
// the path bears one of their names (ignoring case where names do) and stands in the working
// folder (the copies come and go between two looks, and a file replaced since the last look has
// a new identity). The identities are looked up at the first call of each Start and again, at
// most every 100 ms, when one of the files, the working folder or a folder of php/ is no longer the
// one looked at: a request costs a lookup in a set, plus a look at the folder for a segment that
// bears one of the names. The identities are those of the Start the request is served under
// (looked up at its first request). The dispatcher, for every entry it would serve, run or
// list; any thread.
bool reachesOwnFile(const StartedSettings& startedWith, std::string_view path,
                    const platform::FileIdentity& identity);

// True when a listing of the folder whose identity is folder must leave the entry out: an entry
// that is one of the program's own files (by its identity where the search gives one), or
// bears one of their names in the working folder. Any thread.
bool isOwnEntry(const StartedSettings& startedWith, const platform::FileIdentity& folder,
                const platform::DirectoryEntry& entry);

}  // namespace tolvex::core
