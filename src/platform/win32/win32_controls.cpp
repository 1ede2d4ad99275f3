// The controls of the main window: the classic BUTTON, STATIC, EDIT and LISTBOX windows made
// from their descriptions with the dialog font, their texts (shown by the display rule, and
// given back as they were set), states and geometry, and the list boxes' lines.
#include "platform/win32/win32_backend.h"

#include <algorithm>

namespace tolvex::platform::win32backend {
namespace {

// Code page 1252, the single-byte text of the system's own texts, and of what a user types.
constexpr UINT kWindows1252 = 1252;

// The dialog font: a character height of 11 pixels at 96 dpi (scaled to the screen's), normal
// weight, the shell's dialog face, every other choice left to the font mapper.
HFONT createDialogFont(UINT dpi) {
    return CreateFontW(-MulDiv(11, static_cast<int>(dpi), 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                       FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Shell Dlg 2");
}

const wchar_t* className(ControlClass controlClass) {
    switch (controlClass) {
        case ControlClass::Button:
            return L"Button";
        case ControlClass::Static:
            return L"Static";
        case ControlClass::Edit:
            return L"Edit";
        case ControlClass::ListBox:
            return L"ListBox";
    }
    return L"Static";
}

}  // namespace

std::string cp1252FromWide(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // No best fit: a letter the code page lacks becomes "?", never a look-alike that would name
    // another file.
    const int needed = WideCharToMultiByte(kWindows1252, WC_NO_BEST_FIT_CHARS, text.data(), length,
                                           nullptr, 0, "?", nullptr);
    std::string bytes(static_cast<size_t>(std::max(needed, 0)), '\0');
    if (needed > 0) {
        WideCharToMultiByte(kWindows1252, WC_NO_BEST_FIT_CHARS, text.data(), length, bytes.data(),
                            needed, "?", nullptr);
    }
    return bytes;
}

ControlHandle Win32WindowSystem::createControl(const ControlDescription& description) {
    if (m_window == nullptr) {
        return kNoControl;
    }
    dialogFont();
    const ControlHandle handle = static_cast<ControlHandle>(m_controls.size());
    const std::wstring caption = description.controlClass == ControlClass::ListBox
                                     ? std::wstring()
                                     : displayWide(description.caption);
    // A label of one line never wraps onto a second one its height would hide: too long, it
    // would show cut at its edge (fitCaption gives it the room it needs first).
    DWORD style = description.style;
    if (description.controlClass == ControlClass::Static && (style & SS_TYPEMASK) == SS_LEFT) {
        style |= SS_LEFTNOWORDWRAP;
    }
    // A child window's menu argument is its identifier: the command id its notifications carry.
    HWND control = CreateWindowExW(
        description.extendedStyle, className(description.controlClass), caption.c_str(), style,
        scaled(description.x), scaled(description.y), scaled(description.width),
        scaled(description.height), m_window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(description.commandId)), m_instance, nullptr);
    // A control that could not be made simply does not appear; its handle stays valid.
    if (control != nullptr && m_font != nullptr) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    }
    m_controls.push_back(control);
    m_controlClasses.push_back(description.controlClass);
    m_controlPlaces.push_back(RECT{description.x, description.y, description.x + description.width,
                                   description.y + description.height});
    m_placedByOwner.push_back(false);
    m_captionFonts.push_back(nullptr);
    m_controlTexts.push_back(
        description.controlClass == ControlClass::ListBox ? std::string() : description.caption);
    return handle;
}

HFONT Win32WindowSystem::dialogFont() {
    if (m_font == nullptr) {
        m_font = createDialogFont(m_dpi);
    }
    return m_font;
}

int Win32WindowSystem::scaled(int logical) const {
    return MulDiv(logical, static_cast<int>(m_dpi), 96);
}

int Win32WindowSystem::unscaled(int pixels) const {
    return MulDiv(pixels, 96, static_cast<int>(m_dpi));
}

namespace {

// The caption's width in the font, as the control draws it on one line.
int captionWidth(HWND control, HFONT font, const std::wstring& caption) {
    HDC context = GetDC(control);
    if (context == nullptr) {
        return 0;
    }
    HGDIOBJ former = SelectObject(context, font);
    RECT extent{0, 0, 0, 0};
    DrawTextW(context, caption.c_str(), static_cast<int>(caption.size()), &extent,
              DT_CALCRECT | DT_SINGLELINE);
    SelectObject(context, former);
    ReleaseDC(control, context);
    return extent.right - extent.left;
}

bool isCheckBox(HWND control) {
    const auto type = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE)) & BS_TYPEMASK;
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
           type == BS_AUTO3STATE;
}

}  // namespace

void Win32WindowSystem::fitCaptions() {
    for (std::size_t at = 0; at < m_controls.size(); ++at) {
        fitCaption(at);
    }
}

void Win32WindowSystem::fitCaption(std::size_t at) {
    HWND control = m_controls[at];
    const ControlClass kind = m_controlClasses[at];
    const bool checkBox = kind == ControlClass::Button && control != nullptr && isCheckBox(control);
    if (control == nullptr || m_placedByOwner[at] || (kind != ControlClass::Static && !checkBox) ||
        m_window == nullptr) {
        return;
    }
    // From the owner's place each time: a caption that fits again (another language) gets its
    // control's own width back.
    RECT place = m_controlPlaces[at];
    // The room: up to the nearest control on the right that shares a row with this one, less a
    // gap, or up to the client area's edge.
    RECT client{};
    GetClientRect(m_window, &client);
    LONG roomRight = unscaled(client.right) - 2;
    for (std::size_t other = 0; other < m_controls.size(); ++other) {
        const RECT& beside = m_controlPlaces[other];
        if (other != at && m_controls[other] != nullptr && beside.left > place.left &&
            beside.top < place.bottom && beside.bottom > place.top) {
            roomRight = std::min(roomRight, beside.left - 2);
        }
    }
    const std::wstring caption = displayWide(m_controlTexts[at]);
    // A check box draws its square and a gap beside the caption.
    const int square = checkBox ? scaled(13 + 6) : 0;
    if (m_captionFonts[at] != nullptr) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(dialogFont()), FALSE);
        DeleteObject(m_captionFonts[at]);
        m_captionFonts[at] = nullptr;
    }
    const int needed = captionWidth(control, dialogFont(), caption) + square + scaled(1);
    if (needed > scaled(place.right - place.left) && roomRight > place.right) {
        place.right = std::min(roomRight, place.left + unscaled(needed) + 1);
    }
    // Still too narrow: the largest smaller font in which it fits, down to 8 pixels at 96 dpi.
    const int width = scaled(place.right - place.left);
    int fontHeight = 11;
    for (int height = 10; needed > width && height >= 8; --height) {
        HFONT smaller =
            CreateFontW(-MulDiv(height, static_cast<int>(m_dpi), 96), 0, 0, 0, FW_NORMAL, FALSE,
                        FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Shell Dlg 2");
        if (smaller == nullptr) {
            break;
        }
        if (captionWidth(control, smaller, caption) + square + scaled(1) <= width || height == 8) {
            m_captionFonts[at] = smaller;
            fontHeight = height;
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(smaller), FALSE);
            break;
        }
        DeleteObject(smaller);
    }
    SetPropW(control, kCaptionFontHeightProperty,
             reinterpret_cast<HANDLE>(static_cast<INT_PTR>(fontHeight)));
    MoveWindow(control, scaled(place.left), scaled(place.top), width,
               scaled(place.bottom - place.top), TRUE);
}

void Win32WindowSystem::applyDpi(UINT dpi) {
    if (dpi == 0 || dpi == m_dpi) {
        return;
    }
    m_dpi = dpi;
    HFONT former = m_font;
    m_font = createDialogFont(m_dpi);
    for (std::size_t at = 0; at < m_controls.size(); ++at) {
        HWND control = m_controls[at];
        if (control == nullptr) {
            continue;
        }
        const RECT& place = m_controlPlaces[at];
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
        MoveWindow(control, scaled(place.left), scaled(place.top), scaled(place.right - place.left),
                   scaled(place.bottom - place.top), TRUE);
    }
    if (former != nullptr) {
        DeleteObject(former);
    }
    fitCaptions();
}

HWND Win32WindowSystem::controlWindow(ControlHandle handle) const {
    if (handle < 0 || handle >= static_cast<ControlHandle>(m_controls.size())) {
        return nullptr;
    }
    return m_controls[static_cast<size_t>(handle)];
}

HWND Win32WindowSystem::listWindow(ControlHandle handle) const {
    HWND control = controlWindow(handle);
    if (control == nullptr ||
        m_controlClasses[static_cast<size_t>(handle)] != ControlClass::ListBox) {
        return nullptr;
    }
    return control;
}

std::string Win32WindowSystem::controlText(ControlHandle handle) {
    HWND control = controlWindow(handle);
    if (control == nullptr) {
        return {};
    }
    const int length = GetWindowTextLengthW(control);
    if (length <= 0) {
        return {};
    }
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::max(copied, 0)));
    // Unchanged since the program set it: its own bytes, which the display rule may have shown
    // otherwise (a UTF-8 path is never read back as Windows-1252).
    const std::string& set = m_controlTexts[static_cast<size_t>(handle)];
    if (text == displayWide(set)) {
        return set;
    }
    return cp1252FromWide(text);
}

void Win32WindowSystem::setControlText(ControlHandle handle, std::string_view text) {
    // A field reports the new text itself, as a change notification (command 0) sent to the
    // window before this returns: the bytes are recorded first, so that the owner reads them.
    if (HWND control = controlWindow(handle)) {
        m_controlTexts[static_cast<size_t>(handle)] = std::string(text);
        SetWindowTextW(control, displayWide(text).c_str());
        fitCaption(static_cast<size_t>(handle));
    }
}

void Win32WindowSystem::enableControl(ControlHandle handle, bool enabled) {
    if (HWND control = controlWindow(handle)) {
        EnableWindow(control, enabled ? TRUE : FALSE);
    }
}

bool Win32WindowSystem::isControlEnabled(ControlHandle handle) {
    HWND control = controlWindow(handle);
    return control != nullptr && IsWindowEnabled(control) != FALSE;
}

bool Win32WindowSystem::isChecked(ControlHandle handle) {
    HWND control = controlWindow(handle);
    return control != nullptr &&
           m_controlClasses[static_cast<size_t>(handle)] == ControlClass::Button &&
           SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32WindowSystem::setChecked(ControlHandle handle, bool checked) {
    // Setting the state sends no click, so no command.
    HWND control = controlWindow(handle);
    if (control != nullptr &&
        m_controlClasses[static_cast<size_t>(handle)] == ControlClass::Button) {
        SendMessageW(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

void Win32WindowSystem::moveControl(ControlHandle handle, int x, int y, int width, int height) {
    if (HWND control = controlWindow(handle)) {
        m_controlPlaces[static_cast<size_t>(handle)] = RECT{x, y, x + width, y + height};
        m_placedByOwner[static_cast<size_t>(handle)] = true;
        MoveWindow(control, scaled(x), scaled(y), scaled(width), scaled(height), TRUE);
    }
}

int Win32WindowSystem::addListLine(ControlHandle handle, std::string_view text) {
    HWND list = listWindow(handle);
    if (list == nullptr) {
        return -1;
    }
    const std::wstring line = displayWide(text);
    // An unsorted list box appends; the answer is the new line's index (negative on failure).
    const LRESULT index =
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    return index < 0 ? -1 : static_cast<int>(index);
}

int Win32WindowSystem::addListLines(ControlHandle handle, const std::vector<std::string>& lines) {
    HWND list = listWindow(handle);
    if (list == nullptr) {
        return 0;
    }
    // Drawn once for the whole batch rather than once per line.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    for (const std::string& text : lines) {
        const std::wstring line = displayWide(text);
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    return listLineCount(handle);
}

void Win32WindowSystem::selectListLine(ControlHandle handle, int index) {
    HWND list = listWindow(handle);
    if (list == nullptr) {
        return;
    }
    // Selecting a line scrolls it into view; -1, or any index past the end, selects nothing.
    const int count = listLineCount(handle);
    const int chosen = index >= 0 && index < count ? index : -1;
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
}

int Win32WindowSystem::listLineCount(ControlHandle handle) {
    HWND list = listWindow(handle);
    if (list == nullptr) {
        return 0;
    }
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    return count < 0 ? 0 : static_cast<int>(count);
}

void Win32WindowSystem::removeOldestListLines(ControlHandle handle, int count) {
    HWND list = listWindow(handle);
    if (list == nullptr) {
        return;
    }
    const int removed = std::min(count, listLineCount(handle));
    if (removed <= 0) {
        return;
    }
    const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    for (int line = 0; line < removed; ++line) {
        SendMessageW(list, LB_DELETESTRING, 0, 0);
    }
    // The selection follows its line; a selected line that went goes unselected.
    const LRESULT kept = selected >= removed ? selected - removed : -1;
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(kept), 0);
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

}  // namespace tolvex::platform::win32backend
