#include "core/http_date.h"

#include <algorithm>
#include <array>

namespace tolvex::core {

namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"Thu", "Fri", "Sat", "Sun",
                                                       "Mon", "Tue", "Wed"};  // from 1970-01-01
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::int64_t kSecondsPerDay = 86400;
// 9999-12-31 23:59:59 GMT: a four-digit year cannot go further.
constexpr std::int64_t kLastSecond = 253402300799;

// Days since the epoch of a civil date of the proleptic Gregorian calendar, computed by eras
// of 400 years so that no table of month lengths or leap years is needed.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

void appendTwoDigits(std::string& out, unsigned value) {
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

bool readNumber(std::string_view text, std::size_t at, std::size_t digits, unsigned* value) {
    *value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        *value = *value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

}  // namespace

void civilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    *month = shifted < 10 ? shifted + 3 : shifted - 9;
    *year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

std::string httpDate(std::int64_t secondsSinceEpoch) {
    const std::int64_t seconds = std::clamp<std::int64_t>(secondsSinceEpoch, 0, kLastSecond);
    const std::int64_t days = seconds / kSecondsPerDay;
    const auto inDay = static_cast<unsigned>(seconds % kSecondsPerDay);
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, &year, &month, &day);
    std::string text(kDayNames[static_cast<std::size_t>(days % 7)]);
    text.append(", ");
    appendTwoDigits(text, day);
    text.append(" ").append(kMonthNames[month - 1]).append(" ");
    appendTwoDigits(text, static_cast<unsigned>(year / 100));
    appendTwoDigits(text, static_cast<unsigned>(year % 100));
    text.append(" ");
    appendTwoDigits(text, inDay / 3600);
    text.append(":");
    appendTwoDigits(text, inDay / 60 % 60);
    text.append(":");
    appendTwoDigits(text, inDay % 60);
    text.append(" GMT");
    return text;
}

bool parseHttpDate(std::string_view text, std::int64_t* secondsSinceEpoch) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": every field at its fixed place.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
        return false;
    }
    auto dayName = std::find(kDayNames.begin(), kDayNames.end(), text.substr(0, 3));
    auto monthName = std::find(kMonthNames.begin(), kMonthNames.end(), text.substr(8, 3));
    unsigned day = 0;
    unsigned year = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    if (dayName == kDayNames.end() || monthName == kMonthNames.end() ||
        !readNumber(text, 5, 2, &day) || !readNumber(text, 12, 4, &year) ||
        !readNumber(text, 17, 2, &hour) || !readNumber(text, 20, 2, &minute) ||
        !readNumber(text, 23, 2, &second) || hour > 23 || minute > 59 || second > 60 || day < 1) {
        return false;
    }
    const auto month = static_cast<unsigned>(monthName - kMonthNames.begin()) + 1;
    const std::int64_t days = daysFromCivil(year, month, day);
    // A day past the month's end (31 Apr) would land in the next month: not a date.
    std::int64_t checkYear = 0;
    unsigned checkMonth = 0;
    unsigned checkDay = 0;
    civilFromDays(days, &checkYear, &checkMonth, &checkDay);
    if (checkYear != year || checkMonth != month || checkDay != day) {
        return false;
    }
    *secondsSinceEpoch = days * kSecondsPerDay + hour * 3600 + minute * 60 + std::min(second, 59u);
    return true;
}

}  // namespace tolvex::core
