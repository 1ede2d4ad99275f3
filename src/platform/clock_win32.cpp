#include "platform/clock.h"

#include "platform/clock_system.h"

namespace tolvex::platform {

bool os::localTime(std::time_t when, std::tm* out) {
    return localtime_s(out, &when) == 0;
}

}  // namespace tolvex::platform
