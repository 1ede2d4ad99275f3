// The memory load, the part the same on every system: the /proc/meminfo figures and the reading
// kept for a moment. The system's own reading comes from memory_status_posix.cpp or
// memory_status_win32.cpp.
#include "platform/memory_status.h"

#include <atomic>
#include <charconv>
#include <cstdint>

#include "platform/clock.h"
#include "platform/memory_status_system.h"

namespace tolvex::platform {

namespace {

// The number in kB after "Key:" at a line start, or nullopt.
std::optional<std::uint64_t> meminfoValue(std::string_view meminfo, std::string_view key) {
    std::size_t at = 0;
    for (;;) {
        if (meminfo.substr(at).starts_with(key) &&
            meminfo.substr(at + key.size()).starts_with(':')) {
            std::size_t digits = meminfo.find_first_of("0123456789", at + key.size());
            std::size_t lineEnd = meminfo.find('\n', at);
            if (digits == std::string_view::npos || digits > lineEnd) {
                return std::nullopt;
            }
            std::uint64_t value = 0;
            auto [end, error] =
                std::from_chars(meminfo.data() + digits, meminfo.data() + meminfo.size(), value);
            (void)end;
            if (error != std::errc()) {
                return std::nullopt;
            }
            return value;
        }
        at = meminfo.find('\n', at);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        ++at;
    }
}

}  // namespace

std::optional<int> memoryLoadFromMeminfo(std::string_view meminfo) {
    std::optional<std::uint64_t> total = meminfoValue(meminfo, "MemTotal");
    std::optional<std::uint64_t> available = meminfoValue(meminfo, "MemAvailable");
    if (!total || !available || *total == 0) {
        return std::nullopt;
    }
    std::uint64_t used = *available >= *total ? 0 : *total - *available;
    return static_cast<int>((used * 200 + *total) / (*total * 2));
}

namespace {

// The status line is refreshed for every admitted client: reading the system's figures each
// time would cost more than serving a small file, so a reading this young is used again.
constexpr std::int64_t kReadingLifetimeMilliseconds = 250;
std::atomic<std::int64_t> lastReadingAt{-kReadingLifetimeMilliseconds - 1};
std::atomic<int> lastReading{0};

}  // namespace

int memoryLoadPercent() {
    std::int64_t now = elapsedMilliseconds();
    if (now - lastReadingAt.load() <= kReadingLifetimeMilliseconds) {
        return lastReading.load();
    }
    int load = os::readMemoryLoadPercent();
    lastReading.store(load);
    lastReadingAt.store(now);
    return load;
}

}  // namespace tolvex::platform
