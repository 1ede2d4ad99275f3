#include "ui/window_layout.h"

#include <array>
#include <cstdlib>
#include <string>

namespace tolvex::ui {

namespace {

namespace style = platform::style;
using core::TextId;
using platform::ControlClass;

constexpr std::uint32_t kLabelStyle = style::kChild | style::kVisible | style::kGroup;
constexpr std::uint32_t kPushStyle = style::kChild | style::kVisible | style::kTabStop;
constexpr std::uint32_t kPushLeftStyle = kPushStyle | style::kButtonLeft;
constexpr std::uint32_t kFieldStyle = style::kChild | style::kVisible | style::kBorder |
                                      style::kTabStop | style::kEditNumber |
                                      style::kEditAutoHScroll;
constexpr std::uint32_t kCheckStyle = style::kChild | style::kVisible | style::kTabStop |
                                      style::kButtonAutoCheckBox | style::kButtonLeftText;
constexpr std::uint32_t kListStyle = style::kChild | style::kVisible | style::kBorder |
                                     style::kVerticalScroll | style::kListNoIntegralHeight;
constexpr std::uint32_t kTransparent = style::kExtendedTransparent;

using W = WindowControls;
constexpr ControlClass kButton = ControlClass::Button;
constexpr ControlClass kStatic = ControlClass::Static;
constexpr ControlClass kEdit = ControlClass::Edit;
constexpr ControlClass kList = ControlClass::ListBox;
using T = TextId;
using S = control::SettingId;
constexpr Locked kSetting = Locked::WhileRunning;
constexpr Locked kNotSetting = Locked::Never;
constexpr Locked kServing = Locked::WhileStopped;
constexpr bool kEnabled = true;
constexpr bool kAsCreated = false;
constexpr std::optional<control::SettingId> kNoValue = std::nullopt;

// In creation order; each row: identity, class, caption, style, extended style, x, y, width,
// height, command id, the setting whose value it holds, when it is locked, whether it is enabled
// right after creation. The first sixteen first, where they always stood; then, in two rows
// under the check boxes across the left column, the address for clients with the button that
// lists them all, and the QR code's and the options' buttons (the window is that much taller).
constexpr std::array<ControlLayout, 20> kLayout = {{
    {&W::startButton, kButton, T::CaptionStart, kPushStyle, 0, 11, 11, 113, 23, kStartCommand,
     kNoValue, kNotSetting, kAsCreated},
    {&W::readMeStopButton, kButton, T::CaptionReadMe, kPushStyle, 0, 129, 11, 51, 23,
     kReadMeStopCommand, kNoValue, kNotSetting, kEnabled},
    {&W::pathLabel, kStatic, T::CaptionPathLabel, kLabelStyle, 0, 16, 42, 45, 13, 0, kNoValue,
     kSetting, kAsCreated},
    {&W::folderButton, kButton, T::CaptionDefaultFolder, kPushLeftStyle, 0, 68, 37, 113, 23,
     kFolderButtonCommand, S::Folder, kSetting, kEnabled},
    {&W::maxClientsLabel, kStatic, T::CaptionMaxClientsLabel, kLabelStyle, 0, 16, 68, 68, 13, 0,
     kNoValue, kSetting, kAsCreated},
    {&W::maxClientsField, kEdit, std::nullopt, kFieldStyle, 0, 91, 62, 90, 23, 0, S::MaxClients,
     kSetting, kAsCreated},
    {&W::timeoutField, kEdit, std::nullopt, kFieldStyle, 0, 91, 86, 90, 23, 0, S::Timeout, kSetting,
     kAsCreated},
    {&W::timeoutLabel, kStatic, T::CaptionTimeoutLabel, kLabelStyle, 0, 16, 91, 68, 13, 0, kNoValue,
     kSetting, kAsCreated},
    {&W::sleepLabel, kStatic, T::CaptionSleepLabel, kLabelStyle, 0, 16, 117, 68, 13, 0, kNoValue,
     kSetting, kAsCreated},
    {&W::sleepField, kEdit, std::nullopt, kFieldStyle, 0, 91, 111, 90, 23, 0, S::Sleep, kSetting,
     kAsCreated},
    {&W::portField, kEdit, std::nullopt, kFieldStyle, 0, 115, 135, 66, 23, 0, S::Port, kSetting,
     kAsCreated},
    {&W::portLabel, kStatic, T::CaptionPortLabel, kLabelStyle, 0, 18, 141, 90, 13, 0, kNoValue,
     kSetting, kAsCreated},
    {&W::listingBox, kButton, T::CaptionListingBox, kCheckStyle, kTransparent, 15, 164, 166, 16,
     kListingBoxCommand, S::ListingForbidden, kSetting, kAsCreated},
    {&W::eventList, kList, std::nullopt, kListStyle, 0, 191, 11, 240, 171, 0, kNoValue, kNotSetting,
     kAsCreated},
    {&W::statusLine, kStatic, T::CaptionStatusLine, kLabelStyle, 0, 16, 187, 500, 16, 0, kNoValue,
     kNotSetting, kAsCreated},
    {&W::scriptsBox, kButton, T::CaptionScriptsBox, kCheckStyle, kTransparent, 15, 184, 166, 16,
     kScriptsBoxCommand, S::ScriptsEnabled, kSetting, kAsCreated},
    {&W::addressButton, kButton, T::CaptionAddressStopped, kPushLeftStyle, 0, 11, 205, 146, 23,
     kAddressCommand, kNoValue, kServing, kAsCreated},
    {&W::otherAddressesButton, kButton, T::CaptionOtherAddresses, kPushStyle, 0, 160, 205, 21, 23,
     kOtherAddressesCommand, kNoValue, kServing, kAsCreated},
    {&W::qrCodeButton, kButton, T::CaptionQrCode, kPushStyle, 0, 11, 231, 83, 23, kQrCodeCommand,
     kNoValue, kServing, kAsCreated},
    {&W::optionsButton, kButton, T::CaptionOptions, kPushStyle, 0, 98, 231, 83, 23, kOptionsCommand,
     kNoValue, kSetting, kAsCreated},
}};
static_assert(kLayout.size() >= kFirstControlCount);

// Each setting of the main window has the one control that holds its value, and no other
// setting has one.
consteval bool everyWindowSettingHasItsControl() {
    for (const control::SettingRow& setting : control::kSettingRows) {
        int holders = 0;
        for (const ControlLayout& layout : kLayout) {
            holders += layout.holds == setting.id ? 1 : 0;
        }
        if (holders != (setting.home == control::SettingHome::MainWindow ? 1 : 0)) {
            return false;
        }
    }
    return true;
}
static_assert(everyWindowSettingHasItsControl());

}  // namespace

std::span<const ControlLayout> windowLayout() {
    return kLayout;
}

const ControlLayout& controlLayout(ControlIdentity identity) {
    return kLayout[static_cast<std::size_t>(controlHandle(identity))];
}

platform::ControlHandle controlHandle(ControlIdentity identity) {
    for (std::size_t index = 0; index < kLayout.size(); ++index) {
        if (kLayout[index].identity == identity) {
            return static_cast<platform::ControlHandle>(index);
        }
    }
    // Every member of WindowControls has its row; another identity is a programming error.
    std::abort();
}

std::optional<platform::ControlHandle> settingControl(control::SettingId setting) {
    for (std::size_t index = 0; index < kLayout.size(); ++index) {
        if (kLayout[index].holds == setting) {
            return static_cast<platform::ControlHandle>(index);
        }
    }
    return std::nullopt;
}

platform::ControlDescription controlDescription(const ControlLayout& layout) {
    platform::ControlDescription description;
    description.controlClass = layout.controlClass;
    if (layout.caption) {
        description.caption = std::string(core::text(*layout.caption, true));
    }
    description.style = layout.style;
    description.extendedStyle = layout.extendedStyle;
    description.x = layout.x;
    description.y = layout.y;
    description.width = layout.width;
    description.height = layout.height;
    description.commandId = layout.commandId;
    return description;
}

platform::WindowDescription mainWindowDescription() {
    platform::WindowDescription description;
    description.className = "classeF";
    description.title = std::string(core::text(TextId::WindowTitle));
    // 450 x 255 for the first sixteen, and 54 pixels more for the two rows under the check boxes.
    description.outerWidth = 450;
    description.outerHeight = 309;
    return description;
}

}  // namespace tolvex::ui
