// The one description of the main window and its controls (the first sixteen, then the four
// beside them): for each control its identity, class, caption, style, geometry at creation,
// command id, the setting whose value it holds and when it is locked. The window creates its
// controls from it, Start and Stop lock and unlock the controls it marks, and tests find a
// control's place or handle in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "control/settings_table.h"
#include "core/texts.h"
#include "platform/window/window_system.h"
#include "ui/window_controls.h"

namespace tolvex::ui {

// Command ids of the controls that have one.
inline constexpr int kStartCommand = 1;
inline constexpr int kReadMeStopCommand = 2;
inline constexpr int kScriptsBoxCommand = 3;
inline constexpr int kListingBoxCommand = 4;
inline constexpr int kFolderButtonCommand = 12;
inline constexpr int kAddressCommand = 13;
inline constexpr int kOtherAddressesCommand = 14;
inline constexpr int kQrCodeCommand = 15;
inline constexpr int kOptionsCommand = 16;

// The first sixteen controls come first, in their order; the new ones after them.
inline constexpr std::size_t kFirstControlCount = 16;

// When Start and Stop lock a control.
enum class Locked {
    Never,         // the event list, the status line; the two buttons set by Start and Stop
    WhileRunning,  // it edits a setting, which changes only while the server is stopped
    WhileStopped,  // it works on the address of the server, which exists only while it runs
};
// A control's handle member in WindowControls, which names it.
using ControlIdentity = platform::ControlHandle WindowControls::*;

struct ControlLayout {
    ControlIdentity identity;
    platform::ControlClass controlClass;
    std::optional<core::TextId> caption;  // shown in French at creation; nullopt: empty
    std::uint32_t style;
    std::uint32_t extendedStyle;
    int x;
    int y;
    int width;
    int height;
    int commandId;  // 0: none
    // The setting of the settings table whose value it holds (a field's text, a box's state,
    // the folder button's caption); nullopt for the other controls, labels included.
    std::optional<control::SettingId> holds;
    Locked locked;
    bool enabledAtCreation;  // enabled explicitly right after it is created
};

// The controls in creation order: a control's index is its handle. Any thread.
std::span<const ControlLayout> windowLayout();

// The control's row. The identity must be a member of WindowControls. Any thread.
const ControlLayout& controlLayout(ControlIdentity identity);

// The control's handle, its place in creation order. Any thread.
platform::ControlHandle controlHandle(ControlIdentity identity);

// The control that holds the setting's value, or nullopt for a setting whose control is not the
// main window's. Any thread.
std::optional<platform::ControlHandle> settingControl(control::SettingId setting);

// What the window system is asked to create for the row: its French caption, style, geometry
// and command id. Any thread.
platform::ControlDescription controlDescription(const ControlLayout& layout);

// The main window itself: its class name, title and outer size. Any thread.
platform::WindowDescription mainWindowDescription();

}  // namespace tolvex::ui
