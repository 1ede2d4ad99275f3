// A first start's defaults on Windows: the sample folder www\ beside the program (where the zip
// and the installer put it) when it is there, else the "c:\" the folder button has always
// named, when that drive's root is a folder; and port 80, which any user may open.
#include "platform/user_defaults.h"

#include "platform/file_error.h"
#include "platform/file_search.h"
#include "platform/wide_text_win32.h"

#include <windows.h>

#include <string>

namespace tolvex::platform {

namespace {

// The folder that holds the running program, UTF-8; empty when the system cannot tell.
std::string programFolder() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
        return {};
    }
    path.resize(length);
    const std::size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::string()
                                     : utf8FromWide(path.substr(0, cut)).value_or(std::string());
}

}  // namespace

std::string defaultServedFolder() {
    // The looks here are no failure of the user's: the calling thread's last error stays.
    const int formerError = lastFileError();
    std::string folder = programFolder();
    if (!folder.empty()) {
        folder += "\\www";
    }
    if (folder.empty() || !isFolder(folder)) {
        folder = isFolder("c:\\") ? "c:\\" : std::string();
    }
    setLastFileError(formerError);
    return folder;
}

int defaultListeningPort() {
    return 80;
}

}  // namespace tolvex::platform
