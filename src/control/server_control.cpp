#include "control/server_control.h"

#include <cstdint>

#include "control/server_thread.h"
#include "control/settings_file.h"
#include "core/event_log.h"
#include "core/server_settings.h"
#include "core/texts.h"
#include "platform/clock.h"
#include "platform/crash_support.h"
#include "platform/file.h"
#include "platform/process.h"

namespace tolvex::control {

namespace {

constexpr std::size_t kFieldCapacity = 9;
constexpr std::int64_t kStopPollMilliseconds = 10;

void logGroup(core::TextId id, bool emptyLineAfter) {
    core::EventLog::writeLines(core::text(id));
    if (emptyLineAfter) {
        core::EventLog::write("");
    }
}

int readNumberField(const WindowControls& controls, platform::ControlHandle field) {
    return fieldNumber(controls.windowSystem->controlText(field));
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

int fieldNumber(std::string_view fieldText) {
    std::string_view text = fieldText.substr(0, kFieldCapacity);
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

    settings.timeoutSeconds.store(readNumberField(controls, controls.timeoutField));
    if (settings.timeoutSeconds.load() <= 1) {
        logGroup(core::TextId::TimeoutTooLow, true);
    }

    settings.sleepMilliseconds = readNumberField(controls, controls.sleepField);
    if (settings.sleepMilliseconds == 0) {
        logGroup(core::TextId::SleepTooShort, true);
    }
    if (settings.sleepMilliseconds > 500) {
        logGroup(core::TextId::SleepTooLong, true);
    }

    if (settings.rootFolder.empty()) {
        logGroup(core::TextId::FolderInvalid, true);
        return false;
    }
    if (settings.rootFolder.back() == '\\' || settings.rootFolder.back() == '/') {
        settings.rootFolder.pop_back();
    }

    settings.port = readNumberField(controls, controls.portField);
    if (settings.port < 1 || settings.port > 65535) {
        logGroup(core::TextId::PortInvalid, true);
        return false;
    }

    settings.maximumClients = readNumberField(controls, controls.maxClientsField);
    if (settings.maximumClients == 1) {
        settings.maximumClients = 2;
    }
    if (settings.maximumClients == 0) {
        logGroup(core::TextId::MaxClientsZero, true);
        return false;
    }

    settings.listingAllowed = controls.windowSystem->isChecked(controls.listingBox) ? 0 : 1;
    settings.scriptsEnabled = controls.windowSystem->isChecked(controls.scriptsBox) ? 1 : 0;

    settings.phpAvailable = platform::fileExists(platform::kPhpInterpreterPath) ? 1 : 0;
    if (settings.phpAvailable == 0) {
        logGroup(core::TextId::PhpNotFound, false);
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
    startServerThread();
    return true;
}

void stopServer(const WindowControls& controls) {
    saveSettings(controls);
    core::serverState().running.store(0);
    releaseListener();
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
    if (controls.refreshStatusLine) {
        controls.refreshStatusLine(core::isRunning());
    }
    stopServer(controls);
}

}  // namespace tolvex::control
