// The response writer: one local file, a generated page or a bare status as a complete HTTP/1.1
// answer, sent as it is made without waiting for the socket (what the socket does not take
// waits in the connection's outgoing queue).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/client_connection.h"
#include "core/content_types.h"

namespace tolvex::core {

// Every answer's head ends with its Connection line: "Connection: keep-alive" while the
// connection stays open for another request (keepsOpen), else "Connection: close".

// Where a file answer's bytes come from: a file of the served folder, or the output a script run
// wrote for this one request.
enum class FileOrigin { Stored, RunOutput };

// A text file (.txt .css .js .json .csv .md .xml .svg, ignoring case) of at most
// kCharsetExamined bytes whose bytes are valid UTF-8 and not plain ASCII is labelled
// "; charset=utf-8" after its type; any other file keeps its type unlabelled, so a
// Windows-1252 text still shows as the browser guesses it, and an HTML file is never
// relabelled (its own meta tag decides).
inline constexpr std::int64_t kCharsetExamined = 1 << 20;

// Sends the file at path as a whole answer on the connection's socket: status line ("200 OK",
// or "206 Partial content" for a range start within the file or a suffix range of a non-empty
// file; the range runs from its start to its end, cut to the last byte, or to the last byte
// when it names no end; a range "A-B" whose end B lies before its start A gets "416 Range Not
// Satisfiable" with "Content-Range: bytes */<size>" and no body, while a start at or past the
// end of the file gets the whole file with 200, as the protocol allows a server that ignores
// the range), "Server", "Date", "Content-Type" when the extension is in the
// content-type table, for a stored file "Last-Modified", a strong "ETag" (its size and
// modification time) and "Accept-Ranges: bytes" (never for a run's output, whose own head
// decides), "Vary: Accept-Encoding" for a file that is worth compressing (compression.h:
// isCompressibleType, between kSmallestCompressedBody and kLargestCompressedBody), then
// "Content-Encoding" when its whole body goes compressed (the coding Accept-Encoding asks for,
// never for a request with a Range field; the compressed body comes from a bounded cache of
// them shared by every thread, or is compressed now and kept there, and its ETag is the
// encoded one), "Content-Range" for a range, "Content-Length", "Connection: keep-alive"
// while the connection stays open (keepsOpen) and "Connection: close" otherwise, the empty line
// and the body, with nothing after it; a HEAD request gets the header lines only.
// For a stored file asked for by GET or HEAD, an If-None-Match naming the tag of the coding the
// answer would go in (or, without If-None-Match, an If-Modified-Since not before its
// modification) gets "304 Not Modified" with Date, the validators and no body; a range whose
// If-Range is not the file's own tag or date gets the whole file. Sizes are 64-bit. The answer
// never waits for the socket: what it does not take now stays in the connection's queue, the body
// as the open file and an offset, sent straight from the file (outgoing_queue.h). Sends nothing
// when the file cannot be opened. A run's output file is removed once its answer is out or dropped.
// Called on the connection's worker thread (by the dispatcher and the script runners); does not
// close the socket and logs nothing.
void sendFile(ClientConnection& connection, std::string_view path,
              FileOrigin origin = FileOrigin::Stored);

// Sends a generated page as a whole answer: the status line ("HTTP/1.1 " and status, e.g.
// "503 Service Unavailable"), "Server", "Content-Type: " and contentType, "Content-Length", the
// Connection line as sendFile names it, the empty line and the HTML (no body for a HEAD
// request). Worker thread; does not close the socket.
// extraHeadLines, each ended by CR LF, go after the Content-Type line.
void sendStatusPage(ClientConnection& connection, std::string_view status, std::string_view html,
                    std::string_view contentType = "text/html",
                    std::string_view extraHeadLines = {});

// Sends one of the server's own error pages (403, 404, 413, 502, 503, 504) as sendStatusPage
// does: titled with the status ("404 Not Found"), headed with its reason ("Not Found"), the
// sentence as its one paragraph (HTML: whatever it quotes of the request must be escaped by the
// caller), then " <hr>", the page footer (kPageFooter) and CR LF. Worker thread; does not close
// the socket.
void sendErrorPage(ClientConnection& connection, std::string_view status, std::string_view sentence,
                   std::string_view contentType = "text/html",
                   std::string_view extraHeadLines = {});

// The content type of the pages that show names as the system gives them (the listing, the 403
// and 404 pages): UTF-8 here.
inline constexpr std::string_view kNamesPageType = "text/html; charset=utf-8";

// Sends "HTTP/1.1 " and status (301 Moved Permanently unless told; 303 See Other after a form,
// 201 Created for a stored file) with "Server", "Location: " and location (a path on
// this server, already percent-encoded: it must hold no line end), "Content-Length: 0", the
// Connection line as sendFile names it and the empty line. The Location always begins with
// exactly one "/": leading slashes are collapsed into one, and one is put in front when there is
// none, since "//name/" would be read by a browser as another host. Worker thread; does not
// close the socket.
void sendRedirect(ClientConnection& connection, std::string_view location,
                  std::string_view status = "301 Moved Permanently");

// Sends a status line ("HTTP/1.1 " and status), "Server", the given header lines (each ended
// by CR LF), "Content-Length: 0" (but for a 204, which has none), the Connection line as
// sendFile names it and the empty line, with no body. Worker thread; does not close the socket.
void sendBareStatus(ClientConnection& connection, std::string_view status,
                    std::string_view fields = {});

}  // namespace tolvex::core
