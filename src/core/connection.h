// The request path of one connection, read top to bottom in connection.cpp: the worker, the
// request reader, the dispatcher with its generated pages, and the close.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/client_connection.h"
#include "platform/net.h"

namespace tolvex::core {

// The request reader's markers, returned in place of a local path (a local path always begins
// with the absolute root folder, so it never equals one).
inline constexpr std::string_view kOutcomeServerDown = "-0";  // stopped while waiting
inline constexpr std::string_view kOutcomeTimeOut = "-1";     // nothing came within the time-out
inline constexpr std::string_view kOutcomeOverflow = "-2";    // path over 1024 or no " HTTP"
// The client closed its side before sending a single byte (port scanners, TCP health checks):
// there is nothing to answer, and waiting for the time-out would hold a worker for nothing.
inline constexpr std::string_view kOutcomeNothingSent = "-3";

// Request texts are examined within this many bytes; the rest is never read.
inline constexpr std::size_t kRequestCapacity = 4095;

// The worker thread's body for one admitted client: builds the connection, dispatches it and
// counts the client out at the end. The accept loop has already counted the client in; the
// worker takes that count over and owns the socket from the start. beforeFirstWait, when
// given, runs once before the first wait or once the answer is sent (ClientConnection).
// Returns 0.
int connectionWorker(platform::Socket socket, platform::Ipv4Address peer,
                     std::function<void()> beforeFirstWait = {});

// Reads the request: polls the socket (switched to non-blocking, and left so) once per sleep
// period until the header block has ended and, for a POST with a Content-Length, its body has
// come, within kRequestCapacity bytes, the time-out and the running flag. A client that closes
// after sending something has sent its whole request; one that closes having sent nothing ends
// the reading at once with kOutcomeNothingSent. Sets the method,
// the range, the URL path, the request path and the query string. Returns the local path or a
// marker. Worker thread, once per connection, before anything is sent.
std::string readRequest(ClientConnection& connection);

// Turns a received request text into the connection's method, method name, range, URL path,
// request path and query string, and returns the local path (the root folder of the settings
// joined with the decoded path, at most 1023 characters) or the overflow marker. The text is
// what readRequest received: at most kRequestCapacity bytes, ended before its first zero byte.
// The connection's query string must be empty and its range fields -1 on entry. Worker thread
// (readRequest), or any thread that owns the connection and leaves the settings alone.
std::string parseRequest(ClientConnection& connection, std::string_view text);

// True when a working path (a local path cut to 256 characters) names something inside the
// served folder: it begins with the whole root folder and has no ".." segment after it. The
// dispatcher refuses any other path with the 403 page. Any thread; reads the root folder.
bool staysInsideRoot(std::string_view workingPath);

// Reads the request, logs one line about it, sends the answer and closes the socket on every
// path; a client that sent nothing gets no line and no answer (its admission line is enough).
// Worker thread, once per connection.
void dispatchRequest(ClientConnection& connection);

// Closes the connection's socket; nothing is sent after it. Worker thread.
void closeConnection(ClientConnection& connection);

}  // namespace tolvex::core
