// Start and Stop, the two transitions of the server, and the validation of the window's fields
// that Start runs first.
#pragma once

#include <string_view>

#include "control/window_controls.h"

namespace tolvex::control {

// Stop gives up waiting for the clients after this long and ends the process.
inline constexpr int kStopWaitMilliseconds = 3000;

// Above this sleep period the accept loop would answer too seldom to serve in practice.
inline constexpr int kSleepLimitMilliseconds = 10000;

// Reads the time-out, sleep, port and max-clients fields, the two boxes and the root folder
// into the settings, each stored as soon as it is read, logging every warning and refusal group
// followed by its empty line (the PHP lines have none). Each number is first held to its range,
// then its field must hold 1 to 9 digits, nothing else. Refuses, returning false at the first
// refusal: a time-out below 1, a sleep above kSleepLimitMilliseconds, a root folder that is
// empty, longer than core::kRootFolderCapacity, holding a line end or not an existing folder,
// a port outside 1 to 65535, fewer than 1 client, a field not of 1 to 9 digits. The same rules
// hold for fields the user typed and for fields config.ini filled. Window thread, server
// stopped.
bool validateSettings(const WindowControls& controls);

// Validates; on success locks the settings controls, turns the second button into Stop, sets
// the running flag and starts the server thread. Returns whether the server was started.
// Window thread (the Start button, the -restore start-up).
bool startServer(const WindowControls& controls);

// Saves the settings, clears the running flag, releases the listening socket and waits for the
// client count to reach 0, refreshing the status line every 10 ms; then unlocks the controls,
// disables the second button and logs the stop. When the clients take more than 3000 ms it logs
// the forced-end line, closes the log and ends the process with exit code 0 instead of
// returning. Window thread, server running.
void stopServer(const WindowControls& controls);

// The second button while the server runs: the time-out goes to 0 first, so that waiting
// workers give up at once, then the status line is refreshed and the server stopped.
void stopServerFromWindow(const WindowControls& controls);

// True when the text is 1 to 9 digits and nothing else, what a number field holds. Pure.
bool isFieldNumberText(std::string_view fieldText);

// atoi on the first 9 characters of a field's text: leading blanks skipped, an optional sign,
// the digits up to the first other character; 0 when there are none. Pure.
int fieldNumber(std::string_view fieldText);

}  // namespace tolvex::control
