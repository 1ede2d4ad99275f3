#include "platform/clock.h"

#include "platform/before_blocking.h"
#include "platform/clock_system.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace tolvex::platform {

namespace {

const std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now();

}  // namespace

std::int64_t elapsedMilliseconds() {
    auto elapsed = std::chrono::steady_clock::now() - processStart;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

std::int64_t elapsedMicroseconds() {
    auto elapsed = std::chrono::steady_clock::now() - processStart;
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
}

void sleepUntilMicroseconds(std::int64_t deadline) {
    if (elapsedMicroseconds() >= deadline) {
        return;
    }
    runBeforeBlocking();
    std::this_thread::sleep_until(processStart + std::chrono::microseconds(deadline));
}

void sleepMilliseconds(std::int64_t milliseconds) {
    if (milliseconds <= 0) {
        std::this_thread::yield();
        return;
    }
    runBeforeBlocking();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

const std::string& localDateText() {
    static const char* const dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Made once a second on each thread: every log entry carries one, and the conversion to
    // local time and its formatting would otherwise run for each.
    thread_local std::time_t madeFor = -1;
    thread_local std::string made;
    const std::time_t now = std::time(nullptr);
    if (now == madeFor) {
        return made;
    }
    std::tm parts{};
    if (!os::localTime(now, &parts)) {
        made.assign(24, '?');
        madeFor = -1;
        return made;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", dayNames[parts.tm_wday % 7],
                  monthNames[parts.tm_mon % 12], parts.tm_mday, parts.tm_hour, parts.tm_min,
                  parts.tm_sec, parts.tm_year + 1900);
    made = text;
    madeFor = now;
    return made;
}

}  // namespace tolvex::platform
