// One copy of the program per working folder: the copy started first in a folder holds it, and
// a later launch there brings that copy's window forward and ends, instead of writing the same
// config.ini, log and script files beside it.
#pragma once

#include <memory>

#include "platform/single_instance.h"

namespace tolvex::control {

// The exit code of a launch refused because another copy runs in its working folder (1 is
// every quit's, 2 a headless -restore start whose port could not be opened).
inline constexpr int kAlreadyRunningExitCode = 3;

// Claims the working folder (platform::claimWorkingFolder). When another copy holds it, that
// copy has been rung (it comes forward), the line saying so is on its way to standard output,
// in config.ini's language, and the result is nullptr: the caller ends the process with
// kAlreadyRunningExitCode, having opened or removed nothing of the folder. Main thread, first
// thing at start-up.
std::unique_ptr<platform::InstanceClaim> claimWorkingFolder();

}  // namespace tolvex::control
