// The process-wide settings and state put back to their start values, for fixtures: every test
// of an executable shares them.
#pragma once

#include "core/server_settings.h"
#include "platform/file_error.h"

namespace tolvex::testing {

inline void resetSharedState() {
    core::serverSettings() = core::ServerSettings{};
    core::serverState().running.store(0);
    core::serverState().clientCount.store(0);
    platform::setLastFileError(0);
}

}  // namespace tolvex::testing
