// UTF-8 and UTF-16 at the wide calls' door, and paths made whole for them.
#include "platform/wide_text_win32.h"

#include "platform/text_encoding.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tolvex::platform {

namespace {

// Past this many characters a classic call may refuse the path: a folder's is 248 (the 260 of
// MAX_PATH less room for an 8.3 name), a file's 260.
constexpr std::size_t kClassicPathLimit = 247;

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool hasLongPathPrefix(std::wstring_view path) {
    return path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == L'?' &&
           isSeparator(path[3]);
}

}  // namespace

std::optional<std::wstring> wideFromUtf8(std::string_view utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    const int length = static_cast<int>(utf8.size());
    const int needed =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (needed <= 0) {
        return std::nullopt;
    }
    std::wstring text(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, text.data(), needed);
    return text;
}

std::optional<std::string> utf8FromWide(std::wstring_view text) {
    if (text.empty()) {
        return std::string();
    }
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                                           nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, bytes.data(), needed,
                        nullptr, nullptr);
    return bytes;
}

std::wstring displayWide(std::string_view bytes) {
    // displayUtf8 gives valid UTF-8 whatever the bytes were.
    return wideFromUtf8(displayUtf8(bytes)).value_or(std::wstring());
}

std::wstring wideEnvironmentBlock(const std::vector<std::string>& entries) {
    std::wstring block;
    for (const std::string& entry : entries) {
        block.append(displayWide(entry)).push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

std::optional<std::wstring> widePath(std::string_view utf8Path) {
    std::optional<std::wstring> path = wideFromUtf8(utf8Path);
    if (!path) {
        return std::nullopt;
    }
    for (wchar_t& c : *path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    if (hasLongPathPrefix(*path)) {
        // The system takes a prefixed path as it stands: an empty name between two separators
        // would name nothing, where the classic path it stands for names the file.
        std::wstring single(path->substr(0, 4));
        for (wchar_t c : path->substr(4)) {
            if (!(c == L'\\' && !single.empty() && single.back() == L'\\')) {
                single.push_back(c);
            }
        }
        return single;
    }
    if (path->size() < kClassicPathLimit) {
        return path;
    }
    // The full path resolves "." and ".." and doubled separators, which a prefixed path
    // would take literally.
    const DWORD needed = GetFullPathNameW(path->c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return path;
    }
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(path->c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) {
        return path;
    }
    full.resize(written);
    if (full.size() >= 2 && isSeparator(full[0]) && isSeparator(full[1])) {
        if (full.size() >= 3 && (full[2] == L'?' || full[2] == L'.')) {
            return full;  // a device path ("\\.\") stays as it is
        }
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

std::string_view afterLongPathPrefix(std::string_view path) {
    if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == '?' &&
        isSeparator(path[3])) {
        return path.substr(4);
    }
    return path;
}

}  // namespace tolvex::platform
