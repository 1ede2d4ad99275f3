#include "platform/memory_status.h"

#include <atomic>
#include <charconv>
#include <cstdint>

#include "platform/clock.h"

#ifdef _WIN32
#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>
#else
#include "platform/file.h"
#include "platform/file_error.h"
#endif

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

int readMemoryLoadPercent() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) {
        return 0;
    }
    return static_cast<int>(status.dwMemoryLoad);
#else
    // A failed read must not become the "last file error" that every status refresh reports,
    // so the thread's record is put back as it was.
    int keptError = lastFileError();
    std::string meminfo;
    bool read = readWholeFile("/proc/meminfo", &meminfo);
    setLastFileError(keptError);
    return read ? memoryLoadFromMeminfo(meminfo).value_or(0) : 0;
#endif
}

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
    int load = readMemoryLoadPercent();
    lastReading.store(load);
    lastReadingAt.store(now);
    return load;
}

}  // namespace tolvex::platform
