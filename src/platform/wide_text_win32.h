// The program's texts and paths as the wide-character calls of Windows take them. Inside the
// program a path is UTF-8, as on Linux: a name read from the system is converted to UTF-8, and a
// path is converted back to UTF-16 only at the call that uses it, so that any name NTFS holds
// is listed, linked and opened whatever the system's code page. Windows only; the platform
// layer's own files and the Win32 window backend include it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::platform {

// The UTF-16 form of UTF-8 bytes; nullopt when the bytes are not valid UTF-8 (an overlong form,
// a surrogate, a cut sequence): such a path names nothing, and is never guessed at. Pure; any
// thread, the crash handler's too (nothing but the result is allocated).
std::optional<std::wstring> wideFromUtf8(std::string_view utf8);

// The UTF-8 form of a UTF-16 text; nullopt when it holds a lone surrogate (a name NTFS allows
// that no UTF-8 text can spell). Pure; any thread.
std::optional<std::string> utf8FromWide(std::wstring_view text);

// The text shown for bytes of the program: platform::displayUtf8's rule (valid UTF-8 as it is,
// anything else as Windows-1252) in UTF-16, for the window and the system's dialogs. Pure; any
// thread.
std::wstring displayWide(std::string_view bytes);

// The environment block of a started program, for CreateProcessW with
// CREATE_UNICODE_ENVIRONMENT: each "NAME=value" entry by displayWide's rule (a CGI variable may
// hold any bytes a request sent), ended by a zero, the block by another. Pure; any thread.
std::wstring wideEnvironmentBlock(const std::vector<std::string>& entries);

// The path (UTF-8, either separator) as the wide file calls take it: separators made the
// system's, and, past the length where the classic calls stop (a folder's 248 characters), made
// absolute with the "\\?\" prefix ("\\?\UNC\" for a share) so that the whole length works. A
// path that holds the prefix already keeps it, its doubled separators made single (the system
// reads none of them there). nullopt when the bytes are not valid UTF-8. Reads the working
// directory for a long relative path; any thread.
std::optional<std::wstring> widePath(std::string_view utf8Path);

// What follows a path's "\\?\" prefix ("\\?\C:\www" gives "C:\www", "\\?\UNC\s\x" gives
// "UNC\s\x"), the whole path when it has none: for the checks that read what a name says, to
// which the prefix's "?" is no wildcard. Pure.
std::string_view afterLongPathPrefix(std::string_view path);

}  // namespace tolvex::platform
