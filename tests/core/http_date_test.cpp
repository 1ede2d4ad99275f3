// HTTP dates: the IMF-fixdate text of a time, and the texts read back as dates or refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/http_date.h"

namespace tolvex::core {
namespace {

TEST(HttpDate, TimesAreWrittenInTheFixedFormAndReadBack) {
    struct Case {
        const char* name;
        std::int64_t seconds;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"the epoch", 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {"a morning in 1994", 784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"a leap day of a year divisible by 400", 951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {"no leap day in a century year", 4107542399, "Sun, 28 Feb 2100 23:59:59 GMT"},
        {"the last second of a four-digit year", 253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(httpDate(each.seconds), each.text) << each.name;
        std::int64_t read = -1;
        EXPECT_TRUE(parseHttpDate(each.text, &read)) << each.name;
        EXPECT_EQ(read, each.seconds) << each.name;
    }
    EXPECT_EQ(httpDate(-5), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(httpDate(253402300800), "Fri, 31 Dec 9999 23:59:59 GMT");
}

TEST(HttpDate, OnlyTheFixedFormIsADate) {
    for (const std::string text : {
             "Sunday, 06-Nov-94 08:49:37 GMT",  // the older form with dashes
             "Sun Nov  6 08:49:37 1994",        // the asctime form
             "Sun, 06 Nov 1994 08:49:37 UTC",
             "Sun, 6 Nov 1994 08:49:37 GMT",
             "sun, 06 nov 1994 08:49:37 GMT",
             "Sun, 31 Apr 1994 08:49:37 GMT",
             "Sun, 29 Feb 1900 08:49:37 GMT",
             "Sun, 06 Nov 1994 24:00:00 GMT",
             "Sun, 06 Nov 1994 08:60:00 GMT",
             "Sun, 06 Nov 1994 08:49:37 GMT ",
             "",
         }) {
        std::int64_t read = -1;
        EXPECT_FALSE(parseHttpDate(text, &read)) << text;
        EXPECT_EQ(read, -1) << text;
    }
}

}  // namespace
}  // namespace tolvex::core
