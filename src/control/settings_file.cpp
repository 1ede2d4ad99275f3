#include "control/settings_file.h"

#include <cerrno>

#include "core/event_log.h"
#include "core/server_settings.h"
#include "core/texts.h"
#include "platform/file.h"
#include "platform/file_error.h"
#include "platform/raw_file.h"

namespace tolvex::control {

namespace {

constexpr const char* kTemporarySettingsFileName = "config.ini.tmp";

// The value a line with the row's key gives the setting, or nullopt when a flag's line begins
// with neither form.
std::optional<std::string> lineValue(const SettingRow& row, std::string_view rest) {
    const FlagSetting* flag = std::get_if<FlagSetting>(&row.kind);
    if (!flag) {
        return std::string(rest);
    }
    for (std::string_view form : {flag->on, flag->off}) {
        if (rest.starts_with(form)) {
            return std::string(form);
        }
    }
    return std::nullopt;
}

}  // namespace

std::string settingsFileText(const SettingTexts& texts) {
    std::string text;
    for (const SettingRow& row : kSettingRows) {
        if (row.key.empty()) {
            continue;
        }
        const std::string settingText = textOrDefault(texts, row.id);
        std::string_view value = settingText;
        if (const FlagSetting* flag = std::get_if<FlagSetting>(&row.kind)) {
            value = flagText(*flag, isFlagOn(*flag, value));
        }
        // The design's eight lines always stand; a later setting's line only once the user
        // changed it, so a file of a user who never did stays as every copy of the program
        // wrote it, and a missing line reads as the default anyway.
        if (row.id > SettingId::Language && value == settingDefault(row.id)) {
            continue;
        }
        // A LF would start lines of other settings, and a CR ending the value would be read as
        // part of the line end: the value would come back as another one.
        if (value.find_first_of("\r\n") != std::string_view::npos) {
            value = {};
        }
        text.append(row.key).append(value).append(platform::kTextLineEnd);
    }
    return text;
}

SettingTexts parseSettingsText(std::string_view text) {
    SettingTexts loaded;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        for (const SettingRow& row : kSettingRows) {
            if (!row.key.empty() && line.starts_with(row.key)) {
                if (std::optional<std::string> value =
                        lineValue(row, line.substr(row.key.size()))) {
                    loaded[row.id] = std::move(value);
                }
                break;
            }
        }
    }
    return loaded;
}

void saveSettings(const SettingTexts& texts) {
    std::string text = settingsFileText(texts);
    platform::replaceFileContents(kSettingsFileName, kTemporarySettingsFileName, text.data(),
                                  text.size());
}

std::vector<std::string_view> missingSettingKeys(const SettingTexts& loaded) {
    std::vector<std::string_view> missing;
    for (const SettingRow& row : kSettingRows) {
        if (row.neededToRestore && !loaded[row.id]) {
            missing.push_back(keyName(row));
        }
    }
    return missing;
}

void logMissingSettings(const std::vector<std::string_view>& keys) {
    for (std::string_view key : keys) {
        core::EventLog::writeLines(
            core::formatText(core::text(core::TextId::SettingMissing), {key}));
        core::EventLog::write("");
    }
}

std::optional<SettingTexts> loadSettings() {
    std::string text;
    const int keptError = platform::lastFileError();
    if (!platform::readWholeFile(kSettingsFileName, &text)) {
        // No file is a first start, which the language question answers: no failure for the
        // next status refresh to report. A file that is there but unreadable still is one.
        if (platform::lastFileError() == ENOENT) {
            platform::setLastFileError(keptError);
        }
        return std::nullopt;
    }
    return parseSettingsText(text);
}

void storeLoadedSettings(const SettingTexts& loaded) {
    core::ServerSettings& settings = core::serverSettings();
    for (const SettingRow& row : kSettingRows) {
        const std::optional<std::string>& text = loaded[row.id];
        if (!text) {
            continue;
        }
        if (const FolderSetting* folder = std::get_if<FolderSetting>(&row.kind)) {
            settings.*folder->member = *text;
        } else if (const TextSetting* line = std::get_if<TextSetting>(&row.kind);
                   line && line->rule == TextRule::UrlPath) {
            settings.*line->member = *text;
        } else if (const FlagSetting* flag = std::get_if<FlagSetting>(&row.kind)) {
            settings.*flag->member = isFlagOn(*flag, *text) ? 1 : 0;
        }
    }
}

bool settingsFileIsFrench() {
    std::string text;
    if (!platform::readWholeFile(kSettingsFileName, &text)) {
        return false;
    }
    const std::optional<std::string> language = parseSettingsText(text)[SettingId::Language];
    return language &&
           isFlagOn(std::get<FlagSetting>(settingRow(SettingId::Language).kind), *language);
}

}  // namespace tolvex::control
