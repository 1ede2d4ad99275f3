// One accepted client: the value whoever holds the connection owns, from the accept to the
// closed socket (the accept loop, a poller, the thread a poller moved away from, in turn).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/outgoing_queue.h"
#include "core/request_body.h"
#include "core/request_head.h"
#include "core/server_settings.h"
#include "core/tls_connection.h"
#include "core/transfer_pace.h"
#include "platform/net.h"

namespace tolvex::core {

// Other: any other method token (RFC 9110), which pages take; NotToken: a first word that is
// no method at all.
enum class RequestMethod { Get, Post, Head, Other, NotToken };

struct ClientConnection {
    platform::Socket socket = platform::kInvalidSocket;
    // The TLS session of a client on the HTTPS port, null for plain HTTP: every read and write of
    // the client goes through core/client_transport.h, which picks one or the other.
    std::unique_ptr<TlsConnection> tls;
    bool tlsReady = false;      // its handshake is done
    bool tlsWantsRoom = false;  // its last step waits for room to send, even a read
    // A plain HTTP request came on the HTTPS port: it is answered with why, then closed.
    bool plainOnTlsPort = false;
    // The settings the connection is served under: the snapshot the Server took at Start
    // (openConnection sets it), which outlives the connection. A connection built elsewhere
    // (a test, a fuzz target) reads the process-wide record.
    const ServerSettings* settings = &serverSettings();
    // The share of the snapshot that keeps settings alive while the connection is open (null
    // for the process-wide record).
    std::shared_ptr<const ServerSettings> settingsShare;
    // The bytes received and not yet taken by a request: the head of the request being read,
    // then what the client sent ahead of an answer (pipelined requests). Once a head has ended
    // its body goes to arrivingBody instead. At most kRequestHeadCapacity bytes, and no more
    // than kRequestCapacity are received beyond an ended head.
    std::string inbox;
    bool peerClosed = false;  // the client closed its sending side: no more bytes will come
    // The head of the request at the front of the inbox, parsed once: by the receive that finds
    // its end, or by takeRequest for a request that came behind the one it takes. Empty while
    // that end has not come.
    std::optional<RequestHead> arrivingHead;
    // The head of the request taken (takeRequest moves it from arrivingHead), which the request
    // reader, the answer and the PHP runner read. Empty when the head had not ended within the
    // inbox: the PHP runner then reads on from the socket and parses it there.
    std::optional<RequestHead> head;
    // What the framing rules made of head (requestFraming): the refusal, or how its body is
    // framed. Accepted, without a body, while no whole head was taken.
    RequestFraming framing;
    // The body of the request at the front of the inbox, read by the body reader once its head
    // has ended; takeRequest moves it to body.
    RequestBody arrivingBody;
    // The body of the request taken, whole (or why not), which the PHP runner feeds the page.
    RequestBody body;
    // What the answers made so far have still to send; empty once they are out.
    OutgoingQueue outgoing;
    // The progress of the body being read, or of the answer the client is slow to take.
    TransferPace pace;
    int requestsServed = 0;  // answers made on this connection so far
    // Whether the connection stays open for the next request once the answer is out: set by the
    // request reader from the request (its version, its Connection field, whether it was read
    // whole), cleared by an answer that could not go out whole with its length.
    bool keepOpen = false;
    // Body bytes the request announced that are still on the socket, unread (a body too large
    // to read): the connection can carry no further request.
    std::int64_t unreadBodyBytes = 0;
    std::string addressText;     // dotted IPv4 address, at most 15 characters
    platform::PeerAddress peer;  // the client's address, which its password back-off keys
    // The HMAC of the Authorization field last accepted on this connection (never the field
    // itself), so its next requests are not checked again, and the user it named, which a page
    // sees as REMOTE_USER; empty until one is (core/password_gate.h).
    std::string authorizedFieldMac;
    std::string authenticatedUser;
    std::int64_t rangeStart = -1;    // A of "Range: bytes=A-" or "bytes=A-B"; -1: no range
    std::int64_t rangeEnd = -1;      // B of "Range: bytes=A-B" (even B < A); -1: to the last byte
    std::int64_t suffixLength = -1;  // N of "Range: bytes=-N" (N > 0); -1: not a suffix range
    // The conditions of the request as sent (empty: not asked), which the response writer holds
    // against the file's validators.
    std::string ifNoneMatch;
    std::string ifModifiedSince;
    std::string ifRange;
    RequestMethod method = RequestMethod::Get;
    std::string methodName;   // the request's first word, for the log of other methods
    std::string httpVersion;  // the request line's version ("HTTP/1.1"), as sent
    std::string urlPath;      // the decoded request path before the join, without query
    std::string workingPath;  // the local path cut to 256 characters; what dispatch uses
    std::string requestPath;  // the local path the reader produced, at most 1023
    std::string queryString;  // empty or from the first "?", POST body appended
    // The text the reader read the request from, at most kRequestCapacity bytes: the request
    // line, the header lines and, as far as it goes within that, the start of the body.
    std::string receivedText;
};

// True when the connection may carry another request after the answer being made: the request
// asked for it, the answer went out whole so far, no announced body byte is left unread on the
// socket and the server still runs. The response writer names it in the Connection line. Defined
// with the request path (connection.cpp).
bool keepsOpen(const ClientConnection& connection);

}  // namespace tolvex::core
