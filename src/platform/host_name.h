// The machine's own name, as the network knows it, for the HTTPS certificate the server makes.
#pragma once

#include <string>

namespace tolvex::platform {

// The host name of this machine ("studio", "studio.example.lan"), as the system reports it
// (gethostname on POSIX, the DNS host name on Windows); empty when it cannot tell. Any thread.
std::string machineHostName();

}  // namespace tolvex::platform
