// The machine's memory load, as the status line shows it.
#pragma once

#include <optional>
#include <string_view>

namespace tolvex::platform {

// The percentage of physical memory in use, 0 to 100, rounded to a whole number; on Linux
// (MemTotal - MemAvailable) / MemTotal from /proc/meminfo. 0 when the system does not say.
// Any thread.
int memoryLoadPercent();

// The same percentage from the text of a /proc/meminfo file; nullopt when MemTotal or
// MemAvailable is missing or MemTotal is 0. Pure.
std::optional<int> memoryLoadFromMeminfo(std::string_view meminfo);

}  // namespace tolvex::platform
