// The script runners: batch files through the system's command interpreter, their output sent
// as a file answer, and PHP pages through php-cgi as a gateway program, their output read as
// the answer's head and body; each run by argument vector (no command line is ever parsed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/client_connection.h"
#include "core/page_routes.h"
#include "platform/process.h"

namespace tolvex::core {

// Every script run, batch or PHP, ends with its whole process tree when the first of these
// comes: the script ends by itself; for a batch file, its client has gone (hung up, or closed
// its sending side; a PHP page runs on without its client, as its host would run it); the
// server stops (the running flag is cleared); the time limit passes, the later of
// kScriptTimeLimitFloorSeconds and the time-out in force when the run starts (for a batch file
// from its start, for a PHP page from its last output); a batch file's output reaches
// kScriptOutputCapBytes (a PHP page's output is sent on as it comes, so it has no cap: past
// kScriptOutputCapBytes not yet taken by its client the page waits for it). What a batch file
// wrote up to then is the answer (nothing is sent to a client that has gone), so one cut by the
// limit or the cap still shows what it printed; those two cuts are logged.
// Temporary files are created private (0600) and never over an existing one, under a tag no
// earlier run of the program used.
inline constexpr std::int32_t kScriptTimeLimitFloorSeconds = 60;
inline constexpr std::int64_t kScriptOutputCapBytes = std::int64_t{64} << 20;

// Runs the batch file at scriptPath with the decoded query (its leading "?" dropped) as its one
// argument, its output in "BATtemp<tag>.htm" of the working directory, and sends that file as a
// ".htm" file answer under the connection's range start (what its client does not take at once
// waits in the connection's queue); the file is removed once sent and the thread's last file
// error is reported. Does nothing while scripts are not enabled. Called by the dispatcher on the
// connection's worker thread; blocks until the run ends (see the limits above), never for its
// client; does not close the socket.
void runBatchScript(ClientConnection& connection, const std::string& scriptPath, std::string query);

// Runs the PHP page at scriptPath through php-cgi as a gateway program: the request's head and
// its body are the connection's, both read whole before the request was served (the body
// decoded when it came chunked), so that the run waits for nothing of its client's. php-cgi
// gets the gateway environment (gatewayEnvironment, nothing else of this process's but PATH,
// CONTENT_LENGTH the body's length as it reaches the page), the body on its standard input, and
// runs the page itself: no file is written anywhere for it. Its output must start with a header
// block (parseGatewayHead), which becomes the answer's head. The body is sent as the page
// makes it: a page done within a first short hold goes out whole with its length; after it,
// what the page printed goes out at each look of the run at its limits, so each flush reaches
// the client at once. The page's own Content-Length is kept, whatever the size, and held to
// (an answer that ends short of it, or a page that prints past it, ends with the close);
// without one the body is chunked on HTTP/1.1 and ended by the close on HTTP/1.0. A HEAD
// request gets the head only, with the page's own length or none, and a page's 204 or 304 its
// head alone (what it printed after its head is dropped). The answer never waits for its
// client while the page runs: what the client does not take goes to the connection's queue
// (in memory, then spooled) and on between the page's outputs, so the page and its place end
// with the run; only a client that has not taken kScriptOutputCapBytes of it makes the page
// wait. A client that leaves, or that takes nothing for the time-out or less than the minimum
// rate (logged), does not end the page: it runs on to its end and its output is dropped.
// Its error output goes to the log, one line per line
// (kPageErrorLineCapacity bytes at most, kPageErrorLinesPerRun lines per run). Answers of the
// server's own: "503 Service Unavailable" when php-cgi cannot be started (the page's source is
// never sent), "400 Bad Request" for a head that cannot be read or a bad Content-Length,
// "502 Bad Gateway" when the run ends without a valid header block, "504 Gateway Timeout" when
// the page gave no output for the time limit (the later of kScriptTimeLimitFloorSeconds and the
// time-out, counted from its last output) and nothing was sent yet; each is logged but the 400,
// and the 502, 503 and 504 are error pages (sendErrorPage). A body the reader refused (413, 400)
// never reaches a page: the dispatcher answers it. The run ends with its whole process tree as
// every script run does. While a pool of long-lived workers serves (setPageWorkers), the page
// runs on one of them instead, its variables as FastCGI parameters, under the same limits and
// with the same answers (the 503 when no worker can be had). The query argument plays no part
// (the page reads QUERY_STRING).
// Called by the dispatcher on the worker thread; blocks until the run ends; does not close the
// socket.
void runPhpScript(ClientConnection& connection, const std::string& scriptPath, std::string query);

// The bounds of a PHP run beyond the script limits above. kPageBodyLimitBytes bounds every
// request body the body reader takes in, for a page or not.
inline constexpr std::int64_t kPageBodyLimitBytes = std::int64_t{256} << 20;
inline constexpr std::size_t kPageErrorLineCapacity = 512;
inline constexpr int kPageErrorLinesPerRun = 1000;

// The argument vector that runs php-cgi as a gateway program (the page comes from
// SCRIPT_FILENAME): its limits on a request body and an upload raised to kPageBodyLimitBytes,
// so that the server's own limit is the one that holds. Pure.
std::vector<std::string> phpGatewayCommand();

// Long-lived workers a PHP page may run on in place of a php-cgi of its own: given the streams
// and limits of the page's run, its outcome as platform::runProcess reports one, or nothing when
// no pool serves (the page then runs as a program of its own). Called on the connection's
// thread.
using PageWorkers = std::optional<platform::ProcessRun> (*)(const platform::ProcessStreams&,
                                                            const platform::ProcessLimits&);

// Makes runPhpScript offer its pages to workers first (null: never). Set by control before a
// Start; any thread.
void setPageWorkers(PageWorkers workers);

// runPhpScript for a page the request reached by a route (page_routes.h): known by the route's
// URL path (SCRIPT_NAME), with its path info (PATH_INFO, and PATH_TRANSLATED the served folder
// joined with it) when it has one. Called by the dispatcher on the worker thread.
void runRoutedPage(ClientConnection& connection, const PageRoute& route);

// runPhpScript with the URL path the page is known by (SCRIPT_NAME), the time limit given in
// milliseconds, counted from the last progress, and the path info (empty: none). For
// runPhpScript, runRoutedPage and the tests.
void runGatewayPage(ClientConnection& connection, const std::string& scriptPath,
                    const std::string& scriptName, std::int64_t timeLimitMilliseconds,
                    const std::string& pathInfo = std::string());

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
// ("BATtemp*.htm", "PHPtemp*.htm"), which a crash or a forced end may leave behind, and the
// spool files ("SPOOLtemp*.tmp") a crash in the moment of their creation could. Called once by
// the entry point at start-up, before anything is served.
void removeStaleRunFiles();

}  // namespace tolvex::core
