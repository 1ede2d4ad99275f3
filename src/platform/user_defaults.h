// What a first start offers before the user has chosen anything, as the user's system suggests
// it: the folder to serve and the port to listen on. The settings table takes its defaults for
// those two settings from here.
//
// On Windows a first start serves the sample folder www\ beside the program (the zip's and the
// installer's), else the "c:\" the folder button has always named, on port 80, which any user
// may open there. Elsewhere a first start serves the user's public folder when there is one, on
// a port the user may open.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvex::platform {

// Whether the folder button names a folder while none is set. On Windows it shows "c:\" (where
// neither www\ beside the program nor c:\ is a folder, or config.ini names no folder), which
// config.ini keeps as the folder's text although nothing is served until a folder is chosen or
// loaded. Elsewhere there is no such folder to name: the button asks for one, and config.ini
// keeps no folder. A constant the layers above use as one, whose value differs between the
// systems: the header itself chooses it.
#ifdef _WIN32
inline constexpr bool kNamesAFolderWhileNoneIsSet = true;
#else
inline constexpr bool kNamesAFolderWhileNoneIsSet = false;
#endif

// The folder a first start serves: the user's public folder (the one XDG_PUBLICSHARE_DIR of
// user-dirs.dirs names, in $XDG_CONFIG_HOME or ~/.config, else ~/Public) when it is an existing
// folder; empty when there is none, or when user-dirs.dirs names the home folder itself (the
// public folder switched off). On Windows the folder www beside the program when it is one,
// else "c:\" when that is one, else empty. Looks at the file system each time; leaves the
// calling thread's last file error as it was. Window thread (the window's defaults, and Start
// or a save for a setting that has no text).
std::string defaultServedFolder();

// The port a first start listens on: 80 where this process may open it, else 8080 (see
// firstStartPort). Always 80 on Windows. Reads the system each time; leaves the calling
// thread's last file error as it was. Any thread.
int defaultListeningPort();

// The folder that the line of `name` (such as "XDG_PUBLICSHARE_DIR") names in a user-dirs.dirs
// text, the way xdg-user-dirs writes it: NAME="$HOME/relative/path" or NAME="/absolute/path",
// with blanks allowed at the line's start and around "=", a backslash making the next character
// plain and the first plain double quote closing the value; anything after it is ignored, as
// are lines that begin with "#" and lines of another form. The last such line counts. The
// result is home joined to the relative path, or the absolute path, without trailing slashes
// (but "/" itself); the empty text when it is the home folder itself (xdg-user-dirs' way to
// switch a folder off); nullopt when the text has no such line. Pure.
std::optional<std::string> userDirsFolder(std::string_view userDirsText, std::string_view name,
                                          std::string_view home);

// The port a first start listens on, from what the system says of the process: 80 when it may
// bind any port (CAP_NET_BIND_SERVICE, which root normally holds) or when the text of
// /proc/sys/net/ipv4/ip_unprivileged_port_start (blanks and a line end around a decimal
// number) lets every process bind 80; 8080 otherwise. A text that is no such number (the file
// missing: an older kernel) reads as 1024, the classic bound. Pure.
int firstStartPort(bool mayBindAnyPort, std::string_view unprivilegedPortStartText);

}  // namespace tolvex::platform
