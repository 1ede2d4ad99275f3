// The script runners: batch files through the system's command interpreter and PHP pages through
// php-cgi, each run by argument vector (no command line is ever parsed), their output sent as a
// file answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/client_connection.h"
#include "platform/process.h"

namespace tolvex::core {

// Every script run, batch or PHP, ends with its whole process tree when the first of these
// comes: the script ends by itself; its client has gone (hung up, or closed its sending side);
// the server stops (the running flag is cleared); the time limit passes, the later of
// kScriptTimeLimitFloorSeconds and the time-out in force when the run starts; its output
// reaches kScriptOutputCapBytes. What the script wrote up to then is the answer (nothing is
// sent to a client that has gone), so a page cut by the limit or the cap still shows what it
// printed; those two cuts are logged. Temporary files are created private (0600) and never
// over an existing one, under a tag no earlier run of the program used.
inline constexpr std::int32_t kScriptTimeLimitFloorSeconds = 60;
inline constexpr std::int64_t kScriptOutputCapBytes = std::int64_t{64} << 20;

// Runs the batch file at scriptPath with the decoded query (its leading "?" dropped) as its one
// argument, its output in "BATtemp<tag>.htm" of the working directory, and sends that file as a
// ".htm" file answer under the connection's range start; the file is deleted afterwards and the
// thread's last file error is reported. Does nothing while scripts are not enabled. Called by
// the dispatcher on the connection's worker thread; blocks until the run ends (see the limits
// above); does not close the socket.
void runBatchScript(ClientConnection& connection, const std::string& scriptPath, std::string query);

// Runs the PHP page at scriptPath behind the parameter wrapper ("<scriptPath>-<tag>.php", beside
// the script) through php-cgi with the decoded query ("?" kept) as $argv[1], its output in
// "PHPtemp<tag>.htm", and sends that file as a ".htm" file answer. When the interpreter cannot
// be started the page is not sent in any form: the client gets "503 Service Unavailable" and the
// log says why (the page's path with its control bytes escaped). Both temporary files are
// deleted afterwards and the thread's last file error is reported. Called by the dispatcher on
// the worker thread; blocks until the run ends (see the limits above); does not close the
// socket.
void runPhpScript(ClientConnection& connection, const std::string& scriptPath, std::string query);

// The pieces of a run, pure or nearly so, exposed for their tests.

// A tag that no other run of this process gets, nor, but by a rare accident the exclusive
// creation still catches, a run of an earlier one: the process id, the millisecond stamp and a
// per-process sequence number, joined by "-" ("4711-1234-7"). Any thread.
std::string nextRunTag();

// The limits of a script run for this connection under the given time-out, as described above.
// Pure but for the running flag the limits read later.
platform::ProcessLimits scriptRunLimits(const ClientConnection& connection,
                                        std::int32_t timeoutSeconds);

// Removes the output files an earlier run of the program left in the working directory
// ("BATtemp*.htm", "PHPtemp*.htm"), which a crash or a forced end may leave behind. Called once
// by the entry point at start-up, before anything is served.
void removeStaleRunFiles();

// The wrapper file's content: the 24 parameter lines in Windows-1252, then every line of the
// script byte for byte, each line followed by the system's text line end. Pure.
std::string phpWrapperText(std::string_view scriptContent);

// The argument vector that runs the wrapper through php-cgi with the decoded query as $argv[1]:
// php/php-cgi -d register_argc_argv=1 -f <wrapper> -- <query>. Pure.
std::vector<std::string> phpCommand(std::string_view wrapperPath, std::string_view decodedQuery);

}  // namespace tolvex::core
