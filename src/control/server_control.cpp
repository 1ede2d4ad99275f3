#include "control/server_control.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "control/server.h"
#include "control/settings_file.h"
#include "core/event_log.h"
#include "core/password_hash.h"
#include "core/server_settings.h"
#include "core/text_transforms.h"
#include "core/texts.h"
#include "core/tls_connection.h"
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

// Whether Start may go on to the next setting.
enum class Check { Passed, Refused };

void say(ValidationResult& result, core::TextId id) {
    result.messages.push_back(SettingsMessage{id});
}

Check checkNumber(const SettingRow& row, const NumberSetting& number, std::string_view text,
                  ValidationResult& result) {
    std::int32_t value = fieldNumber(text);
    if (number.readAs && value == number.readAs->read) {
        value = number.readAs->storedAs;
    }
    std::visit([&](auto member) { result.values.*member = value; }, number.member);
    result.readSettings.push_back(row.id);
    if (number.atLeast && value < number.atLeast->bound) {
        say(result, number.atLeast->refusal);
        return Check::Refused;
    }
    if (number.atMost && value > number.atMost->bound) {
        say(result, number.atMost->refusal);
        return Check::Refused;
    }
    for (const std::optional<NumberWarning>& warning : number.warnings) {
        if (warning && value >= warning->from && value <= warning->to) {
            say(result, warning->warning);
        }
    }
    // config.ini can fill a digit-only field with anything (a sign, letters, blanks), and a
    // longer number would be read as its first nine digits, another value.
    if (!isFieldNumberText(text)) {
        result.messages.push_back(SettingsMessage{core::TextId::FieldNotDigits, row.label});
        return Check::Refused;
    }
    return Check::Passed;
}

Check checkFolder(const SettingRow& row, const FolderSetting& folder, std::string_view text,
                  bool isFolder, ValidationResult& result) {
    if (text.empty()) {
        say(result, folder.invalid);
        return Check::Refused;
    }
    // A line end would split the folder's line of config.ini, and a longer folder could not be
    // kept whole for the crash save: either way the next start would serve another folder.
    if (text.size() > folder.capacity || text.find_first_of("\r\n") != std::string_view::npos) {
        say(result, folder.notStorable);
        return Check::Refused;
    }
    if (!isFolder) {
        // Named, so that a folder that has gone, or one config.ini names wrongly, is found.
        result.messages.push_back(
            SettingsMessage{.text = folder.invalid, .subjectLine = core::escapeControlBytes(text)});
        return Check::Refused;
    }
    // A lone separator stays: without it the root would be empty and the next Start refused. So
    // does a drive's root's ("c:\\"): "c:" names the drive's current folder, not its root.
    const bool driveRoot = text.size() == 3 && text[1] == ':';
    if (text.size() > 1 && !driveRoot && (text.back() == '\\' || text.back() == '/')) {
        text.remove_suffix(1);
    }
    result.values.*folder.member = std::string(text);
    result.readSettings.push_back(row.id);
    return Check::Passed;
}

Check checkFound(const SettingRow& row, const FoundSetting& found, bool exists,
                 ValidationResult& result) {
    if (!exists) {
        // The path the program really looks for, which differs between systems.
        result.messages.push_back(
            SettingsMessage{found.missing, std::nullopt, std::string(found.path), false});
    }
    result.values.*found.member = exists ? 1 : 0;
    result.readSettings.push_back(row.id);
    return Check::Passed;
}

// A line of text: within its capacity, no control byte (a line end would split its line of
// config.ini) and what its rule asks: no ":" in a user name (it would end it in the
// credentials), a stored password that reads, a URL path that begins with "/".
Check checkText(const SettingRow& row, const TextSetting& line, std::string_view text,
                ValidationResult& result) {
    const bool controlByte = std::any_of(text.begin(), text.end(), [](char byte) {
        return static_cast<unsigned char>(byte) < 32 || byte == 127;
    });
    const bool colonInName =
        line.rule == TextRule::UserName && text.find(':') != std::string_view::npos;
    const bool unreadableForm =
        line.rule == TextRule::StoredPassword && !text.empty() && !core::isStoredPasswordForm(text);
    const bool notAUrlPath = line.rule == TextRule::UrlPath && !text.empty() && text.front() != '/';
    if (text.size() > line.capacity || controlByte || colonInName || unreadableForm ||
        notAUrlPath) {
        if (line.rule == TextRule::UrlPath) {
            // The path refused is named: it is the user's own, nothing secret.
            result.messages.push_back(SettingsMessage{
                .text = line.refusal, .subjectLine = core::escapeControlBytes(text)});
        } else {
            say(result, line.refusal);
        }
        return Check::Refused;
    }
    result.values.*line.member = std::string(text);
    result.readSettings.push_back(row.id);
    return Check::Passed;
}

// What a setting's value asks of the ones before it, once they are all read: the password
// asked for needs a user and a password to check against; HTTPS needs a build with TLS, a port
// of its own while plain HTTP is kept, and both of the user's files or neither.
Check checkAgainstOthers(SettingId id, ValidationResult& result) {
    const core::ServerSettings& values = result.values;
    if (id == SettingId::PasswordHash && values.passwordRequired != 0 &&
        (values.userName.empty() || values.passwordHash.empty())) {
        say(result, core::TextId::PasswordNotSet);
        return Check::Refused;
    }
    if (id == SettingId::KeyPath && values.httpsEnabled != 0) {
        if (!core::tlsAvailable()) {
            say(result, core::TextId::HttpsUnavailable);
            return Check::Refused;
        }
        if (values.plainHttpKept != 0 && values.httpsPort == values.port) {
            say(result, core::TextId::HttpsPortInvalid);
            return Check::Refused;
        }
        if (values.certificatePath.empty() != values.keyPath.empty()) {
            say(result, core::TextId::CertificatePathInvalid);
            return Check::Refused;
        }
    }
    return Check::Passed;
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

SettingFacts lookUpStartFacts(const SettingTexts& texts) {
    SettingFacts facts;
    for (const SettingRow& row : kSettingRows) {
        if (std::holds_alternative<FolderSetting>(row.kind)) {
            facts[row.id] = platform::isFolder(textOrDefault(texts, row.id));
        } else if (const FoundSetting* found = std::get_if<FoundSetting>(&row.kind)) {
            facts[row.id] = platform::fileExists(found->path);
        }
    }
    return facts;
}

ValidationResult validateSettings(const SettingTexts& texts, const SettingFacts& facts) {
    ValidationResult result;
    for (const SettingRow& row : kSettingRows) {
        const std::string text = textOrDefault(texts, row.id);
        Check check = std::visit(
            Overloaded{
                [&](const NumberSetting& number) { return checkNumber(row, number, text, result); },
                [&](const FolderSetting& folder) {
                    return checkFolder(row, folder, text, facts[row.id], result);
                },
                [&](const FlagSetting& flag) {
                    result.values.*flag.member = isFlagOn(flag, text) ? 1 : 0;
                    result.readSettings.push_back(row.id);
                    return Check::Passed;
                },
                [&](const FoundSetting& found) {
                    return checkFound(row, found, facts[row.id], result);
                },
                [&](const TextSetting& line) { return checkText(row, line, text, result); },
            },
            row.kind);
        if (check == Check::Passed) {
            check = checkAgainstOthers(row.id, result);
        }
        if (check == Check::Refused) {
            return result;
        }
    }
    result.accepted = true;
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
        if (!message.subjectLine.empty()) {
            lines.push_back(message.subjectLine);
        }
        if (message.emptyLineAfter) {
            lines.emplace_back();
        }
    }
    return lines;
}

void storeSettings(const ValidationResult& validation) {
    for (SettingId id : validation.readSettings) {
        copySetting(id, validation.values, core::serverSettings());
    }
}

std::string listenerFailureText(const platform::ListenerError& error, int port) {
    switch (error.failure) {
        case platform::ListenerFailure::PortTaken:
            return std::string(core::text(core::TextId::ListenerFailed));
        case platform::ListenerFailure::NotPermitted:
            return core::formatText(core::text(core::TextId::ListenerNotPermitted),
                                    {std::to_string(port)});
        case platform::ListenerFailure::Other:
            break;
    }
    return core::formatText(core::text(core::TextId::ListenerOtherError),
                            {std::to_string(port), core::escapeControlBytes(error.description)});
}

StartOutcome startServer(const ValidationResult& validation) {
    for (const std::string& line :
         settingsMessageLines(validation.messages, core::serverSettings().french != 0)) {
        core::EventLog::write(line);
    }
    storeSettings(validation);
    if (!validation.accepted) {
        return StartOutcome::Refused;
    }
    core::serverState().running.store(1);
    if (!processServer().start(core::serverSettings())) {
        core::serverState().running.store(0);
        return StartOutcome::PortUnavailable;
    }
    return StartOutcome::Started;
}

void stopServer(const SettingTexts& texts,
                const std::function<void(bool running)>& refreshStatusLine) {
    saveSettings(texts);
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

void stopServerFromWindow(const SettingTexts& texts,
                          const std::function<void(bool running)>& refreshStatusLine) {
    core::serverSettings().timeoutSeconds.store(0);
    processServer().giveUpWaiting();
    if (refreshStatusLine) {
        refreshStatusLine(core::isRunning());
    }
    stopServer(texts, refreshStatusLine);
}

}  // namespace tolvex::control
