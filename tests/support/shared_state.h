// The process-wide settings and state put back to their start values, for fixtures: every test
// of an executable shares them.
#pragma once

#include "core/server_settings.h"
#include "platform/file_error.h"

namespace tolvex::testing {

inline void resetSharedState() {
    core::ServerSettings& settings = core::serverSettings();
    settings.rootFolder.clear();
    settings.port = 0;
    settings.timeoutSeconds.store(0);
    settings.sleepMilliseconds = 0;
    settings.maximumClients = 1;
    settings.listingForbidden = 0;
    settings.scriptsEnabled = 0;
    settings.phpAvailable = 0;
    settings.french = 0;
    core::serverState().running.store(0);
    core::serverState().clientCount.store(0);
    platform::setLastFileError(0);
}

}  // namespace tolvex::testing
