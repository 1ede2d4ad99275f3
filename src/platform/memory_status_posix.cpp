// The memory load as /proc/meminfo gives it.
#include "platform/memory_status.h"

#include "platform/file.h"
#include "platform/file_error.h"
#include "platform/memory_status_system.h"

#include <string>

namespace tolvex::platform {

int os::readMemoryLoadPercent() {
    // A failed read must not become the "last file error" that every status refresh reports,
    // so the thread's record is put back as it was.
    int keptError = lastFileError();
    std::string meminfo;
    bool read = readWholeFile("/proc/meminfo", &meminfo);
    setLastFileError(keptError);
    return read ? memoryLoadFromMeminfo(meminfo).value_or(0) : 0;
}

}  // namespace tolvex::platform
