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

// True when decodePercentEscapes stops at a decoded zero byte before the input's end: the text
// it gives is then cut. Pure.
bool percentDecodingMeetsZero(std::string_view input);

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

// The text with every control written as "%XX" with upper-case hex digits, one per byte: the
// bytes below 32 and 127; a valid UTF-8 sequence of a C1 control (U+0080 to U+009F, U+0085
// among them), of U+2028 or of U+2029, every byte of it; and a byte 0x80 to 0x9F that is not
// part of a valid UTF-8 sequence. Every other valid UTF-8 sequence is kept whole, even when its
// continuation bytes lie in 0x80-0x9F ("\xE2\x82\xAC", the euro sign), and so is every other
// lone byte (Windows-1252 letters such as "\xE9"). A decoded request path can hold line ends
// ("%0d%0a", "%c2%85", "%e2%80%a8"); put into a log line as it is, it would forge entries of
// the log file and lines of the event list. Every outside text put into a log line goes
// through it.
std::string escapeControlBytes(std::string_view text);

// True when the two texts are equal once ASCII letters are taken without their case (HTTP field
// names, content-type extensions); other bytes compare as they are.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// True for '0' to '9' alone, whatever the locale. Pure.
inline bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value of a hexadecimal digit, either case; -1 for any other character. Pure.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// True for either separator a local path may hold, '/' or '\\'. Pure.
inline bool isPathSeparator(char c) {
    return c == '/' || c == '\\';
}

// True for a character of an HTTP token (a method, a field name, a coding: letters, digits and
// "!#$%&'*+-.^_`|~"); isToken for a non-empty text of them only. Pure.
bool isTokenCharacter(char c);
bool isToken(std::string_view text);

// The text without the blanks (any of blanks, by default spaces and tabs) at either end. Pure.
std::string_view trimBlanks(std::string_view text, std::string_view blanks = " \t");

// Hands each item of a comma-separated field value (If-None-Match, Connection), its blanks
// trimmed, to holds, in order, until it returns true: true then, false when no item held. Pure.
template <typename Holds>
bool anyListItem(std::string_view list, Holds holds) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        if (holds(trimBlanks(list.substr(0, comma)))) {
            return true;
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

}  // namespace tolvex::core
