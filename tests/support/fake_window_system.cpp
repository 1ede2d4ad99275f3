#include "support/fake_window_system.h"

#include <stdexcept>

namespace tolvex::testing {

using platform::ControlClass;
using platform::ControlDescription;
using platform::ControlHandle;
using platform::MessageBoxAnswer;

namespace {

bool isCheckBox(const ControlDescription& description) {
    return description.controlClass == ControlClass::Button &&
           (description.style & 0x000F) == platform::style::kButtonAutoCheckBox;
}

}  // namespace

FakeWindowSystem::FakeWindowSystem(bool echoListLines) : HeadlessWindowSystem(echoListLines) {}

MessageBoxAnswer FakeWindowSystem::messageBox(std::string_view text, std::string_view caption,
                                              platform::MessageBoxButtons buttons,
                                              platform::MessageBoxIcon icon,
                                              bool ownedByMainWindow) {
    MessageBoxRequest request{std::string(text), std::string(caption), buttons, icon,
                              ownedByMainWindow};
    m_messageBoxes.push_back(request);
    if (m_messageBoxAnswerer) {
        return m_messageBoxAnswerer(request);
    }
    return HeadlessWindowSystem::messageBox(text, caption, buttons, icon, ownedByMainWindow);
}

std::optional<std::string> FakeWindowSystem::browseForFolder(std::string_view,
                                                             std::string_view startFolder) {
    m_folderBrowserStart.assign(startFolder);
    return m_folderBrowserAnswerer ? m_folderBrowserAnswerer() : std::nullopt;
}

std::optional<std::vector<platform::OptionField>> FakeWindowSystem::runOptionsDialog(
    const platform::OptionsDialogDescription& description) {
    m_optionsDialogs.push_back(description);
    return m_optionsDialogAnswerer ? m_optionsDialogAnswerer(description) : std::nullopt;
}

void FakeWindowSystem::showQrCode(std::string_view title, std::string_view text,
                                  const platform::ModuleMatrix& modules, std::string_view) {
    m_qrCodes.push_back({std::string(title), std::string(text), modules});
}

int FakeWindowSystem::popupMenu(const std::vector<platform::MenuItem>& items,
                                platform::ControlHandle) {
    m_popupMenus.push_back(items);
    return m_popupMenuAnswerer ? m_popupMenuAnswerer(items) : 0;
}

void FakeWindowSystem::copyToClipboard(std::string_view text) {
    m_clipboard = std::string(text);
}

bool FakeWindowSystem::hasNotificationArea() {
    return m_hasNotificationArea;
}

void FakeWindowSystem::addTrayIcon(platform::TrayIcon icon, std::string_view tip) {
    m_trayIcon = icon;
    m_trayTip.assign(tip);
}

void FakeWindowSystem::removeTrayIcon() {
    m_trayIcon.reset();
}

void FakeWindowSystem::setTrayMenu(const std::vector<platform::MenuItem>& items) {
    m_trayMenu = items;
}

void FakeWindowSystem::setMessageBoxAnswerer(
    std::function<MessageBoxAnswer(const MessageBoxRequest&)> answerer) {
    m_messageBoxAnswerer = std::move(answerer);
}

void FakeWindowSystem::setFolderBrowserAnswerer(
    std::function<std::optional<std::string>()> answerer) {
    m_folderBrowserAnswerer = std::move(answerer);
}

void FakeWindowSystem::setOptionsDialogAnswerer(
    std::function<std::optional<std::vector<platform::OptionField>>(
        const platform::OptionsDialogDescription&)>
        answerer) {
    m_optionsDialogAnswerer = std::move(answerer);
}

void FakeWindowSystem::setPopupMenuAnswerer(
    std::function<int(const std::vector<platform::MenuItem>&)> answerer) {
    m_popupMenuAnswerer = std::move(answerer);
}

void FakeWindowSystem::setHasNotificationArea(bool present) {
    m_hasNotificationArea = present;
}

std::vector<std::string> FakeWindowSystem::listLines(ControlHandle list) const {
    const Control* found = find(list);
    if (!found) {
        throw std::out_of_range("no such list box");
    }
    return {found->lines.begin(), found->lines.end()};
}

int FakeWindowSystem::selectedListLine(ControlHandle list) const {
    const Control* found = find(list);
    return found ? found->selected : -1;
}

const ControlDescription& FakeWindowSystem::controlDescription(ControlHandle control) const {
    const Control* found = find(control);
    if (!found) {
        throw std::out_of_range("no such control");
    }
    return found->description;
}

void FakeWindowSystem::simulateClick(ControlHandle control) {
    Control* found = find(control);
    if (!found || !found->enabled || found->description.controlClass != ControlClass::Button) {
        return;
    }
    if (isCheckBox(found->description)) {
        found->checked = !found->checked;
    }
    events()->onCommand(found->description.commandId);
}

void FakeWindowSystem::simulateTyping(ControlHandle control, std::string_view text) {
    Control* found = find(control);
    if (!found || !found->enabled || found->description.controlClass != ControlClass::Edit) {
        return;
    }
    bool digitsOnly = (found->description.style & platform::style::kEditNumber) != 0;
    if (digitsOnly && text.find_first_not_of("0123456789") != std::string_view::npos) {
        return;  // a digit-only field refuses the keystroke
    }
    setControlText(control, text);
}

void FakeWindowSystem::simulateResize(int clientWidth, int clientHeight) {
    events()->onSize(clientWidth, clientHeight);
}

void FakeWindowSystem::simulateClose() {
    events()->onClose();
}

void FakeWindowSystem::simulateMinimize() {
    events()->onMinimize();
}

void FakeWindowSystem::simulateTrayMouse(platform::TrayMouse event) {
    events()->onTrayMouse(event);
}

bool FakeWindowSystem::simulateTrayMenuChoice(int commandId) {
    for (const platform::MenuItem& item : m_trayMenu) {
        if (item.commandId == commandId && item.enabled) {
            events()->onCommand(commandId);
            return true;
        }
    }
    return false;
}

void FakeWindowSystem::simulateKey(int commandId) {
    events()->onCommand(commandId);
}

}  // namespace tolvex::testing
