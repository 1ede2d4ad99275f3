// The modal dialogs: the system's message boxes and the shell's folder browser, opened at the
// folder served or the user's home folder.
#include "platform/win32/win32_backend.h"

#include <objbase.h>
#include <shlobj.h>

namespace tolvex::platform::win32backend {
namespace {

UINT messageBoxStyle(MessageBoxButtons buttons, MessageBoxIcon icon) {
    UINT style = 0;
    switch (buttons) {
        case MessageBoxButtons::Ok:
            style = MB_OK;
            break;
        case MessageBoxButtons::OkCancel:
            style = MB_OKCANCEL;
            break;
        case MessageBoxButtons::YesNo:
            style = MB_YESNO;
            break;
    }
    switch (icon) {
        case MessageBoxIcon::Question:
            style |= MB_ICONQUESTION;
            break;
        case MessageBoxIcon::Warning:
            style |= MB_ICONWARNING;
            break;
        case MessageBoxIcon::Information:
            style |= MB_ICONINFORMATION;
            break;
        case MessageBoxIcon::None:
            break;
    }
    return style;
}

// The folder to open the browser at: the one given when it is a folder, else the user's own.
std::wstring folderOrHome(std::string_view folder) {
    const std::wstring given = wideFromCp1252(folder);
    const DWORD attributes =
        given.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(given.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return given;
    }
    wchar_t home[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, home))) {
        return home;
    }
    return {};
}

int CALLBACK selectStartFolder(HWND browser, UINT message, LPARAM, LPARAM startFolder) {
    const auto* path = reinterpret_cast<const wchar_t*>(startFolder);
    if (message == BFFM_INITIALIZED && path != nullptr && *path != L'\0') {
        SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, startFolder);
    }
    return 0;
}

}  // namespace

MessageBoxAnswer Win32WindowSystem::messageBox(std::string_view text, std::string_view caption,
                                               MessageBoxButtons buttons, MessageBoxIcon icon,
                                               bool ownedByMainWindow) {
    HWND owner = ownedByMainWindow ? m_window : nullptr;
    const std::wstring wideText = wideFromCp1252(text);
    const std::wstring wideCaption = wideFromCp1252(caption);
    const int answer =
        MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(), messageBoxStyle(buttons, icon));
    switch (buttons) {
        case MessageBoxButtons::Ok:
            return MessageBoxAnswer::Ok;
        case MessageBoxButtons::OkCancel:
            // Closing the box, or a box that could not be shown (0), answers Cancel.
            return answer == IDOK ? MessageBoxAnswer::Ok : MessageBoxAnswer::Cancel;
        case MessageBoxButtons::YesNo:
            return answer == IDYES ? MessageBoxAnswer::Yes : MessageBoxAnswer::No;
    }
    return MessageBoxAnswer::Cancel;
}

std::optional<std::string> Win32WindowSystem::browseForFolder(std::string_view title,
                                                              std::string_view startFolder) {
    wchar_t displayName[MAX_PATH] = {};
    const std::wstring wideTitle = wideFromCp1252(title);
    const std::wstring start = folderOrHome(startFolder);
    // No root (the desktop) and no flags; the callback selects the start folder once the
    // browser is open.
    BROWSEINFOW browse{};
    browse.hwndOwner = m_window;
    browse.pszDisplayName = displayName;
    browse.lpszTitle = wideTitle.c_str();
    browse.lpfn = &selectStartFolder;
    browse.lParam = reinterpret_cast<LPARAM>(start.c_str());
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
    if (chosen == nullptr) {
        return std::nullopt;
    }
    wchar_t path[MAX_PATH] = {};
    const BOOL isFolder = SHGetPathFromIDListW(chosen, path);
    IMalloc* shellAllocator = nullptr;
    if (SUCCEEDED(SHGetMalloc(&shellAllocator)) && shellAllocator != nullptr) {
        shellAllocator->Free(chosen);
        shellAllocator->Release();
    }
    if (isFolder == FALSE) {
        return std::string();  // an item that is not a file-system folder
    }
    // A path with a letter outside Windows-1252 could not be served or saved as the system's
    // text: it counts as no folder.
    std::optional<std::string> bytes = exactCp1252FromWide(path);
    return bytes ? *bytes : std::string();
}

}  // namespace tolvex::platform::win32backend
