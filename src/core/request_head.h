// A request's head as the client sent it: its first line and header fields, found and parsed
// once per request (by the receive that finds its end, connection.h) and read from there by the
// framing, the request reader and the PHP runner. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvex::core {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// The first fault of a head's lines that HTTP's framing rules forbid: bytes no line may hold,
// and lines that are not a request line or a field. A proxy in front of the server could read
// such a head otherwise than the server does (a folded line, "Content-Length : 37"), so the
// head is refused whole rather than read one way or another.
enum class HeadLineFault {
    None,
    ZeroByte,            // a zero byte anywhere in the head
    LoneCarriageReturn,  // a CR not followed by LF
    FoldedLine,          // a field line starting with a blank or a tab (obs-fold)
    BlankBeforeColon,    // "Content-Length : 37"
    NotAField,           // no colon, or a name that is not a token
};

// A request's first line and header fields as the client sent them.
struct RequestHead {
    std::string method;
    std::string target;         // as sent: undecoded, query included
    std::string version;        // "HTTP/1.1" and the like, as sent
    HeaderFields fields;        // names as sent; values without the blanks around them
    std::size_t bodyStart = 0;  // where the body begins in the text read
    HeadLineFault lineFault = HeadLineFault::None;  // of the lines read, the first one found
};

// The longest request head the PHP runner reads on to, past the inbox; a longer one is refused.
inline constexpr std::size_t kRequestHeadCapacity = 64 * 1024;

// Where the head at the start of text ends: the index just past its first empty line (nothing,
// or a lone CR, before its LF), or npos while that line has not come. The first line is the
// request line, never the end, whatever it holds. Zero bytes are bytes like any other. Pure.
std::size_t requestHeadEnd(std::string_view text);

// Reads the request line and the header fields of text, the bytes a client sent from the
// start, up to end: the end requestHeadEnd found in text, or npos for a head that has not
// ended (its whole lines are read). Lines end with CR LF or LF alone; a line without ":" or
// whose name is not a token (a folded continuation among them) is skipped, and the first such
// fault is kept in lineFault. Pure.
void parseRequestHead(std::string_view text, std::size_t end, RequestHead* head);

// parseRequestHead up to the end requestHeadEnd finds in text: false while the head has not
// ended (*head then holds the request line and the fields of the whole lines that came). Pure.
bool parseRequestHead(std::string_view text, RequestHead* head);

// The value of the first field called name, the name matched ignoring ASCII case as HTTP
// defines it; null when there is none. Pure.
const std::string* fieldValue(const HeaderFields& fields, std::string_view name);

// The body length the head announces: -1 without a Content-Length field, -2 when it is not a
// plain decimal number below 2^62, or when two of them disagree. Pure.
std::int64_t requestBodyLength(const RequestHead& head);

// True when the head asks for "100 Continue" before it sends its body. Pure.
bool expectsContinue(const RequestHead& head);

// How a request's body is framed, by its head.
enum class BodyKind {
    None,     // no body: neither Content-Length nor Transfer-Encoding
    Length,   // Content-Length bytes
    Chunked,  // chunks (Transfer-Encoding: chunked), up to the last, empty one and its trailer
};

// What the framing rules make of a whole head: the status it is refused with, or how its body
// is framed.
struct RequestFraming {
    // Empty when the head is accepted; else the status to answer with before closing the
    // connection ("400 Bad Request", "501 Not Implemented", "505 HTTP Version Not Supported").
    std::string_view refusal;
    // Why, in the protocol's words, for the log line (refused heads only).
    std::string_view reason;
    BodyKind body = BodyKind::None;
    std::int64_t length = 0;  // the body's length with BodyKind::Length
};

// The framing rules over a whole head (the one place that judges them, before dispatch). A head
// is refused with 400 for a fault of its lines (lineFault); a version that is not
// "HTTP/<digit>.<digit>"; an HTTP/1.1 head (1.x from 1.1 on) without a Host field, any head
// with two, or a Host that is not a host and an optional port; an absolute-form target
// ("http://host:port/path") whose authority is not one; a Content-Length that is not a plain
// decimal number, or two of them (even equal ones); a Content-Length together with a
// Transfer-Encoding; a Transfer-Encoding on HTTP/1.0, or whose last coding is not "chunked", or
// that names it twice. Refused with 501: a Transfer-Encoding that ends in "chunked" after
// another coding, which the server does not decode. Refused with 505: a version whose major
// number is not 1. Pure.
RequestFraming requestFraming(const RequestHead& head);

// The target in origin form: an absolute-form target ("http://host:8080/a.txt?x", the scheme
// http or https in any case) without its scheme and authority ("/a.txt?x"), a "/" put in front
// of a query that follows the authority at once ("http://host?x" gives "/?x"; "http://host"
// gives "/"). Any other target as it is. The server is no proxy: every host names this
// server, as the Host field of an origin-form request does. Pure.
std::string originFormTarget(std::string_view target);

// The pieces a header block is read with, shared by the request's head and the header block a
// PHP page answers with.

// The next line of text from *at, without its line end (LF, or CR LF); false when no whole line
// is left. Pure.
bool nextHeaderLine(std::string_view text, std::size_t* at, std::string_view* line);

// True when name is a field name: one or more token characters as HTTP defines them. Pure.
bool isFieldName(std::string_view name);

}  // namespace tolvex::core
