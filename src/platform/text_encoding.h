// Conversions between the single-byte Windows-1252 text the system handles and UTF-8.
//
// Every text the system produces (log lines, pages, files it writes, captions) is Windows-1252,
// one byte per accented letter. Source files are UTF-8, so the texts table converts its literals
// once; the window converts back to show them.
#pragma once

#include <string>
#include <string_view>

namespace tolvex::platform {

// Converts UTF-8 to Windows-1252. A character with no Windows-1252 form becomes "?"; bytes that
// are not valid UTF-8 are copied unchanged. Pure; any thread.
std::string utf8ToCp1252(std::string_view utf8);

// Converts Windows-1252 to UTF-8. The five code points Windows-1252 leaves undefined map to the
// C1 control of the same number. Pure; any thread.
std::string cp1252ToUtf8(std::string_view cp1252);

// True when the bytes form valid UTF-8 (used to show a path that is valid UTF-8 as such).
bool isValidUtf8(std::string_view bytes);

// The UTF-8 form in which a text the system holds is shown to the user: the bytes themselves
// when they are valid UTF-8 (a name of this file system, which the log holds as it came, and
// plain ASCII), else the text read as Windows-1252 (the system's own texts with their accents,
// which are almost never valid UTF-8). The one rule of every display: the window's controls
// and lists, and the lines the headless program prints. Pure; any thread.
std::string displayUtf8(std::string_view bytes);

}  // namespace tolvex::platform
