// The memory load as the system's memory status gives it.
#include "platform/memory_status.h"

#include "platform/memory_status_system.h"

#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>

namespace tolvex::platform {

int os::readMemoryLoadPercent() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) {
        return 0;
    }
    return static_cast<int>(status.dwMemoryLoad);
}

}  // namespace tolvex::platform
