#include "control/settings_file.h"

#include <utility>

#include "core/event_log.h"
#include "core/server_settings.h"
#include "core/texts.h"
#include "platform/file.h"
#include "platform/raw_file.h"

namespace tolvex::control {

namespace {

constexpr const char* kTemporarySettingsFileName = "config.ini.tmp";

}  // namespace

std::string settingsFileText(const SettingsFields& fields) {
    std::string text;
    auto line = [&text](std::string_view key, std::string_view value) {
        // A LF would start lines of other settings, and a CR ending the value would be read as
        // part of the line end: the value would come back as another one.
        if (value.find_first_of("\r\n") != std::string_view::npos) {
            value = {};
        }
        text.append(key).append(value).append(platform::kTextLineEnd);
    };
    line("timeout ", fields.timeout);
    line("sommeil ", fields.sleep);
    line("defaud path ", fields.folder);
    line("port ", fields.port);
    line("max clients ", fields.maxClients);
    line(fields.listingForbidden ? "list forbidden true" : "list forbidden false", "");
    line(fields.scriptsEnabled ? "scripts true" : "scripts false", "");
    line(fields.french ? "language FR" : "language EN", "");
    return text;
}

LoadedSettings parseSettingsText(std::string_view text) {
    LoadedSettings loaded;
    struct TextKey {
        std::string_view key;
        std::optional<std::string> LoadedSettings::*value;
    };
    static const TextKey textKeys[] = {
        {"timeout ", &LoadedSettings::timeout},        {"sommeil ", &LoadedSettings::sleep},
        {"defaud path ", &LoadedSettings::folder},     {"port ", &LoadedSettings::port},
        {"max clients ", &LoadedSettings::maxClients},
    };
    struct FlagKey {
        std::string_view key;
        std::optional<bool> LoadedSettings::*flag;
        bool value;
    };
    static const FlagKey flagKeys[] = {
        {"list forbidden true", &LoadedSettings::listingForbidden, true},
        {"list forbidden false", &LoadedSettings::listingForbidden, false},
        {"scripts true", &LoadedSettings::scriptsEnabled, true},
        {"scripts false", &LoadedSettings::scriptsEnabled, false},
        {"language FR", &LoadedSettings::french, true},
        {"language EN", &LoadedSettings::french, false},
    };

    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        bool matched = false;
        for (const TextKey& key : textKeys) {
            if (line.starts_with(key.key)) {
                loaded.*key.value = std::string(line.substr(key.key.size()));
                matched = true;
                break;
            }
        }
        for (const FlagKey& key : flagKeys) {
            if (!matched && line.starts_with(key.key)) {
                loaded.*key.flag = key.value;
                break;
            }
        }
    }
    return loaded;
}

void saveSettings(const SettingsFields& fields) {
    std::string text = settingsFileText(fields);
    platform::replaceFileContents(kSettingsFileName, kTemporarySettingsFileName, text.data(),
                                  text.size());
}

std::vector<std::string_view> missingSettingKeys(const LoadedSettings& loaded) {
    std::vector<std::string_view> missing;
    const std::pair<std::string_view, const std::optional<std::string>*> keys[] = {
        {"timeout", &loaded.timeout},        {"sommeil", &loaded.sleep},
        {"defaud path", &loaded.folder},     {"port", &loaded.port},
        {"max clients", &loaded.maxClients},
    };
    for (const auto& [key, value] : keys) {
        if (!value->has_value()) {
            missing.push_back(key);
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

std::optional<LoadedSettings> loadSettings() {
    std::string text;
    if (!platform::readWholeFile(kSettingsFileName, &text)) {
        return std::nullopt;
    }
    return parseSettingsText(text);
}

void storeLoadedFlags(const LoadedSettings& loaded) {
    core::ServerSettings& settings = core::serverSettings();
    if (loaded.listingForbidden) {
        settings.listingForbidden = *loaded.listingForbidden ? 1 : 0;
    }
    if (loaded.scriptsEnabled) {
        settings.scriptsEnabled = *loaded.scriptsEnabled ? 1 : 0;
    }
    if (loaded.french) {
        settings.french = *loaded.french ? 1 : 0;
    }
}

}  // namespace tolvex::control
