// The request path of one connection, read top to bottom: the request reader, the framing and
// the body reader (request_reader.cpp, body_reader.cpp), then the dispatcher with its generated
// pages, the answer, and keep or close (connection.cpp). "Worker thread" below is whichever thread
// serves the request: a poller's, the accept loop's, or the one a poller moved away from before the
// answer could hold it up.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/client_connection.h"
#include "platform/net.h"

namespace tolvex::core {

// What the request reader made of a request, the way the dispatcher tells the cases apart.
enum class ReadResult {
    Request,   // a request was read: the connection's fields and request path are set
    Overflow,  // no " HTTP" after the target
    // A target (path and query) over kRequestTargetCapacity: the connection is closed after
    // its "414 URI Too Long".
    TargetTooLong,
    // The head breaks the framing rules (requestFraming): the connection's framing holds the
    // status to refuse it with, and the connection is closed after that answer.
    Refused,
};

// Request texts are examined within this many bytes; the rest is never read. They hold the
// longest target with room for the fields a browser sends beside it (cookies among them); a
// head up to kRequestHeadCapacity is still read whole by the framing rules and a page.
inline constexpr std::size_t kRequestCapacity = 16 * 1024 - 1;

// The longest request target (path and query, as sent) a request is served with, as long as
// the ones the common servers take.
inline constexpr std::size_t kRequestTargetCapacity = 8 * 1024;

// Builds the connection of a client the accept loop has just admitted: the socket (non-blocking,
// as acceptConnection gives it), the client's address text, and the settings snapshot the
// connection holds a share of while it is open. Accept loop.
std::unique_ptr<ClientConnection> openConnection(platform::Socket socket,
                                                 const platform::PeerAddress& peer,
                                                 std::shared_ptr<const ServerSettings> settings);

// What receiveArrived found.
enum class Arrival {
    Complete,    // the request at the front is whole, with its body, or all of it that will
                 // come (its head passed kRequestHeadCapacity, or the client closed after
                 // sending something), or its body was refused (too large, malformed)
    Incomplete,  // a request has not begun, or not ended: wait for the socket again
    // The client closed its side with nothing in the inbox, or before the body of its request
    // was whole: there is nothing to answer (port scanners, TCP health checks, a client done
    // with a kept connection, one that gave up on its upload).
    NothingSent,
    // The body came slower than kMinimumClientBytesPerSecond over a time-out: end the
    // connection (endWaitingConnection, TooSlow).
    TooSlow,
};

// Takes what has arrived on the non-blocking socket, without ever waiting, and tells whether a
// request is there to answer: into the inbox until the head at its front has ended (up to
// kRequestHeadCapacity), then its body through the body reader (body_reader.h) into
// arrivingBody, whole before the request is answered; what follows a whole request waits on the
// socket. The receive that brings the end of the head (its first empty line, requestHeadEnd)
// parses that head into arrivingHead, once; the framing reads it from there. Whoever holds the
// connection, once the answers before are out (its queue is empty): the accept loop at
// admission, the poller when the socket is ready.
Arrival receiveArrived(ClientConnection& connection);

// What receiveArrived would tell without receiving: the body reader takes what the inbox holds
// of the body of the request at the front (and may queue its "100 Continue"). Whoever holds
// the connection, once the answers before are out.
Arrival arrivedSoFar(ClientConnection& connection);

// Takes the request at the front of the inbox, which receiveArrived found Complete: its parsed
// head becomes the connection's head (none when it had not ended) and its body the connection's
// body; its head's bytes leave the inbox, and whatever came after the request stays for the
// next one, whose head is parsed now when it has ended. receivedText is the text the request is
// read from: its head and the start of its body, within kRequestCapacity bytes. The fields are
// read as parseRequest reads them, from the request line of the text (ended at its first zero
// byte) and the fields of the parsed head; a head that had not ended within the text, or holds
// a zero byte, is read from the text alone. The framing rules are judged here, once, over the
// whole head (requestFraming, kept as the connection's framing): a head they refuse gives
// Refused (unless its request line already gives Overflow). keepOpen is set: true for an
// HTTP/1.1 request without "Connection: close" and for an HTTP/1.0 one with "Connection:
// keep-alive", provided its head was read whole within the text with no zero byte in it and
// accepted by the framing rules, its body came whole and the client has not closed its side.
// Worker thread.
ReadResult takeRequest(ClientConnection& connection);

// Turns a received request text into the connection's method, method name, range, conditions
// (If-None-Match, If-Modified-Since, If-Range), URL path, request path and query string; the
// header fields are taken from the header lines only, their names matched ignoring case: Request
// with the request path set to the local path (the root folder of the connection's settings joined
// with the decoded path, at most 1023 characters), or Overflow or TargetTooLong with the request
// path left as it was. The text is what takeRequest took: at most kRequestCapacity bytes, ended
// before its first zero byte. The connection's query string and conditions must be empty and its
// range fields -1 on entry. Worker thread (takeRequest), or any thread that owns the connection and
// leaves its settings alone.
ReadResult parseRequest(ClientConnection& connection, std::string_view text);

// True when a working path (a local path cut to 256 characters) names something inside the
// served folder rootFolder: it begins with the whole root folder and has no ".." segment after
// it. The dispatcher refuses any other path with the 403 page. Pure.
bool staysInsideRoot(std::string_view workingPath, std::string_view rootFolder);

// Serves the request receiveArrived found Complete, and every further one already whole in the
// inbox once the answer before it is out (pipelined requests, in order; the socket is not asked
// again): takes it, logs one line about it, makes the answer. A request taken from a connection
// kept open is first held against the blacklist: a client black-listed since is not answered
// but logged as at admission and let go. An answer goes out as it is made, never waiting for
// the socket: what the socket does not take stays in the connection's queue, and the requests
// behind it wait until it is out. Returns true when the holder keeps the connection: to send
// the rest of the answer (sendQueued, then readsOn), or to wait for the next request, idle
// (what came meanwhile is still on the socket for it); false when it is done (the request or
// the answer asked for it, the client closed, the server stopped): its holder then stops
// watching it and closes it with closeConnection (a poller must let go of a socket before it is
// closed, or a new socket given the same handle could be taken for it). Worker thread.
bool serveRequests(ClientConnection& connection);

// Whether a connection whose queue has just emptied goes on: true while a request is on its way
// (its body read after its "100 Continue") or the connection stays open for the next one;
// false when it is done and is to be closed. Whoever holds the connection.
bool readsOn(const ClientConnection& connection);

// Why a connection that waited on its client is ended.
enum class WaitEnd {
    TimeOut,     // silent for the time-out: no request, no more of its body, no room to send
    TooSlow,     // its body, or its answer, moved slower than the minimum rate over a time-out
    ServerDown,  // the server stopped
    MakingRoom,  // the open connections reached their bound and this one waited the longest
};

// Closes a connection that waited on its client, with the line its wait calls for. Waiting for
// a request: the time-out or server-down line when a request was awaited (none answered yet on
// the connection, or one begun), none for a kept connection idle between two requests. Waiting
// for a body: "TimeOut", the too-slow line, or the server-down line. Waiting to send an answer:
// the line that says the answer was cut because the client took nothing for the time-out, or
// was too slow; a stop drops the answer silently. Making room is always silent. Whoever holds
// the connection (the poller).
void endWaitingConnection(ClientConnection& connection, WaitEnd reason);

// Closes the connection's socket, taking first what has already arrived unread (a close with
// unread bytes would reset the connection and could lose the answer); nothing is sent after it.
// Whoever holds the connection.
void closeConnection(ClientConnection& connection);

}  // namespace tolvex::core
