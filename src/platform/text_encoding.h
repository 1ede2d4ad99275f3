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

}  // namespace tolvex::platform
