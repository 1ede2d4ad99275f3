// The settings file, "config.ini" in the working directory: what the window's fields and boxes
// show, with the interface language, as eight "key value" lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::control {

inline constexpr const char* kSettingsFileName = "config.ini";

// The most characters a number field holds (what Start accepts: 1 to 9 digits).
inline constexpr std::size_t kNumberFieldCapacity = 9;

// The fields and boxes as the settings file stores them.
struct SettingsFields {
    std::string timeout;            // the time-out field's text
    std::string sleep;              // the sleep field's text
    std::string folder;             // the folder button's caption
    std::string port;               // the port field's text
    std::string maxClients;         // the max-clients field's text
    bool listingForbidden = false;  // the listing box is checked
    bool scriptsEnabled = false;    // the scripts box is checked
    bool french = false;
};

// What a settings file sets: every key it held, the last line of each key winning.
struct LoadedSettings {
    std::optional<std::string> timeout;
    std::optional<std::string> sleep;
    std::optional<std::string> folder;
    std::optional<std::string> port;
    std::optional<std::string> maxClients;
    std::optional<bool> listingForbidden;
    std::optional<bool> scriptsEnabled;
    std::optional<bool> french;
};

// The file's text for these fields: the eight lines in their fixed order, each ended with the
// platform's text line end. Every text is written whole: a cut number would be another value
// and a cut folder another folder. A text holding a CR or a LF, which a line cannot carry back,
// is written empty instead, which Start refuses. Pure.
std::string settingsFileText(const SettingsFields& fields);

// Reads a settings file's text: lines end at LF (a CR before it is dropped), the last line
// counts without a line end; each line is matched against the keys at its start, in order,
// the rest of the line unchanged being the value; other lines are skipped. Pure.
LoadedSettings parseSettingsText(std::string_view text);

// Writes config.ini from these fields, through a temporary file and a rename, so the file is
// never seen half-written. A failure is silent. Window thread (Stop, quitting, destroying the
// window).
void saveSettings(const SettingsFields& fields);

// Reads config.ini: what it held, or nullopt when it cannot be opened (a first start, where
// the window asks the language question instead). Changes nothing. Window thread, once, while
// the window creates its controls.
std::optional<LoadedSettings> loadSettings();

// Stores the loaded flags listing forbidden, scripts enabled and French into the settings in
// force; a flag the file lacked leaves its setting as it is. The window calls it once it has
// put the loaded texts in its fields and set the root folder. Window thread.
void storeLoadedFlags(const LoadedSettings& loaded);

// The keys among timeout, sommeil, defaud path, port and max clients that the loaded settings
// lack, in that order (all five for a file that could not be opened, LoadedSettings{}), for
// the -restore start-up, which must not serve the defaults. Pure.
std::vector<std::string_view> missingSettingKeys(const LoadedSettings& loaded);

// Logs one refusal group naming the key, with its empty line, for each missing key. Window
// thread (the -restore start-up).
void logMissingSettings(const std::vector<std::string_view>& keys);

}  // namespace tolvex::control
