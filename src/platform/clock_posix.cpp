#include "platform/clock.h"

#include "platform/clock_system.h"

namespace tolvex::platform {

bool os::localTime(std::time_t when, std::tm* out) {
    return localtime_r(&when, out) != nullptr;
}

}  // namespace tolvex::platform
