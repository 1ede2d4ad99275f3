// Dates as HTTP writes them: the IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT"), always in
// GMT, for the Date and Last-Modified lines and the dates a client sends back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvex::core {

// The IMF-fixdate text of a time in seconds since the epoch (1970-01-01 00:00:00 GMT); times
// before the epoch and after the year 9999 are written as those two ends. Pure; any thread.
std::string httpDate(std::int64_t secondsSinceEpoch);

// Reads an IMF-fixdate text (exactly that form: the older forms, with dashes or in the asctime
// layout, are not dates here, so a condition written in them never holds). True with the time in
// seconds since the epoch, false for any other text. Pure; any thread.
bool parseHttpDate(std::string_view text, std::int64_t* secondsSinceEpoch);

// The civil date (proleptic Gregorian calendar) of a day counted from 1970-01-01 (day 0),
// negative days before it: month 1 to 12, day 1 to 31. Pure; any thread.
void civilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day);

}  // namespace tolvex::core
