// The script runners: batch files through the shell and PHP pages through php-cgi, each run by
// argument vector (no command line is ever parsed), their output sent as a file answer.
#pragma once

#include <string>

#include "core/client_connection.h"

namespace tolvex::core {

// Runs the batch file at scriptPath with the decoded query (its leading "?" dropped) as its one
// argument, and sends what it printed as a ".htm" file answer. Does nothing while scripts are
// not enabled. Worker thread; does not close the socket.
void runBatchScript(ClientConnection& connection, const std::string& scriptPath,
                    std::string query);

// Runs the PHP page at scriptPath behind the parameter wrapper through php/php-cgi with the
// decoded query as $argv[1], and sends what it printed as a ".htm" file answer; answers
// "503 Service Unavailable" and logs why when the interpreter is missing. Worker thread; does
// not close the socket.
void runPhpScript(ClientConnection& connection, const std::string& scriptPath, std::string query);

}  // namespace tolvex::core
