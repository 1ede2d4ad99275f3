#include "control/server_control.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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

// The field's label without its closing colon, which names the setting in a refusal.
std::string settingName(core::TextId label, bool french) {
    std::string_view name = core::text(label, french);
    while (!name.empty() && (name.back() == ':' || name.back() == ' ')) {
        name.remove_suffix(1);
    }
    return std::string(name);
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

void lookUpStartFiles(StartFields& fields) {
    fields.rootIsFolder = platform::isFolder(fields.rootFolder);
    fields.phpInterpreterFound = platform::fileExists(platform::kPhpInterpreterPath);
}

ValidationResult validateSettings(const StartFields& fields) {
    ValidationResult result;
    SettingsReadBeforeRefusal& read = result.readBeforeRefusal;
    std::vector<SettingsMessage>& messages = result.messages;
    auto say = [&messages](core::TextId id) { messages.push_back(SettingsMessage{id}); };
    // True when the field holds 1 to 9 digits. Otherwise adds the refusal naming the setting:
    // config.ini can fill a digit-only field with anything (a sign, letters, blanks), and a
    // longer number would be read as its first nine digits, another value.
    auto digitsOnly = [&messages](std::string_view fieldText, core::TextId label) {
        if (isFieldNumberText(fieldText)) {
            return true;
        }
        messages.push_back(SettingsMessage{core::TextId::FieldNotDigits, label});
        return false;
    };

    const int timeout = fieldNumber(fields.timeout);
    read.timeoutSeconds = timeout;
    if (timeout < 1) {
        // Every request would time out at once.
        say(core::TextId::TimeoutBelowOne);
        return result;
    }
    if (timeout == 1) {
        say(core::TextId::TimeoutTooLow);
    }
    if (!digitsOnly(fields.timeout, core::TextId::CaptionTimeoutLabel)) {
        return result;
    }

    const int sleep = fieldNumber(fields.sleep);
    read.sleepMilliseconds = sleep;
    if (sleep > kSleepLimitMilliseconds) {
        say(core::TextId::SleepRefused);
        return result;
    }
    if (sleep == 0) {
        say(core::TextId::SleepTooShort);
    }
    if (sleep > 500) {
        say(core::TextId::SleepTooLong);
    }
    if (!digitsOnly(fields.sleep, core::TextId::CaptionSleepLabel)) {
        return result;
    }

    std::string root = fields.rootFolder;
    if (root.empty()) {
        say(core::TextId::FolderInvalid);
        return result;
    }
    // A line end would split the folder's line of config.ini, and a longer folder could not be
    // kept whole for the crash save: either way the next start would serve another folder.
    if (root.size() > core::kRootFolderCapacity ||
        root.find_first_of("\r\n") != std::string::npos) {
        say(core::TextId::FolderNotStorable);
        return result;
    }
    if (!fields.rootIsFolder) {
        say(core::TextId::FolderInvalid);
        return result;
    }
    // A lone separator stays: without it the root would be empty and the next Start refused.
    if (root.size() > 1 && (root.back() == '\\' || root.back() == '/')) {
        root.pop_back();
    }
    read.rootFolder = root;

    const int port = fieldNumber(fields.port);
    read.port = port;
    if (port < 1 || port > 65535) {
        say(core::TextId::PortInvalid);
        return result;
    }
    if (!digitsOnly(fields.port, core::TextId::CaptionPortLabel)) {
        return result;
    }

    int maximumClients = fieldNumber(fields.maxClients);
    if (maximumClients == 1) {
        maximumClients = 2;
    }
    read.maximumClients = maximumClients;
    if (maximumClients < 1) {
        say(core::TextId::MaxClientsZero);
        return result;
    }
    if (!digitsOnly(fields.maxClients, core::TextId::CaptionMaxClientsLabel)) {
        return result;
    }

    if (!fields.phpInterpreterFound) {
        // The path the program really looks for, which differs between systems.
        messages.push_back(SettingsMessage{core::TextId::PhpNotFound, std::nullopt,
                                           std::string(platform::kPhpInterpreterPath), false});
    }
    result.settings = ValidatedSettings{timeout,
                                        sleep,
                                        std::move(root),
                                        port,
                                        maximumClients,
                                        fields.listingForbidden,
                                        fields.scriptsEnabled,
                                        fields.phpInterpreterFound};
    result.readBeforeRefusal = {};
    return result;
}

std::vector<std::string> settingsMessageLines(const std::vector<SettingsMessage>& messages,
                                              bool french) {
    std::vector<std::string> lines;
    for (const SettingsMessage& message : messages) {
        std::string_view pattern = core::text(message.text, french);
        std::string text;
        if (message.fieldLabel) {
            text = core::formatText(pattern, {settingName(*message.fieldLabel, french)});
        } else if (!message.argument.empty()) {
            text = core::formatText(pattern, {message.argument});
        } else {
            text = std::string(pattern);
        }
        std::size_t start = 0;
        std::size_t end = text.find('\n');
        while (end != std::string::npos) {
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
            end = text.find('\n', start);
        }
        lines.push_back(text.substr(start));
        if (message.emptyLineAfter) {
            lines.emplace_back();
        }
    }
    return lines;
}

void storeSettings(const ValidationResult& validation) {
    core::ServerSettings& settings = core::serverSettings();
    if (const std::optional<ValidatedSettings>& accepted = validation.settings) {
        settings.timeoutSeconds.store(accepted->timeoutSeconds);
        settings.sleepMilliseconds = accepted->sleepMilliseconds;
        settings.rootFolder = accepted->rootFolder;
        settings.port = accepted->port;
        settings.maximumClients = accepted->maximumClients;
        settings.listingForbidden = accepted->listingForbidden ? 1 : 0;
        settings.scriptsEnabled = accepted->scriptsEnabled ? 1 : 0;
        settings.phpAvailable = accepted->phpAvailable ? 1 : 0;
        return;
    }
    const SettingsReadBeforeRefusal& read = validation.readBeforeRefusal;
    if (read.timeoutSeconds) {
        settings.timeoutSeconds.store(*read.timeoutSeconds);
    }
    if (read.sleepMilliseconds) {
        settings.sleepMilliseconds = *read.sleepMilliseconds;
    }
    if (read.rootFolder) {
        settings.rootFolder = *read.rootFolder;
    }
    if (read.port) {
        settings.port = *read.port;
    }
    if (read.maximumClients) {
        settings.maximumClients = *read.maximumClients;
    }
}

StartOutcome startServer(const ValidationResult& validation) {
    for (const std::string& line :
         settingsMessageLines(validation.messages, core::serverSettings().french != 0)) {
        core::EventLog::write(line);
    }
    storeSettings(validation);
    if (!validation.settings) {
        return StartOutcome::Refused;
    }
    core::serverState().running.store(1);
    if (!processServer().start(core::serverSettings())) {
        core::serverState().running.store(0);
        return StartOutcome::PortUnavailable;
    }
    return StartOutcome::Started;
}

void stopServer(const SettingsFields& fields, void (*refreshStatusLine)(bool running)) {
    saveSettings(fields);
    core::serverState().running.store(0);
    processServer().releaseListener();
    std::int64_t waitStart = platform::elapsedMilliseconds();
    while (core::clientCount() != 0 || !processServer().workersFinished() ||
           !processServer().pollersFinished()) {
        if (refreshStatusLine) {
            refreshStatusLine(core::isRunning());
        }
        if (platform::elapsedMilliseconds() - waitStart > kStopWaitMilliseconds) {
            core::EventLog::write(core::text(core::TextId::StopForcedEnd));
            core::EventLog::close();
            platform::endRunningChildren();
            platform::endProcessNow(0);
        }
        platform::sleepMilliseconds(kStopPollMilliseconds);
    }
    platform::closeKeptFiles();  // nothing of the served folder stays open once stopped
    core::EventLog::write(core::text(core::TextId::ServerStopped));
    core::EventLog::write("");
}

void stopServerFromWindow(const SettingsFields& fields, void (*refreshStatusLine)(bool running)) {
    core::serverSettings().timeoutSeconds.store(0);
    processServer().giveUpWaiting();
    if (refreshStatusLine) {
        refreshStatusLine(core::isRunning());
    }
    stopServer(fields, refreshStatusLine);
}

}  // namespace tolvex::control
