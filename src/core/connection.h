// The request path of one connection, read top to bottom in connection.cpp: the worker, the
// request reader, the dispatcher with its generated pages, and the close.
#pragma once

#include <string>
#include <string_view>

#include "core/client_connection.h"
#include "platform/net.h"

namespace tolvex::core {

// What the request reader made of a connection, the way the dispatcher tells the cases apart.
enum class ReadResult {
    Request,     // a request was read: the connection's fields and request path are set
    ServerDown,  // the running flag was cleared while waiting
    TimeOut,     // the request did not come whole within the time-out
    Overflow,    // a path over 1024 characters, or no " HTTP" after it
    // The client closed its side before sending a single byte (port scanners, TCP health
    // checks): there is nothing to answer, and waiting for the time-out would hold a worker for
    // nothing.
    NothingSent,
};

// Request texts are examined within this many bytes; the rest is never read.
inline constexpr std::size_t kRequestCapacity = 4095;

// Serves one admitted client from its accepted socket to its close, under the settings given
// (the snapshot in force, which must outlive the call): builds the connection, reads,
// dispatches, answers, closes the socket and counts the client out. The accept loop has already
// counted the client in; this takes that count over and owns the socket from the start. Knows
// nothing of threads: it runs on whichever thread the Server calls it on and returns when the
// socket is closed.
void connectionWorker(platform::Socket socket, const platform::PeerAddress& peer,
                      const ServerSettings& settings);

// Reads the request: polls the socket (switched to non-blocking, and left so) once per sleep
// period until the header block has ended and, for a POST with a Content-Length, its body has
// come, within kRequestCapacity bytes, the time-out and the running flag. A client that closes
// after sending something has sent its whole request; one that closes having sent nothing ends
// the reading at once with NothingSent. Sets the method, the range, the URL path, the request
// path (the local path) and the query string. Reads the connection's settings. Worker thread,
// once per connection, before anything is sent.
ReadResult readRequest(ClientConnection& connection);

// Turns a received request text into the connection's method, method name, range, conditions
// (If-None-Match, If-Modified-Since, If-Range), URL path, request path and query string; the
// header fields are taken from the header lines only, their names matched ignoring case: Request
// with the request path set to the local path (the root folder of the connection's settings joined
// with the decoded path, at most 1023 characters), or Overflow with the request path left as it
// was. The text is what readRequest received: at most kRequestCapacity bytes, ended before its
// first zero byte. The connection's query string and conditions must be empty and its range fields
// -1 on entry. Worker thread (readRequest), or any thread that owns the connection and leaves its
// settings alone.
ReadResult parseRequest(ClientConnection& connection, std::string_view text);

// True when a working path (a local path cut to 256 characters) names something inside the
// served folder rootFolder: it begins with the whole root folder and has no ".." segment after
// it. The dispatcher refuses any other path with the 403 page. Pure.
bool staysInsideRoot(std::string_view workingPath, std::string_view rootFolder);

// Reads the request, logs one line about it, sends the answer and closes the socket on every
// path; a client that sent nothing gets no line and no answer (its admission line is enough).
// Worker thread, once per connection.
void dispatchRequest(ClientConnection& connection);

// Closes the connection's socket; nothing is sent after it. Worker thread.
void closeConnection(ClientConnection& connection);

}  // namespace tolvex::core
