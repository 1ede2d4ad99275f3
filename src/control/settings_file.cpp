#include "control/settings_file.h"

#include "core/server_settings.h"
#include "core/texts.h"
#include "platform/file.h"
#include "platform/raw_file.h"

namespace tolvex::control {

namespace {

// A field's text is read into a 10-byte buffer and the folder caption into a 100-byte one.
constexpr std::size_t kNumberFieldCapacity = 9;
constexpr std::size_t kFolderCaptionCapacity = 99;

constexpr const char* kTemporarySettingsFileName = "config.ini.tmp";

std::string cut(std::string text, std::size_t capacity) {
    if (text.size() > capacity) {
        text.resize(capacity);
    }
    return text;
}

}  // namespace

SettingsFields readSettingsFields(const WindowControls& controls) {
    platform::WindowSystem& window = *controls.windowSystem;
    SettingsFields fields;
    fields.timeout = cut(window.controlText(controls.timeoutField), kNumberFieldCapacity);
    fields.sleep = cut(window.controlText(controls.sleepField), kNumberFieldCapacity);
    fields.folder = cut(window.controlText(controls.folderButton), kFolderCaptionCapacity);
    fields.port = cut(window.controlText(controls.portField), kNumberFieldCapacity);
    fields.maxClients = cut(window.controlText(controls.maxClientsField), kNumberFieldCapacity);
    fields.listingForbidden = window.isChecked(controls.listingBox);
    fields.scriptsEnabled = window.isChecked(controls.scriptsBox);
    fields.french = core::serverSettings().french != 0;
    return fields;
}

std::string settingsFileText(const SettingsFields& fields) {
    std::string text;
    auto line = [&text](std::string_view key, std::string_view value) {
        text.append(key).append(value).append(platform::kTextLineEnd);
    };
    line("timeout ", cut(fields.timeout, kNumberFieldCapacity));
    line("sommeil ", cut(fields.sleep, kNumberFieldCapacity));
    line("defaud path ", cut(fields.folder, kFolderCaptionCapacity));
    line("port ", cut(fields.port, kNumberFieldCapacity));
    line("max clients ", cut(fields.maxClients, kNumberFieldCapacity));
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

void saveSettings(const WindowControls& controls) {
    std::string text = settingsFileText(readSettingsFields(controls));
    platform::replaceFileContents(kSettingsFileName, kTemporarySettingsFileName, text.data(),
                                  text.size());
}

void loadSettings(const WindowControls& controls) {
    std::string text;
    if (!platform::readWholeFile(kSettingsFileName, &text)) {
        platform::MessageBoxAnswer answer = controls.windowSystem->messageBox(
            core::text(core::TextId::LanguageQuestion), core::text(core::TextId::MessageBoxCaption),
            platform::MessageBoxButtons::YesNo, platform::MessageBoxIcon::Question, false);
        if (answer == platform::MessageBoxAnswer::Yes) {
            core::serverSettings().french = 1;
        }
        return;
    }
    LoadedSettings loaded = parseSettingsText(text);
    platform::WindowSystem& window = *controls.windowSystem;
    auto setText = [&window](platform::ControlHandle control,
                             const std::optional<std::string>& value) {
        if (value) {
            window.setControlText(control, *value);
        }
    };
    setText(controls.timeoutField, loaded.timeout);
    setText(controls.sleepField, loaded.sleep);
    setText(controls.folderButton, loaded.folder);
    if (loaded.folder) {
        core::setRootFolder(*loaded.folder);
    }
    setText(controls.portField, loaded.port);
    setText(controls.maxClientsField, loaded.maxClients);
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
