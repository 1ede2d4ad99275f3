// The host name on Windows.
#include "platform/host_name.h"

#include <windows.h>

namespace tolvex::platform {

std::string machineHostName() {
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) {
        return {};
    }
    return std::string(name, size);
}

}  // namespace tolvex::platform
