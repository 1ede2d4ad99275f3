// The rule for the name an uploaded file is stored under, pure: the name the client gave, its
// last segment only, kept as it is or refused; and the free name beside a taken one. Callable
// from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::core {

// The longest name kept, in bytes: what every file system the program runs on takes in one
// segment (255 bytes on Linux, 255 UTF-16 units on Windows, which a valid UTF-8 name of 255
// bytes never passes).
inline constexpr std::size_t kUploadNameLimit = 255;

// Why a name is refused; None when it is kept.
enum class UploadNameRefusal {
    None,
    Empty,
    DotName,             // "." or "..": the folder itself or its parent
    Separator,           // "/" or "\\": the name would reach into another folder
    ControlCharacter,    // a byte below 32 (NUL among them) or 127; a C1 control (U+0080 to
                         // U+009F); a direction override (U+202A to U+202E, U+2066 to U+2069)
                         // that would make "photo<RLO>gpj.exe" read "photoexe.jpg"
    NotUtf8,             // not valid UTF-8: the page, the log and the zip all name files in it
    TrailingDotOrBlank,  // Windows drops them, and "a.php." would open as "a.php"
    DeviceName,          // "con", "nul", "com1.txt", "LPT1 .log"...: a device on Windows
    ReservedCharacter,   // ":" "*" "?" "\"" "<" ">" "|": a stream, a wildcard or no name on Windows
    RunsAsScript,        // an extension the server, or the PHP it starts, would run
    ProgramFile,         // one of the program's own files, or a setting of the PHP it runs
    TooLong,             // over kUploadNameLimit bytes
};

// The last segment of a file name as a client sent it: what follows its last "/" or "\\" (a
// browser may send "a/b.txt" for a picked folder's file, an old one "C:\\Users\\a.txt"; the
// folders never count). Pure.
std::string_view lastNameSegment(std::string_view sentName);

// Whether a file may be stored in the served folder under name (a last segment, as given), and
// why not. Refused, in every letter case: the runnable extensions, which are PHP's (".php",
// ".php3" to ".php8", ".ph3", ".ph4", ".phtml", ".pht", ".phar", ".phps") and the batch files'
// (".bat", ".cmd", which cmd runs alike); the program's own files (config.ini, config.ini.tmp,
// config.ini.crash, pelmora.log, blacklist.txt, the php folder, the script runs' output files
// BATtemp*.htm and PHPtemp*.htm); and php.ini and .user.ini, which the PHP the server starts
// reads from a page's folder and which could make it run any stored file. Other programs
// (".exe", ".sh", ".js", ".html") are kept: the server only ever sends them as they are. Pure.
UploadNameRefusal checkUploadName(std::string_view name);

// The name a new file takes beside the files already there: name itself when isTaken says it is
// free, else the first free of "name (1).ext", "name (2).ext"... to "name (9999).ext", the
// number put before the last extension (a leading dot starts none: ".bashrc (1)"). nullopt when
// none of them is free or the numbered name would pass kUploadNameLimit. name is a kept one
// (checkUploadName gave None), and so is every name this gives. isTaken is called once per name
// tried, in order. Pure but for what isTaken does.
std::optional<std::string> freeUploadName(std::string_view name,
                                          const std::function<bool(std::string_view)>& isTaken);

}  // namespace tolvex::core
