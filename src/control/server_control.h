// Start and Stop, the two transitions of the server, and the validation of the window's fields
// that Start runs first.
#pragma once

#include <string_view>

#include "control/window_controls.h"

namespace tolvex::control {

// Stop gives up waiting for the clients after this long and ends the process.
inline constexpr int kStopWaitMilliseconds = 3000;

// Reads the time-out, sleep, port and max-clients fields (first 9 characters, as atoi reads
// them), the two boxes and the root folder into the settings, each stored as soon as it is
// read, logging every warning and refusal group (with its empty line where one belongs).
// Returns true when the server may start, false at the first refusal (empty root folder, port
// outside 1 to 65535, maximum clients 0). Window thread, server stopped.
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

// atoi on the first 9 characters of a field's text: leading blanks skipped, an optional sign,
// the digits up to the first other character; 0 when there are none. Pure.
int fieldNumber(std::string_view fieldText);

}  // namespace tolvex::control
