#include "core/transfer_pace.h"

#include <algorithm>

namespace tolvex::core {

void startPace(TransferPace& pace, std::int64_t now) {
    pace.lastProgressAt = now;
    pace.windowStart = now;
    pace.windowBytes = 0;
}

bool keepsPace(TransferPace& pace, std::int64_t bytes, std::int64_t now,
               std::int64_t windowMilliseconds) {
    pace.lastProgressAt = now;
    pace.windowBytes += bytes;
    const std::int64_t length = now - pace.windowStart;
    if (length < std::max<std::int64_t>(windowMilliseconds, 1000)) {
        return true;
    }
    const bool kept = pace.windowBytes * 1000 >= kMinimumClientBytesPerSecond * length;
    pace.windowStart = now;
    pace.windowBytes = 0;
    return kept;
}

}  // namespace tolvex::core
