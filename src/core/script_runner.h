// The script runners: batch files through the system's command interpreter and PHP pages through
// php-cgi, each run by argument vector (no command line is ever parsed), their output sent as a
// file answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/client_connection.h"

namespace tolvex::core {

// Runs the batch file at scriptPath with the decoded query (its leading "?" dropped) as its one
// argument, its output in "BATtemp<tag>.htm" of the working directory, and sends that file as a
// ".htm" file answer under the connection's range start; the file is deleted afterwards and the
// thread's last file error is reported. Does nothing while scripts are not enabled. Called by
// the dispatcher on the connection's worker thread; blocks until the script ends; does not close
// the socket.
void runBatchScript(ClientConnection& connection, const std::string& scriptPath, std::string query);

// Runs the PHP page at scriptPath behind the parameter wrapper ("<scriptPath>-<tag>.php", beside
// the script) through php-cgi with the decoded query ("?" kept) as $argv[1], its output in
// "PHPtemp<tag>.htm", and sends that file as a ".htm" file answer. When the interpreter cannot
// be started the page is not sent in any form: the client gets "503 Service Unavailable" and the
// log says why. Both temporary files are deleted afterwards and the thread's last file error is
// reported. Called by the dispatcher on the worker thread; blocks until the page ends; does not
// close the socket.
void runPhpScript(ClientConnection& connection, const std::string& scriptPath, std::string query);

// The pieces of a run, pure or nearly so, exposed for their tests.

// A tag that no other run of this process gets: the millisecond stamp, "-" and a per-process
// sequence number ("1234-7"). Any thread.
std::string nextRunTag();

// The wrapper file's content: the 24 parameter lines in Windows-1252, then every line of the
// script byte for byte, each line followed by the system's text line end. Pure.
std::string phpWrapperText(std::string_view scriptContent);

// The argument vector that runs the wrapper through php-cgi with the decoded query as $argv[1]:
// php/php-cgi -d register_argc_argv=1 -f <wrapper> -- <query>. Pure.
std::vector<std::string> phpCommand(std::string_view wrapperPath, std::string_view decodedQuery);

}  // namespace tolvex::core
