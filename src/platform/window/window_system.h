// The window-system layer: the handful of operations the main window is built from, in the
// window system's own terms (controls with a class, caption, style, geometry and command id;
// message boxes; a folder browser; the options dialog and the QR code's; menus; the clipboard;
// a notification-area icon with its menu; a message loop).
//
// Three backends implement it: a headless one (headless_window_system.h), used when no display is
// at hand and the base of the tests' fake window system; a Qt 6 Widgets one (src/platform/qt),
// linked only by the program and the window's tests; and on Windows the Win32 one
// (src/platform/win32), the system's own classic controls, linked only by the program.
// Everything the window does is written once, in src/ui, against this interface.
//
// Threads: every call is made on the window thread (the thread that runs runMessageLoop), except
// postToWindowThread, which any thread may call and which never waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::platform {

enum class ControlClass { Button, Static, Edit, ListBox };

// Style bits, with the values and meanings of the classic window system's styles.
namespace style {
inline constexpr std::uint32_t kChild = 0x40000000;
inline constexpr std::uint32_t kVisible = 0x10000000;
inline constexpr std::uint32_t kBorder = 0x00800000;
inline constexpr std::uint32_t kVerticalScroll = 0x00200000;
inline constexpr std::uint32_t kGroup = 0x00020000;
inline constexpr std::uint32_t kTabStop = 0x00010000;
inline constexpr std::uint32_t kEditNumber = 0x2000;  // the field takes digits only
inline constexpr std::uint32_t kEditAutoHScroll = 0x0080;
inline constexpr std::uint32_t kButtonAutoCheckBox = 0x0003;
inline constexpr std::uint32_t kButtonLeftText = 0x0020;  // check box text on the left
inline constexpr std::uint32_t kButtonLeft = 0x0100;      // caption aligned left
inline constexpr std::uint32_t kListNoIntegralHeight = 0x0100;
inline constexpr std::uint32_t kExtendedTransparent = 0x0020;  // extended style
}  // namespace style

// A control, by its place in creation order (0 for the first created); kNoControl is none.
using ControlHandle = int;
inline constexpr ControlHandle kNoControl = -1;

struct ControlDescription {
    ControlClass controlClass = ControlClass::Static;
    std::string caption;  // Windows-1252
    std::uint32_t style = 0;
    std::uint32_t extendedStyle = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int commandId = 0;
};

struct WindowDescription {
    std::string className;
    std::string title;  // Windows-1252
    int outerWidth = 0;
    int outerHeight = 0;
};

enum class MessageBoxButtons { Ok, OkCancel, YesNo };
enum class MessageBoxIcon { None, Question, Warning, Information };
enum class MessageBoxAnswer { Ok, Cancel, Yes, No };

// An entry of a menu (the tray icon's, or one that pops up under a control). Choosing it
// reports its command id; an entry with id 0 is a separator line.
struct MenuItem {
    int commandId = 0;
    std::string caption;  // Windows-1252
    bool enabled = true;
};

// A QR code's modules, size x size, row by row: true for a dark one. The quiet zone around them
// is not part of it: the picture of the code adds it.
struct ModuleMatrix {
    // The light modules around the code that readers look for to find it.
    static constexpr int kQuietModules = 4;

    int size = 0;
    std::vector<bool> dark;

    bool isDark(int x, int y) const {
        return dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) +
                    static_cast<std::size_t>(x)];
    }
    // The code's picture, each module a square of modulePixels with the quiet zone around: its
    // side, and whether its pixel (x, y) is dark.
    int pictureSide(int modulePixels) const { return (size + 2 * kQuietModules) * modulePixels; }
    bool isDarkPixel(int x, int y, int modulePixels) const {
        const int moduleX = x / modulePixels - kQuietModules;
        const int moduleY = y / modulePixels - kQuietModules;
        return moduleX >= 0 && moduleY >= 0 && moduleX < size && moduleY < size &&
               isDark(moduleX, moduleY);
    }
};

// A field of the options dialog, as the dialog is given it and hands it back.
// Text: a line of any text (a URL path).
enum class OptionControl { Number, CheckBox, Choice, Text };
struct OptionField {
    OptionControl control = OptionControl::Number;
    std::string label;                 // Windows-1252; a check box's own caption
    std::vector<std::string> choices;  // a choice's captions, in order (Windows-1252)
    std::string text;                  // a number field's text (digits only), a text field's
    bool checked = false;              // a check box's state
    int chosen = 0;                    // the index of a choice's caption
};

struct OptionsDialogDescription {
    std::string title;  // Windows-1252, as the captions below
    std::string acceptCaption;
    std::string cancelCaption;
    std::vector<OptionField> fields;
};

enum class TrayIcon { Running, Stopped };  // the coloured globe, the grey globe
enum class TrayMouse {
    LeftButtonUp,
    LeftButtonDown,
    RightButtonUp,
    RightButtonDown,
    DoubleClick,
    Move
};

// What the window reports to its owner (src/ui). Every call arrives on the window thread.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // During createMainWindow, before it returns: the place to create the controls.
    virtual void onCreate() = 0;
    // The client area's new size, on every resize (and once when the window is first laid out).
    virtual void onSize(int clientWidth, int clientHeight) = 0;
    // A command: a button pressed (its id), a check box toggled (already toggled, its id), a
    // field's text changed by typing or by setControlText (id 0), Enter (1) or Esc (2), an entry
    // of the tray icon's menu chosen (its id).
    virtual void onCommand(int commandId) = 0;
    // The user asked to close the window.
    virtual void onClose() = 0;
    // The window is being destroyed (the session or the system ends it).
    virtual void onDestroy() = 0;
    // The user asked to minimise the window.
    virtual void onMinimize() = 0;
    // A mouse event on the notification-area icon.
    virtual void onTrayMouse(TrayMouse event) = 0;
    // The session asks the program to end without a question (SIGINT or SIGTERM headless):
    // behave as a confirmed quit.
    virtual void onTerminateRequest() = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Creates the main window, calling events->onCreate() before returning; the window starts
    // hidden. False when the window could not be created. Called once.
    virtual bool createMainWindow(const WindowDescription& description, WindowEvents* events) = 0;
    virtual void showMainWindow(bool shown) = 0;
    virtual bool isMainWindowShown() = 0;
    // Minimises the window the ordinary way (used where there is no notification area).
    virtual void minimizeMainWindow() = 0;

    // Creates a control of the main window; handles are given out in creation order.
    virtual ControlHandle createControl(const ControlDescription& description) = 0;
    // The control's caption or field text, Windows-1252.
    virtual std::string controlText(ControlHandle control) = 0;
    // Sets a caption or field text; a field whose text is set reports command 0.
    virtual void setControlText(ControlHandle control, std::string_view text) = 0;
    virtual void enableControl(ControlHandle control, bool enabled) = 0;
    virtual bool isControlEnabled(ControlHandle control) = 0;
    virtual bool isChecked(ControlHandle control) = 0;
    // Checks or clears a check box; raises no command.
    virtual void setChecked(ControlHandle control, bool checked) = 0;
    virtual void moveControl(ControlHandle control, int x, int y, int width, int height) = 0;

    // List box: appends a line (unsorted) and returns its index; selects a line and scrolls it
    // into view (an index out of range selects nothing); counts the lines.
    virtual int addListLine(ControlHandle list, std::string_view text) = 0;
    // Appends the lines in their order, as addListLine would one by one, and returns the new line
    // count (0 for no list box); selects nothing. The list is laid out and shown once for the
    // whole batch, which is what keeps a busy server's event lines cheap for the window thread.
    virtual int addListLines(ControlHandle list, const std::vector<std::string>& lines) = 0;
    virtual void selectListLine(ControlHandle list, int index) = 0;
    virtual int listLineCount(ControlHandle list) = 0;
    // Removes the count oldest lines (from index 0); the selection follows its line.
    virtual void removeOldestListLines(ControlHandle list, int count) = 0;

    // A modal message box; ownedByMainWindow false for the box shown while the window is still
    // being created. Returns the answer (closing the box answers Cancel or No).
    virtual MessageBoxAnswer messageBox(std::string_view text, std::string_view caption,
                                        MessageBoxButtons buttons, MessageBoxIcon icon,
                                        bool ownedByMainWindow) = 0;
    // A folder chooser opened at startFolder when it names an existing folder, else at the
    // user's home folder. nullopt when cancelled; the chosen folder's path otherwise (empty for
    // an item that is not a file-system folder).
    virtual std::optional<std::string> browseForFolder(std::string_view title,
                                                       std::string_view startFolder) = 0;
    // The options dialog, modal and owned by the main window: each field under the one before,
    // with its label, then the accept and cancel buttons. Returns the fields as the user left
    // them once accepted (the accept button or Enter), nullopt when cancelled (the cancel
    // button, Esc, closing it). A number field takes digits only, as the main window's do.
    virtual std::optional<std::vector<OptionField>> runOptionsDialog(
        const OptionsDialogDescription& description) = 0;
    // A modal dialog owned by the main window that shows the QR code, large enough for a
    // phone's camera and with its quiet zone, above the text it holds, and a button that
    // closes it. Returns once it is closed.
    virtual void showQrCode(std::string_view title, std::string_view text,
                            const ModuleMatrix& modules, std::string_view closeCaption) = 0;
    // Shows a menu under the control (at the mouse pointer for kNoControl) and waits for the
    // user: the chosen entry's command id, 0 when the menu was left without a choice.
    virtual int popupMenu(const std::vector<MenuItem>& items, ControlHandle below) = 0;

    // Puts the text (Windows-1252) on the system's clipboard, for any program to paste.
    virtual void copyToClipboard(std::string_view text) = 0;

    // Whether the desktop has a notification area to hold an icon.
    virtual bool hasNotificationArea() = 0;
    // Shows the icon with its picture and tip (lines separated by "\n"); when it shows already,
    // changes its picture and tip in place.
    virtual void addTrayIcon(TrayIcon icon, std::string_view tip) = 0;
    virtual void removeTrayIcon() = 0;
    // The menu a right click on the icon opens; choosing an entry reports its command id as
    // WindowEvents::onCommand. Replaces the previous one, whether the icon shows or not; an
    // empty one opens nothing.
    virtual void setTrayMenu(const std::vector<MenuItem>& items) = 0;

    // Hands a call to the window thread and returns at once; calls from one thread run in the
    // order they were posted. Any thread.
    virtual void postToWindowThread(std::function<void()> call) = 0;
    // Hands over a call that only updates what is shown (event lines, the status text): the
    // window thread takes it within about 50 ms, together with the others handed over
    // meanwhile, instead of being woken for each one. Calls handed over this way run in the
    // order they were handed over, and before any postToWindowThread call made after them. Any
    // thread; never waits.
    virtual void postToWindowThreadSoon(std::function<void()> call) = 0;
    // Runs the message loop until quit() and returns its exit code.
    virtual int runMessageLoop() = 0;
    // Ends the message loop with this exit code once the current message is handled.
    virtual void quit(int exitCode) = 0;
};

}  // namespace tolvex::platform
