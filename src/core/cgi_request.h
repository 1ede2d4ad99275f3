// The gateway pieces of a PHP run, pure: the environment php-cgi gets from the request's head,
// and the header block it answers with, turned into the head of the answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/request_head.h"

namespace tolvex::core {

// What the server knows of a run beyond the request itself.
struct GatewaySite {
    std::string scriptFilename;  // the page's local path
    std::string scriptName;      // the page's URL path, decoded
    std::string documentRoot;    // the served folder
    std::string serverSoftware;  // the Server line's text
    std::string serverAddress;   // this end of the connection, dotted
    int serverPort = 0;
    std::string remoteAddress;
    int remotePort = 0;
    // The user the server's password accepted (AUTH_TYPE=Basic, REMOTE_USER); empty while the
    // password is off.
    std::string authenticatedUser;
    // The request came over TLS: HTTPS=on and REQUEST_SCHEME=https.
    bool https = false;
    // What the URL path holds past the page's name, from its "/" (empty: nothing), and that
    // path under the served folder.
    std::string pathInfo;
    std::string pathTranslated;
};

// The program's whole environment for one request, "NAME=value" entries in a fixed order: the
// gateway variables (PATH_INFO and PATH_TRANSLATED among them when the site has a path info),
// CONTENT_TYPE and CONTENT_LENGTH when bodyLength >= 0, REDIRECT_STATUS=200,
// then one HTTP_* variable per request field (name upper-cased, "-" made "_"; repeated fields
// joined with ", ", cookies with "; "). Left out: Content-Type and Content-Length (they have
// their own), Transfer-Encoding (the page gets its body decoded, with its length), Proxy
// (HTTP_PROXY would redirect a page's own outgoing requests), Authorization once the server's
// password accepted it (the page gets AUTH_TYPE and REMOTE_USER, never the password; with the
// password off, a page that asks for its own gets HTTP_AUTHORIZATION), names holding
// anything but letters, digits and "-" ("X_A" would pass for "X-A") and values holding
// control bytes. Pure.
std::vector<std::string> gatewayEnvironment(const RequestHead& head, const GatewaySite& site,
                                            std::int64_t bodyLength);

// The header block a page's output starts with, as the answer will carry it.
struct GatewayHead {
    std::string status = "200 OK";    // code and reason
    HeaderFields fields;              // passed on in order, Content-Type included
    std::int64_t contentLength = -1;  // the page's own Content-Length; -1: none given
};

enum class GatewayHeadRead { Incomplete, Complete, Invalid };

// The longest header block a page may print; a longer one is Invalid.
inline constexpr std::size_t kGatewayHeadCapacity = 64 * 1024;

// Reads the header block at the start of a page's output: "Name: value" lines, each ended by
// CR LF or LF, up to an empty line. "Status: NNN reason" sets the status (NNN from 200 to 599,
// a missing reason filled from the code's registered one, statusReason); a Location without a
// Status gives "302 Found"; a block without Content-Type and without Location gets
// "text/html". Fields the server sets itself (Connection, Content-Length, Transfer-Encoding,
// Server) are dropped from the fields; the first Content-Length that is a plain number is kept
// as contentLength, for the answer to carry and be held to.
// Invalid: a line that is not a field, a value holding a control byte, a bad Status, or no end
// within kGatewayHeadCapacity. On Complete, *bodyStart is where the body begins. Pure.
GatewayHeadRead parseGatewayHead(std::string_view output, GatewayHead* head,
                                 std::size_t* bodyStart);

// What gatewayAnswerHead's bodyLength may say besides a length: no length at all (the body
// ends with the close, or there is none), or a chunked body.
inline constexpr std::int64_t kNoBodyLength = -1;
inline constexpr std::int64_t kChunkedBody = -2;

// The head of the answer: the status line, Server, the page's fields, Content-Length when
// bodyLength >= 0 ("Transfer-Encoding: chunked" for kChunkedBody), "Connection: keep-alive"
// when keepOpen (else "Connection: close") and the empty line. Pure.
std::string gatewayAnswerHead(const GatewayHead& head, std::int64_t bodyLength,
                              bool keepOpen = false);

}  // namespace tolvex::core
