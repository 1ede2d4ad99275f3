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

// A request's first line and header fields as the client sent them.
struct RequestHead {
    std::string method;
    std::string target;         // as sent: undecoded, query included
    std::string version;        // "HTTP/1.1" and the like, as sent
    HeaderFields fields;        // names as sent; values without the blanks around them
    std::size_t bodyStart = 0;  // where the body begins in the text read
};

// The longest request head the PHP runner reads on to, past the inbox; a longer one is refused.
inline constexpr std::size_t kRequestHeadCapacity = 64 * 1024;

// Where the head at the start of text ends: the index just past its first empty line (nothing,
// or a lone CR, before its LF), or npos while that line has not come. The first line is the
// request line, never the end, whatever it holds. Zero bytes are bytes like any other. Pure.
std::size_t requestHeadEnd(std::string_view text);

// Reads the request line and the header fields of text, the bytes a client sent from the
// start, up to the end requestHeadEnd finds. Lines end with CR LF or LF alone; a line without
// ":" or whose name is not a token (a folded continuation among them) is skipped. False while
// the head has not ended; *head then holds the request line and the fields of the whole lines
// that came. Pure.
bool parseRequestHead(std::string_view text, RequestHead* head);

// The value of the first field called name, the name matched ignoring ASCII case as HTTP
// defines it; null when there is none. Pure.
const std::string* fieldValue(const HeaderFields& fields, std::string_view name);

// The body length the head announces: -1 without a Content-Length field, -2 when it is not a
// plain decimal number below 2^62, or when two of them disagree. Pure.
std::int64_t requestBodyLength(const RequestHead& head);

// True when the head asks for "100 Continue" before it sends its body. Pure.
bool expectsContinue(const RequestHead& head);

// The pieces a header block is read with, shared by the request's head and the header block a
// PHP page answers with.

// The next line of text from *at, without its line end (LF, or CR LF); false when no whole line
// is left. Pure.
bool nextHeaderLine(std::string_view text, std::size_t* at, std::string_view* line);

// True when name is a field name: one or more token characters as HTTP defines them. Pure.
bool isFieldName(std::string_view name);

}  // namespace tolvex::core
