// The modal dialogs: the system's message boxes and the shell's folder picker (the common item
// dialog), opened at the folder in the field or the user's home folder.
#include "platform/win32/win32_backend.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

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

// The folder to open the picker at: the one given when it is a folder, else the user's own.
std::wstring folderOrHome(std::string_view folder) {
    const std::wstring given = widePath(folder).value_or(std::wstring());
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

// Releases a COM object on every way out.
template <typename Object>
struct Held {
    Object* object = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (object != nullptr) {
            object->Release();
        }
    }
    Object* operator->() const { return object; }
};

}  // namespace

MessageBoxAnswer Win32WindowSystem::messageBox(std::string_view text, std::string_view caption,
                                               MessageBoxButtons buttons, MessageBoxIcon icon,
                                               bool ownedByMainWindow) {
    HWND owner = ownedByMainWindow ? m_window : nullptr;
    const std::wstring wideText = displayWide(text);
    const std::wstring wideCaption = displayWide(caption);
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
    Held<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog.object)))) {
        return std::nullopt;
    }
    // Folders of the file system only: a library or a device has no path to serve.
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                       FOS_NOCHANGEDIR);
    dialog->SetTitle(displayWide(title).c_str());
    const std::wstring start = folderOrHome(startFolder);
    Held<IShellItem> startItem;
    if (!start.empty() && SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr,
                                                                IID_PPV_ARGS(&startItem.object)))) {
        // The folder itself, not the one the dialog remembers from an earlier pick.
        dialog->SetFolder(startItem.object);
    }
    if (FAILED(dialog->Show(m_window))) {
        return std::nullopt;  // cancelled, or the dialog could not be shown
    }
    Held<IShellItem> chosen;
    PWSTR path = nullptr;
    if (FAILED(dialog->GetResult(&chosen.object)) ||
        FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) {
        return std::string();  // an item that is not a file-system folder
    }
    // Any name NTFS holds is UTF-8 here, as every path of the program is; only a name with a
    // lone surrogate has no such form.
    std::optional<std::string> bytes = utf8FromWide(path);
    CoTaskMemFree(path);
    return bytes.value_or(std::string());
}

}  // namespace tolvex::platform::win32backend
