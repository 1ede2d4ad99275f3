// The settings file, "config.ini" in the working directory: what the window's controls show,
// with the interface language, as one "key value" line per setting of the settings table that
// has a key, in the table's order (the eight lines of the first settings, then any later
// setting's).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/settings_table.h"

namespace tolvex::control {

inline constexpr const char* kSettingsFileName = "config.ini";

// The file's text for these texts: a line for each setting with a key, in table order, each
// ended with the platform's text line end; a setting without a text gets its default (which
// the user's system may decide: settingDefault). The
// eight settings up to the language always have their line; a later one only when its text is
// not its default. Every
// text is written whole: a cut number would be another value and a cut folder another folder.
// A text holding a CR or a LF, which a line cannot carry back, is written empty instead, which
// Start refuses. A flag's line carries its 1 form for that form's text and its 0 form for any
// other. Pure but for the system's defaults.
std::string settingsFileText(const SettingTexts& texts);

// Reads a settings file's text: lines end at LF (a CR before it is dropped), the last line
// counts without a line end; each line is matched against the keys at its start, in table
// order, the rest of the line unchanged being the value (for a flag, the form the rest begins
// with, its 1 form tested first); other lines are skipped. The last line of a key wins. Pure.
SettingTexts parseSettingsText(std::string_view text);

// Writes config.ini from these texts, through a temporary file and a rename, so the file is
// never seen half-written. A failure is silent. Window thread (Stop, quitting, destroying the
// window).
void saveSettings(const SettingTexts& texts);

// Reads config.ini: what it held, or nullopt when it cannot be opened (a first start, where
// the window asks the language question instead). Changes nothing; a missing file leaves the
// thread's last file error as it was, an unreadable one records its error. Window thread, once,
// while the window creates its controls.
std::optional<SettingTexts> loadSettings();

// Stores what a load sets in the settings in force besides the controls' texts: each folder
// (the root folder) as it stands and each flag (listing forbidden, scripts enabled, French); a
// setting the file lacked is left as it is. The window calls it once it has put the loaded
// texts in its controls, and with the options dialog's texts once the dialog is accepted.
// Window thread, server stopped.
void storeLoadedSettings(const SettingTexts& loaded);

// The keys, without their trailing blank, of the settings the -restore start-up needs that the
// loaded texts lack, in table order (all of them for a file that could not be opened,
// SettingTexts{}): the -restore start-up must not serve the defaults. Pure.
std::vector<std::string_view> missingSettingKeys(const SettingTexts& loaded);

// Whether config.ini names French as the interface language, for what is said before the
// window has loaded the settings (a copy that gives up restarting, a launch refused); false
// without the file. Any thread.
bool settingsFileIsFrench();

// Logs one refusal group naming the key, with its empty line, for each missing key. Window
// thread (the -restore start-up).
void logMissingSettings(const std::vector<std::string_view>& keys);

}  // namespace tolvex::control
