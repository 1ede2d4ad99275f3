#include "platform/clock.h"

#include "platform/before_blocking.h"
#include "platform/clock_system.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace tolvex::platform {

namespace {

const std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now();

const char* const dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Local time less UTC, in seconds, as the last local date made found it: the crash handler may
// not ask the system's time zone rules (they take locks).
std::atomic<std::int64_t> localOffsetSeconds{0};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::tm civilFromSeconds(std::int64_t seconds) {
    std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const std::int64_t secondOfDay = seconds - days * 86400;
    std::tm parts{};
    parts.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    parts.tm_mday = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    parts.tm_mon = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 2 : shiftedMonth - 10);
    parts.tm_year = static_cast<int>(yearOfEra + era * 400 + (parts.tm_mon < 2 ? 1 : 0) - 1900);
    parts.tm_hour = static_cast<int>(secondOfDay / 3600);
    parts.tm_min = static_cast<int>(secondOfDay / 60 % 60);
    parts.tm_sec = static_cast<int>(secondOfDay % 60);
    return parts;
}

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
    const std::int64_t local =
        daysFromCivil(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday) * 86400 +
        parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec;
    localOffsetSeconds.store(local - static_cast<std::int64_t>(now), std::memory_order_relaxed);
    return made;
}

void crashDateText(char (&text)[25]) {
    const std::tm parts = civilFromSeconds(static_cast<std::int64_t>(std::time(nullptr)) +
                                           localOffsetSeconds.load(std::memory_order_relaxed));
    auto put = [&text](int at, int value, int digits, char lead) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) {
            text[at + i] =
                value == 0 && i < digits - 1 ? lead : static_cast<char>('0' + value % 10);
        }
    };
    // "Thu Dec 24 01:37:52 2026", as localDateText's "%s %s %2d %02d:%02d:%02d %d".
    for (int i = 0; i < 3; ++i) {
        text[i] = dayNames[parts.tm_wday % 7][i];
        text[4 + i] = monthNames[parts.tm_mon % 12][i];
    }
    text[3] = text[7] = text[10] = text[19] = ' ';
    text[13] = text[16] = ':';
    put(8, parts.tm_mday, 2, ' ');
    put(11, parts.tm_hour, 2, '0');
    put(14, parts.tm_min, 2, '0');
    put(17, parts.tm_sec, 2, '0');
    put(20, (parts.tm_year + 1900) % 10000, 4, '0');
    text[24] = '\0';
}

}  // namespace tolvex::platform
