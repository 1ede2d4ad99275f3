// A request's head: where it ends, its request line and fields read once, and the body length
// it announces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/request_head.h"

namespace tolvex::core {
namespace {

// The framing finds the end, the parse reads up to it: both must name the same byte, or the
// body would start elsewhere for the PHP runner than for the request after it.
TEST(RequestHead, EndsAtItsFirstEmptyLineForTheFramingAndTheParseAlike) {
    struct Case {
        const char* name;
        std::string text;
        bool ended;
        std::string after;  // what follows the head, when it has ended
    };
    const char zeroInHead[] = "GET / HTTP/1.1\r\nX: \0\r\n\r\nrest";
    const std::vector<Case> cases = {
        {"CR LF lines", "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody", true, "body"},
        {"LF lines", "GET / HTTP/1.1\nHost: x\n\nbody", true, "body"},
        {"LF lines, then a CR LF empty line", "GET / HTTP/1.1\nHost: x\n\r\nbody", true, "body"},
        {"CR LF lines, then an LF empty line", "GET / HTTP/1.1\r\nHost: x\r\n\nbody", true, "body"},
        {"the request line alone", "GET / HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", true,
         "GET /b HTTP/1.1\r\n\r\n"},
        {"an empty request line is still the request line", "\r\n\r\nrest", true, "rest"},
        {"an LF alone as the request line", "\n\r\nrest", true, "rest"},
        {"a blank is not an empty line", "GET / HTTP/1.1\r\n \r\n\r\nrest", true, "rest"},
        {"a zero byte is a byte", std::string(zeroInHead, sizeof zeroInHead - 1), true, "rest"},
        {"two CRs are not an empty line", "GET / HTTP/1.1\r\nX: a\r\n\r\r\n", false, ""},
        {"the last line not ended", "GET / HTTP/1.1\r\nHost: x\r\n\r", false, ""},
        {"no line end at all", "GET / HTTP/1.1", false, ""},
        {"nothing", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t end = requestHeadEnd(c.text);
        RequestHead head;
        EXPECT_EQ(parseRequestHead(c.text, &head), c.ended);
        if (c.ended) {
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(c.text.substr(end), c.after);
            EXPECT_EQ(head.bodyStart, end);
        } else {
            EXPECT_EQ(end, std::string::npos);
        }
    }
}

TEST(RequestHead, IsReadBackFromTheReceivedBytes) {
    RequestHead head;
    EXPECT_FALSE(parseRequestHead("GET / HTTP/1.1\r\nHost: x\r\n", &head));
    std::string text =
        "POST /a%20b.php?x=1&y=%26 HTTP/1.1\r\nHost:  h:8080 \r\n folded\r\nno colon\r\n"
        "Bad Name: v\r\nContent-Length: 3\nCookie: a=1\r\n\r\nb=2";
    ASSERT_TRUE(parseRequestHead(text, &head));
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.target, "/a%20b.php?x=1&y=%26");
    EXPECT_EQ(head.version, "HTTP/1.1");
    EXPECT_EQ(head.fields,
              (HeaderFields{{"Host", "h:8080"}, {"Content-Length", "3"}, {"Cookie", "a=1"}}));
    EXPECT_EQ(text.substr(head.bodyStart), "b=2");
}

TEST(RequestHead, BodyLengthIsAPlainNumberOrRefused) {
    struct Case {
        const char* name;
        HeaderFields fields;
        std::int64_t length;
    };
    const std::vector<Case> cases = {
        {"none", {{"Host", "x"}}, -1},
        {"plain", {{"content-length", "42"}}, 42},
        {"zero", {{"Content-Length", "0"}}, 0},
        {"two that agree", {{"Content-Length", "5"}, {"Content-Length", "5"}}, 5},
        {"two that disagree", {{"Content-Length", "5"}, {"Content-Length", "6"}}, -2},
        {"a sign", {{"Content-Length", "+5"}}, -2},
        {"a list", {{"Content-Length", "5, 5"}}, -2},
        {"empty", {{"Content-Length", ""}}, -2},
        {"beyond 2^62", {{"Content-Length", "9999999999999999999"}}, -2},
    };
    for (const Case& c : cases) {
        RequestHead head;
        head.fields = c.fields;
        EXPECT_EQ(requestBodyLength(head), c.length) << c.name;
    }
}

}  // namespace
}  // namespace tolvex::core
