// What a Start needs to serve HTTPS: the certificate (made for this machine and kept in the
// working folder, or the user's own) and the TLS rules every HTTPS connection of the Start
// shares.
#pragma once

#include "core/server_settings.h"

namespace tolvex::control {

// Makes or loads the certificate the settings ask for and the TLS context made from it into the
// snapshot (tlsContext, certificateFingerprint). False, logging why, when it cannot serve: the
// Start is then refused. Window thread (Server::start), the working directory the working
// folder.
bool prepareHttps(core::ServerSettings& snapshot);

}  // namespace tolvex::control
