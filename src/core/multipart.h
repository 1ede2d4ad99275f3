// A multipart/form-data body read as it streams in, pure: the boundary from the request's
// Content-Type, then an incremental parser fed the body in any cut. It reports each part's head
// (the form field's name, the file name, the part's Content-Type) and hands the part's bytes on
// as they come, never holding more than a part's head, so a file of any size passes through in
// pieces. A body it cannot trust is an error, never a read past the bytes it was given.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::core {

// The longest boundary (RFC 2046).
inline constexpr std::size_t kMultipartBoundaryLimit = 70;
// The most bytes a part's head may take, its line ends included: a browser's is some 200.
inline constexpr std::size_t kMultipartHeadLimit = 8192;
// The most bytes before the first boundary (a preamble, which the standard allows and browsers
// never send) and of blanks after a boundary.
inline constexpr std::size_t kMultipartPreambleLimit = 1024;
inline constexpr std::size_t kMultipartPaddingLimit = 64;

// The boundary of a Content-Type field value "multipart/form-data; boundary=..." (the type in any
// letter case, the boundary a token or a quoted string, the other parameters ignored): 1 to 70
// of the characters RFC 2046 allows, not ending in a blank. nullopt for another type, a boundary
// missing, named twice, empty, too long or with another character. Pure.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// What one part's head says.
struct MultipartPartHead {
    // The form field's name (Content-Disposition's "name").
    std::string fieldName;
    // True when the part is a file (a "filename" or "filename*" parameter, even an empty one: a
    // file input left empty sends filename="" and no bytes).
    bool hasFileName = false;
    // The file name as sent: "filename*" when it came in UTF-8 or ISO-8859-1 (then made UTF-8),
    // else "filename" as its bytes stand (browsers send UTF-8 there and write a quote as "%22":
    // a backslash is a plain character, as in an old browser's "C:\Users\a.txt"). May hold any
    // byte, NUL among them.
    std::string sentFileName;
    // What counts of it: its last segment (lastNameSegment: "a/b.txt" gives "b.txt", "..\x"
    // gives "x"), for checkUploadName.
    std::string fileName;
    // The part's Content-Type value, blanks trimmed; empty when it has none.
    std::string contentType;
};

enum class MultipartEventKind {
    PartBegin,  // a part's head is read: head holds it
    PartData,   // a piece of the part's bytes: bytes holds it
    PartEnd,    // the part's bytes are over
};

struct MultipartEvent {
    MultipartEventKind kind = MultipartEventKind::PartData;
    // PartBegin: the head.
    MultipartPartHead head;
    // PartData: never empty; a view into the bytes given to the feed that found it, or into the
    // parser's own delimiter text (the few bytes held back at a feed's end that turned out to be
    // data). Valid while both live and the parser is not moved. A part's bytes may come as any
    // number of pieces.
    std::string_view bytes;
};

enum class MultipartError {
    None,
    NoFirstBoundary,  // no boundary within the preamble's limit
    BadBoundaryLine,  // a boundary followed by other bytes than "--", blanks and a line end
    HeadTooLarge,     // a part's head past kMultipartHeadLimit
    BadHeader,        // a head line that is no "Name: value", is folded or holds a control
    BadDisposition,   // no Content-Disposition, two, not "form-data", no name, a parameter
                      // named twice or written wrong, a "filename*" that is not ext-value
    CutShort,         // (finish) the body ended before its closing boundary
};

// The parser of one body. Not shared between threads.
class MultipartParser {
public:
    // boundary: what multipartBoundary gave.
    explicit MultipartParser(std::string_view boundary);

    // Parses bytes, appending the events they complete to events, in order. Returns the first
    // error: the parser then stays in it, every later feed returns it at once and finds
    // nothing, and the events before the fault stay in events. Bytes after the closing boundary
    // (an epilogue) are ignored.
    MultipartError feed(std::string_view bytes, std::vector<MultipartEvent>& events);

    // The verdict once the body has ended: the error already found, else CutShort before the
    // closing boundary, else None.
    MultipartError finish() const;

    // True once the closing boundary was read.
    bool ended() const { return m_state == State::Ended; }

    // "\r\n--" and the boundary: the text some PartData views point into.
    std::string_view delimiter() const { return m_delimiter; }

private:
    enum class State { Preamble, BoundaryLine, BoundaryLineEnd, ClosingDash, Head, Data, Ended };

    std::size_t scanForDelimiter(std::string_view bytes, std::vector<MultipartEvent>* events);
    std::size_t readBoundaryLine(std::string_view bytes);
    std::size_t readHead(std::string_view bytes, std::vector<MultipartEvent>& events);

    std::string m_delimiter;
    State m_state = State::Preamble;
    MultipartError m_error = MultipartError::None;
    std::size_t m_matched = 0;  // delimiter bytes matched at the end of what was scanned
    std::size_t m_skipped = 0;  // preamble or padding bytes so far
    std::string m_head;         // the head being gathered, after a "\r\n" of its own
};

}  // namespace tolvex::core
