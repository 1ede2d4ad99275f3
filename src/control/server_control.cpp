#include "control/server_control.h"

#include <cstdint>
#include <string>

#include "control/server.h"
#include "control/settings_file.h"
#include "core/event_log.h"
#include "core/server_settings.h"
#include "core/texts.h"
#include "platform/clock.h"
#include "platform/crash_support.h"
#include "platform/file.h"
#include "platform/file_search.h"
#include "platform/process.h"

namespace tolvex::control {

namespace {

constexpr std::int64_t kStopPollMilliseconds = 10;

void logGroup(core::TextId id, bool emptyLineAfter) {
    core::EventLog::writeLines(core::text(id));
    if (emptyLineAfter) {
        core::EventLog::write("");
    }
}

// The field's label without its closing colon, which names the setting in a refusal.
std::string settingName(core::TextId label) {
    std::string_view name = core::text(label);
    while (!name.empty() && (name.back() == ':' || name.back() == ' ')) {
        name.remove_suffix(1);
    }
    return std::string(name);
}

// True when the field holds 1 to 9 digits. Otherwise logs the refusal naming the setting and
// returns false: config.ini can fill a digit-only field with anything (a sign, letters,
// blanks), and a longer number would be read as its first nine digits, another value.
bool refuseUnlessDigits(std::string_view fieldText, core::TextId label) {
    if (isFieldNumberText(fieldText)) {
        return true;
    }
    core::EventLog::writeLines(
        core::formatText(core::text(core::TextId::FieldNotDigits), {settingName(label)}));
    core::EventLog::write("");
    return false;
}

// The controls that edit a setting, in creation order: Start locks them, Stop unlocks them.
void enableSettingsControls(const WindowControls& controls, bool enabled) {
    const platform::ControlHandle settingsControls[] = {
        controls.pathLabel,       controls.folderButton, controls.maxClientsLabel,
        controls.maxClientsField, controls.timeoutField, controls.timeoutLabel,
        controls.sleepLabel,      controls.sleepField,   controls.portField,
        controls.portLabel,       controls.listingBox,   controls.scriptsBox,
    };
    for (platform::ControlHandle control : settingsControls) {
        controls.windowSystem->enableControl(control, enabled);
    }
}

}  // namespace

bool isFieldNumberText(std::string_view fieldText) {
    return !fieldText.empty() && fieldText.size() <= kNumberFieldCapacity &&
           fieldText.find_first_not_of("0123456789") == std::string_view::npos;
}

int fieldNumber(std::string_view fieldText) {
    std::string_view text = fieldText.substr(0, kNumberFieldCapacity);
    std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string_view::npos) {
        return 0;
    }
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') {
        negative = text[at] == '-';
        ++at;
    }
    // Nine characters hold at most nine digits, so the value fits in 32 bits.
    std::int32_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
    }
    return negative ? -value : value;
}

bool validateSettings(const WindowControls& controls) {
    core::ServerSettings& settings = core::serverSettings();
    platform::WindowSystem& window = *controls.windowSystem;

    std::string timeoutText = window.controlText(controls.timeoutField);
    settings.timeoutSeconds.store(fieldNumber(timeoutText));
    if (settings.timeoutSeconds.load() < 1) {
        // Every request would time out at once.
        logGroup(core::TextId::TimeoutBelowOne, true);
        return false;
    }
    if (settings.timeoutSeconds.load() == 1) {
        logGroup(core::TextId::TimeoutTooLow, true);
    }
    if (!refuseUnlessDigits(timeoutText, core::TextId::CaptionTimeoutLabel)) {
        return false;
    }

    std::string sleepText = window.controlText(controls.sleepField);
    settings.sleepMilliseconds = fieldNumber(sleepText);
    if (settings.sleepMilliseconds > kSleepLimitMilliseconds) {
        logGroup(core::TextId::SleepRefused, true);
        return false;
    }
    if (settings.sleepMilliseconds == 0) {
        logGroup(core::TextId::SleepTooShort, true);
    }
    if (settings.sleepMilliseconds > 500) {
        logGroup(core::TextId::SleepTooLong, true);
    }
    if (!refuseUnlessDigits(sleepText, core::TextId::CaptionSleepLabel)) {
        return false;
    }

    std::string& root = settings.rootFolder;
    if (root.empty()) {
        logGroup(core::TextId::FolderInvalid, true);
        return false;
    }
    // A line end would split the folder's line of config.ini, and a longer folder could not be
    // kept whole for the crash save: either way the next start would serve another folder.
    if (root.size() > core::kRootFolderCapacity ||
        root.find_first_of("\r\n") != std::string::npos) {
        logGroup(core::TextId::FolderNotStorable, true);
        return false;
    }
    if (!platform::isFolder(root)) {
        logGroup(core::TextId::FolderInvalid, true);
        return false;
    }
    // A lone separator stays: without it the root would be empty and the next Start refused.
    if (root.size() > 1 && (root.back() == '\\' || root.back() == '/')) {
        root.pop_back();
    }

    std::string portText = window.controlText(controls.portField);
    settings.port = fieldNumber(portText);
    if (settings.port < 1 || settings.port > 65535) {
        logGroup(core::TextId::PortInvalid, true);
        return false;
    }
    if (!refuseUnlessDigits(portText, core::TextId::CaptionPortLabel)) {
        return false;
    }

    std::string maxClientsText = window.controlText(controls.maxClientsField);
    settings.maximumClients = fieldNumber(maxClientsText);
    if (settings.maximumClients == 1) {
        settings.maximumClients = 2;
    }
    if (settings.maximumClients < 1) {
        logGroup(core::TextId::MaxClientsZero, true);
        return false;
    }
    if (!refuseUnlessDigits(maxClientsText, core::TextId::CaptionMaxClientsLabel)) {
        return false;
    }

    settings.listingAllowed = window.isChecked(controls.listingBox) ? 0 : 1;
    settings.scriptsEnabled = window.isChecked(controls.scriptsBox) ? 1 : 0;

    settings.phpAvailable = platform::fileExists(platform::kPhpInterpreterPath) ? 1 : 0;
    if (settings.phpAvailable == 0) {
        // The path the program really looks for, which differs between systems.
        core::EventLog::writeLines(core::formatText(core::text(core::TextId::PhpNotFound),
                                                    {platform::kPhpInterpreterPath}));
    }
    return true;
}

bool startServer(const WindowControls& controls) {
    if (!validateSettings(controls)) {
        return false;
    }
    platform::WindowSystem& window = *controls.windowSystem;
    window.enableControl(controls.startButton, false);
    window.setControlText(controls.secondButton, core::text(core::TextId::CaptionStop));
    window.enableControl(controls.secondButton, true);
    enableSettingsControls(controls, false);
    core::serverState().running.store(1);
    processServer().start(core::serverSettings());
    return true;
}

void stopServer(const WindowControls& controls) {
    saveSettings(controls);
    core::serverState().running.store(0);
    processServer().releaseListener();
    std::int64_t waitStart = platform::elapsedMilliseconds();
    while (core::clientCount() != 0) {
        if (controls.refreshStatusLine) {
            controls.refreshStatusLine(core::isRunning());
        }
        if (platform::elapsedMilliseconds() - waitStart > kStopWaitMilliseconds) {
            core::EventLog::write(core::text(core::TextId::StopForcedEnd));
            core::EventLog::close();
            platform::endRunningChildren();
            platform::endProcessNow(0);
        }
        platform::sleepMilliseconds(kStopPollMilliseconds);
    }
    platform::WindowSystem& window = *controls.windowSystem;
    window.enableControl(controls.startButton, true);
    window.enableControl(controls.secondButton, false);
    enableSettingsControls(controls, true);
    core::EventLog::write(core::text(core::TextId::ServerStopped));
    core::EventLog::write("");
}

void stopServerFromWindow(const WindowControls& controls) {
    core::serverSettings().timeoutSeconds.store(0);
    processServer().giveUpWaiting();
    if (controls.refreshStatusLine) {
        controls.refreshStatusLine(core::isRunning());
    }
    stopServer(controls);
}

}  // namespace tolvex::control
