// The transforms that stand between outside input and what the server reads or writes: percent
// decoding, the parent-folder test of path confinement, HTML escaping and URL-path encoding.
// All are pure and callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tolvex::core {

// Decodes percent escapes. Each "%" followed by at least two characters takes those two as
// strtoul reads them in base 16 (leading blanks, a sign and "0x" accepted; reading stops at the
// first other character; no digits give 0), writes the value's low 8 bits and moves three
// characters on, so "%41" is "A", "%2f" is "/" and "%4g" is the byte 4 with the "g" consumed.
// A "%" among the last two characters is copied as it stands with what follows it. A decoded
// zero byte ends the text there ("%00", "%zz"). "+" stays "+". The result is never longer
// than the input. Used by the request reader on the path and by the script runners on the
// query.
std::string decodePercentEscapes(std::string_view input);

// True when the path has a ".." segment, splitting at both "/" and "\\". The request reader's
// decoded path must not have one: such a path could name something outside the served folder.
bool hasParentSegment(std::string_view path);

// The text with "&", "<", ">", "\"" and "'" replaced by their HTML entities, so a name or a
// path put into a page is shown as text and never read as markup.
std::string escapeHtml(std::string_view text);

// The URL-path form of a text: letters, digits, "-", ".", "_", "~" and "/" stay; every other
// byte (blanks, "#", "?", "%", "&", quotes, non-ASCII bytes...) becomes "%XX" with upper-case
// hex digits. Decoding the result with decodePercentEscapes gives the text back.
std::string percentEncodePath(std::string_view text);

// The text with every control byte (below 32, and 127) written as "%XX" with upper-case hex
// digits. A decoded request path can hold line ends ("%0d%0a"); put into a log line as it is,
// it would forge entries of the log file and lines of the event list.
std::string escapeControlBytes(std::string_view text);

}  // namespace tolvex::core
