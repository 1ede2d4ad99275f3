// One request to a long-lived FastCGI application (php-cgi in FastCGI mode) over a connected
// stream socket: the request begun, its parameters and body sent, the page's output and error
// output handed on as they come, to its END_REQUEST, under the limits a script run has.
#pragma once

#include <cstdint>

#include "core/fastcgi.h"
#include "platform/net.h"
#include "platform/process.h"

namespace tolvex::core {

enum class FastCgiEnd {
    Finished,           // END_REQUEST came: the application ended the request
    ApplicationClosed,  // the connection ended or failed before END_REQUEST (the worker died,
                        // reached its request count, or refused what it was sent)
    ProtocolBroken,     // the application sent what is not a record of this request
    OutputRefused,      // takeOutput answered false: the request was aborted
    TimedOut,           // aborted: the time limit passed
    ClientGone,         // aborted: the watched socket's peer has gone
    Stopped,            // aborted: keepRunning answered false
    InputFailed,        // aborted: the body's source failed
};

struct FastCgiExchangeResult {
    FastCgiEnd end = FastCgiEnd::ApplicationClosed;
    // Finished: the application's status (php-cgi gives 0, even for a page that ends by exit(3))
    std::uint32_t appStatus = 0;
    FastCgiProtocolStatus protocolStatus = FastCgiProtocolStatus::RequestComplete;  // Finished
    // True when the next request may go on the same connection: the request was begun with
    // keepConnection, ended complete, its whole body was sent, and nothing else came. Otherwise
    // the caller closes the connection at once: php-cgi reads a connection it was not asked to
    // keep until the server closes it, and serves nobody else meanwhile. After an abort the
    // application may still be running the page (php-cgi reads nothing while a page runs, so it
    // never sees the abort): a pool then ends the worker.
    bool connectionReusable = false;
};

// What the exchange asks for beyond the streams.
struct FastCgiRequest {
    std::uint16_t requestId = 1;
    bool keepConnection = false;  // FCGI_KEEP_CONN: the connection is kept for a next request
    // The application's own standard error, a stream socket (kInvalidSocket: none): what a page
    // writes there itself (php://stderr) goes to takeError too, as it would from a php-cgi run
    // as a gateway program. What it holds when the request ends is taken before the exchange
    // returns: the application wrote it before it ended the request.
    platform::Socket applicationErrors = platform::kInvalidSocket;
};

// Runs one request on application, a connected stream socket (it is made non-blocking), from
// BEGIN_REQUEST to END_REQUEST. The streams say what goes and where it comes out, as for
// platform::runProcess: environment holds the parameters ("NAME=value" entries, as
// gatewayEnvironment makes them; none when empty), readInput feeds the body (pending, failed, 0
// at its end; empty: no body) with inputSocket woken on while it is pending, takeOutput takes
// each piece of standard output as it comes (false aborts the request), takeError each piece of
// error output (empty: dropped). Sending and receiving go on together, so a page that writes
// before it has read its whole body never deadlocks against the exchange; at most one record of
// body is held at a time.
//
// The limits are a run's: the time limit (counted from the last output or body bytes sent when
// timeLimitFromLastProgress, else from the start), the watched socket and keepRunning, each
// checked at least every 50 ms; the output cap and the exclusive output play no part. When one
// ends the request, or takeOutput refuses, or the body's source fails, ABORT_REQUEST is sent as
// far as the socket takes it without waiting, and the exchange returns at once.
//
// Any thread; blocks only the caller, after running its before-blocking step
// (before_blocking.h) before the first wait. The callbacks run on the calling thread. The socket
// is not closed.
FastCgiExchangeResult runFastCgiExchange(platform::Socket application,
                                         const FastCgiRequest& request,
                                         const platform::ProcessStreams& streams,
                                         const platform::ProcessLimits& limits);

}  // namespace tolvex::core
