// Start and Stop, the two transitions of the server, and the validation of the window's fields
// that Start runs first. Control takes the fields as data and hands back what happened; the
// window (src/ui) reads its controls before and shows the outcome after.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/settings_file.h"
#include "control/settings_table.h"
#include "core/server_settings.h"
#include "core/texts.h"
#include "platform/net.h"

namespace tolvex::control {

// Stop gives up waiting for the clients after this long and ends the process.
inline constexpr int kStopWaitMilliseconds = 3000;

// One warning or refusal group of the validation, in the language of the moment when logged.
struct SettingsMessage {
    core::TextId text;
    // The field a refusal names: its label without the closing colon fills the text's
    // placeholder, in the language the message is written in.
    std::optional<core::TextId> fieldLabel = std::nullopt;
    // Otherwise what fills the placeholder, when anything does (the interpreter's path).
    std::string argument = {};
    bool emptyLineAfter = true;
    // A line of its own after the text's lines, the same in both languages, naming what the
    // message is about (the refused folder, escaped as log lines are); none when empty.
    std::string subjectLine = {};
};

// What the validation read, and what it says of it.
struct ValidationResult {
    bool accepted = false;  // Start may go on
    // The values read, each in its member; only the members of the settings read count.
    core::ServerSettings values;
    // The settings read, in table order: every one when accepted, those read up to the
    // refusal otherwise.
    std::vector<SettingId> readSettings;
    // The warnings and at most one refusal, last, in the order they are logged.
    std::vector<SettingsMessage> messages;
};

// What the file system says of the texts: whether each folder setting names an existing folder
// and whether each found setting's file exists. Window thread, before validateSettings.
SettingFacts lookUpStartFacts(const SettingTexts& texts);

// Validates the texts of every setting, in table order: time-out, sleep, root folder, port, max
// clients, the two boxes, the language (the options dialog's, a flag like the boxes), then PHP,
// each by its row's rules (settings_table.h), collecting every warning and refusal with its empty
// line (the PHP lines have none). A setting without a text reads as its default (settingDefault,
// which may ask the system). Stops at the first refusal: a time-out below 1, a sleep above
// kSleepLimitMilliseconds, a root folder that is empty, longer than core::kRootFolderCapacity,
// holding a line end or not an existing folder (named in its refusal), a port outside 1 to
// 65535, fewer than 1 client, a field not of 1 to 9 digits. The same rules hold for fields the
// user typed and for fields config.ini filled. The folder's text is the root folder in force.
// Pure but for the defaults.
ValidationResult validateSettings(const SettingTexts& texts, const SettingFacts& facts);

// The event lines of the messages in the given language, Windows-1252, in order: each
// message's lines, then its empty line when it has one. Pure.
std::vector<std::string> settingsMessageLines(const std::vector<SettingsMessage>& messages,
                                              bool french);

// Stores the settings the validation read into the settings in force: all of them when it
// accepted (the boxes and PHP included), otherwise the values read up to the refusal, so a
// refused Start leaves behind what it read. Window thread, server stopped.
void storeSettings(const ValidationResult& validation);

// The lines (Windows-1252, "\n"-separated, no empty line after them) that say why the listener
// on this port could not be opened, in the language of the moment: the port taken, the four
// lines every copy of the program gave; the port kept from this user, that ports below 1024 need
// administrator rights; anything else, the system's words. Any thread (the accept loop's).
std::string listenerFailureText(const platform::ListenerError& error, int port);

enum class StartOutcome {
    Started,          // the port is open and the accept loop runs
    Refused,          // the validation refused the settings; nothing was started
    PortUnavailable,  // the listener could not be opened (logged); the running flag is cleared
};

// Start: logs the validation's messages in the language of the moment and stores what it read
// (storeSettings); when it accepted, sets the running flag and starts the server, which opens
// its port before anything is announced. Only on Started does the window lock its settings
// controls and turn its second button into Stop; otherwise it stays as it was, stopped, so the
// user can pick another port. Window thread (the Start button, the -restore start-up), server
// stopped.
StartOutcome startServer(const ValidationResult& validation);

// Stop: saves these texts, clears the running flag, releases the listening socket and waits
// for the client count to reach 0 and the workers to finish (Server::workersFinished), calling
// refreshStatusLine (when given) every 10 ms; then
// logs the stop and returns, and the window unlocks its controls. When the clients take more
// than kStopWaitMilliseconds it logs the forced-end line, closes the log and ends the process
// with exit code 0 instead of returning. Window thread, server running.
void stopServer(const SettingTexts& texts,
                const std::function<void(bool running)>& refreshStatusLine);

// The second button while the server runs: the time-out goes to 0 first, so that waiting
// workers give up at once, then the status line is refreshed and the server stopped as
// stopServer does. Window thread, server running.
void stopServerFromWindow(const SettingTexts& texts,
                          const std::function<void(bool running)>& refreshStatusLine);

// True when the text is 1 to 9 digits and nothing else, what a number field holds. Pure.
bool isFieldNumberText(std::string_view fieldText);

// atoi on the first 9 characters of a field's text: leading blanks skipped, an optional sign,
// the digits up to the first other character; 0 when there are none. Pure.
int fieldNumber(std::string_view fieldText);

}  // namespace tolvex::control
