// The options dialog and the QR code's, as the system's own modal dialogs (class "#32770",
// owned by the main window, with its Tab, Enter and Esc handling) made from an empty template in
// memory: their controls are created when the dialog opens, in pixels, with the main window's
// font, and the dialog is then sized around them.
#include "platform/win32/win32_backend.h"

#include <algorithm>
#include <cstring>

namespace tolvex::platform::win32backend {
namespace {

constexpr int kMargin = 11;
constexpr int kRowHeight = 23;
constexpr int kRowGap = 6;
constexpr int kLabelWidth = 90;
constexpr int kFieldWidth = 140;
constexpr int kButtonWidth = 75;
constexpr int kFirstFieldId = 100;
// The list a choice drops down, below its own row.
constexpr int kChoiceListHeight = 120;
// Large enough for a phone's camera held at arm's length from the screen.
constexpr int kQrModulePixels = 6;

constexpr DWORD kDialogStyle =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | WS_VISIBLE;

// An empty dialog template with its title: the fixed header, no menu, the default class.
std::vector<DWORD> dialogTemplate(std::string_view title) {
    const std::wstring wideTitle = wideFromCp1252(title);
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    DLGTEMPLATE header{};
    header.style = kDialogStyle;
    std::memcpy(words.data(), &header, sizeof header);
    words.push_back(0);  // no menu
    words.push_back(0);  // the dialog class
    words.insert(words.end(), wideTitle.begin(), wideTitle.end());
    words.push_back(0);
    // Handed over DWORD-aligned, as the system reads it.
    std::vector<DWORD> aligned((words.size() + 1) / 2, 0);
    std::memcpy(aligned.data(), words.data(), words.size() * sizeof(WORD));
    return aligned;
}

// What one dialog shows and hands back; its procedure reaches it through DWLP_USER.
class ModalDialog {
public:
    virtual ~ModalDialog() = default;
    // Creates the controls; the client area's width and height they take.
    virtual SIZE create(HWND dialog) = 0;
    // The accept button was pressed: reads what the controls hold.
    virtual void accept(HWND) {}

    HFONT font = nullptr;

protected:
    HWND control(HWND dialog, const wchar_t* className, std::wstring_view caption, DWORD style,
                 int x, int y, int width, int height, int id) const {
        const std::wstring text(caption);
        HWND made = CreateWindowExW(
            0, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, width, height, dialog,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
        if (made != nullptr && font != nullptr) {
            SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        }
        return made;
    }

    // The accept and cancel buttons (or only the cancel one, captioned to close) at the
    // bottom right of a client area this wide, whose controls end at y; the height taken.
    int buttons(HWND dialog, int width, int y, std::string_view accept,
                std::string_view cancel) const {
        int x = width - kMargin - kButtonWidth;
        control(dialog, L"Button", wideFromCp1252(cancel),
                WS_TABSTOP | (accept.empty() ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), x, y,
                kButtonWidth, kRowHeight, IDCANCEL);
        if (!accept.empty()) {
            x -= kButtonWidth + kRowGap;
            control(dialog, L"Button", wideFromCp1252(accept), WS_TABSTOP | BS_DEFPUSHBUTTON, x, y,
                    kButtonWidth, kRowHeight, IDOK);
        }
        return y + kRowHeight + kMargin;
    }
};

// Sizes the dialog around a client area of this size, centred over its owner.
void fitDialog(HWND dialog, SIZE client) {
    RECT frame{0, 0, client.cx, client.cy};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)));
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT owner{};
    HWND ownerWindow = GetWindow(dialog, GW_OWNER);
    if (ownerWindow == nullptr || IsWindowVisible(ownerWindow) == FALSE ||
        GetWindowRect(ownerWindow, &owner) == FALSE) {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &owner, 0);
    }
    const int x = owner.left + (owner.right - owner.left - width) / 2;
    const int y = owner.top + (owner.bottom - owner.top - height) / 2;
    SetWindowPos(dialog, nullptr, std::max(0, x), std::max(0, y), width, height, SWP_NOZORDER);
}

INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* shown = reinterpret_cast<ModalDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            shown = reinterpret_cast<ModalDialog*>(lParam);
            fitDialog(dialog, shown->create(dialog));
            return TRUE;  // the first tab stop takes the focus
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                shown->accept(dialog);
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

class OptionsDialog final : public ModalDialog {
public:
    explicit OptionsDialog(const OptionsDialogDescription& description)
        : m_description(description), m_fields(description.fields) {}

    SIZE create(HWND dialog) override {
        const int width = kMargin + kLabelWidth + kRowGap + kFieldWidth + kMargin;
        int y = kMargin;
        for (std::size_t index = 0; index < m_fields.size(); ++index) {
            createField(dialog, m_fields[index], kFirstFieldId + static_cast<int>(index), y);
            y += kRowHeight + kRowGap;
        }
        y += kRowGap;
        y = buttons(dialog, width, y, m_description.acceptCaption, m_description.cancelCaption);
        return {width, y};
    }

    void accept(HWND dialog) override {
        for (std::size_t index = 0; index < m_fields.size(); ++index) {
            OptionField& field = m_fields[index];
            HWND shown = GetDlgItem(dialog, kFirstFieldId + static_cast<int>(index));
            switch (field.control) {
                case OptionControl::Number:
                case OptionControl::Text: {
                    wchar_t text[256] = {};
                    GetWindowTextW(shown, text, 256);
                    field.text = cp1252FromWide(text);
                    break;
                }
                case OptionControl::CheckBox:
                    field.checked = SendMessageW(shown, BM_GETCHECK, 0, 0) == BST_CHECKED;
                    break;
                case OptionControl::Choice:
                    field.chosen = static_cast<int>(SendMessageW(shown, CB_GETCURSEL, 0, 0));
                    break;
            }
        }
    }

    std::vector<OptionField> fields() const { return m_fields; }

private:
    void createField(HWND dialog, const OptionField& field, int id, int y) {
        const int fieldX = kMargin + kLabelWidth + kRowGap;
        if (field.control == OptionControl::CheckBox) {
            HWND box = control(dialog, L"Button", wideFromCp1252(field.label),
                               WS_TABSTOP | BS_AUTOCHECKBOX, kMargin, y,
                               kLabelWidth + kRowGap + kFieldWidth, kRowHeight, id);
            SendMessageW(box, BM_SETCHECK, field.checked ? BST_CHECKED : BST_UNCHECKED, 0);
            return;
        }
        control(dialog, L"Static", wideFromCp1252(field.label), SS_LEFT, kMargin, y + 4,
                kLabelWidth, kRowHeight - 4, -1);
        if (field.control == OptionControl::Number || field.control == OptionControl::Text) {
            const DWORD digitsOnly = field.control == OptionControl::Number ? ES_NUMBER : 0;
            control(dialog, L"Edit", wideFromCp1252(field.text),
                    WS_TABSTOP | WS_BORDER | digitsOnly | ES_AUTOHSCROLL, fieldX, y, kFieldWidth,
                    kRowHeight, id);
            return;
        }
        HWND choice = control(dialog, L"ComboBox", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                              fieldX, y, kFieldWidth, kRowHeight + kChoiceListHeight, id);
        for (const std::string& caption : field.choices) {
            const std::wstring wide = wideFromCp1252(caption);
            SendMessageW(choice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        }
        SendMessageW(choice, CB_SETCURSEL, static_cast<WPARAM>(field.chosen), 0);
    }

    const OptionsDialogDescription& m_description;
    std::vector<OptionField> m_fields;
};

class QrCodeDialog final : public ModalDialog {
public:
    QrCodeDialog(std::string_view text, const ModuleMatrix& modules, std::string_view close)
        : m_text(text), m_modules(modules), m_close(close) {}

    ~QrCodeDialog() override {
        if (m_picture != nullptr) {
            DeleteObject(m_picture);
        }
    }

    SIZE create(HWND dialog) override {
        const int side = m_modules.pictureSide(kQrModulePixels);
        const int width = std::max(side, 260) + 2 * kMargin;
        m_picture = pictureOf(side);
        HWND picture =
            control(dialog, L"Static", L"", SS_BITMAP, (width - side) / 2, kMargin, side, side, -1);
        SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(m_picture));
        int y = kMargin + side + kRowGap;
        control(dialog, L"Static", wideFromCp1252(m_text), SS_CENTER | SS_NOPREFIX, kMargin, y,
                width - 2 * kMargin, 16, -1);
        y += 16 + kRowGap;
        return {width, buttons(dialog, width, y, {}, m_close)};
    }

private:
    // The modules as a bitmap, black on white with the quiet zone, a square of this side.
    HBITMAP pictureOf(int side) const {
        BITMAPINFO format{};
        format.bmiHeader.biSize = sizeof format.bmiHeader;
        format.bmiHeader.biWidth = side;
        format.bmiHeader.biHeight = -side;  // top row first
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP picture = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (picture == nullptr || bits == nullptr) {
            return picture;
        }
        auto* pixels = static_cast<std::uint32_t*>(bits);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(side) +
                       static_cast<std::size_t>(x)] =
                    m_modules.isDarkPixel(x, y, kQrModulePixels) ? 0x000000u : 0xFFFFFFu;
            }
        }
        return picture;
    }

    std::string_view m_text;
    const ModuleMatrix& m_modules;
    std::string_view m_close;
    HBITMAP m_picture = nullptr;
};

// Runs the dialog modally over the main window: true when it was accepted.
bool runModal(HWND owner, HFONT font, std::string_view title, ModalDialog& dialog) {
    dialog.font = font;
    const std::vector<DWORD> made = dialogTemplate(title);
    const INT_PTR answer = DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(made.data()), owner,
        &dialogProcedure, reinterpret_cast<LPARAM>(&dialog));
    return answer == IDOK;
}

}  // namespace

std::optional<std::vector<OptionField>> Win32WindowSystem::runOptionsDialog(
    const OptionsDialogDescription& description) {
    OptionsDialog dialog(description);
    if (!runModal(m_window, dialogFont(), description.title, dialog)) {
        return std::nullopt;
    }
    return dialog.fields();
}

void Win32WindowSystem::showQrCode(std::string_view title, std::string_view text,
                                   const ModuleMatrix& modules, std::string_view closeCaption) {
    QrCodeDialog dialog(text, modules, closeCaption);
    runModal(m_window, dialogFont(), title, dialog);
}

}  // namespace tolvex::platform::win32backend
