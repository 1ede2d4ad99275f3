// A request's head: where it ends, its request line and fields read once, the body length it
// announces, and what the framing rules make of it.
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

// Every head a proxy could frame otherwise than the server is refused whole; every ordinary one
// is accepted with its body's framing.
TEST(RequestHead, FramingRulesRefuseWhatCouldBeReadTwoWays) {
    struct Case {
        const char* name;
        std::string head;  // the lines after the request line, each ended by CR LF
        std::string version = "HTTP/1.1";
        std::string refusal = "";  // the status line's text, empty when accepted
        BodyKind body = BodyKind::None;
        std::int64_t length = 0;
    };
    const std::string bad = "400 Bad Request";
    const std::vector<Case> cases = {
        {"a plain GET", "Host: x\r\n"},
        {"HTTP/1.0 needs no Host", "", "HTTP/1.0"},
        {"an empty Host", "Host:\r\n"},
        {"a host with a port and an IPv6 literal", "Host: [::1]:8080\r\n"},
        {"a body by its length", "Host: x\r\nContent-Length: 12\r\n", "HTTP/1.1", "",
         BodyKind::Length, 12},
        {"chunks, the coding named in any case", "Host: x\r\nTransfer-Encoding: Chunked\r\n",
         "HTTP/1.1", "", BodyKind::Chunked},
        {"a later minor version", "Host: x\r\n", "HTTP/1.2"},
        {"a folded line", "Host: x\r\nContent-Length: 0\r\n 37\r\n", "HTTP/1.1", bad},
        {"a tab-folded line right after the request line", "\tHost: x\r\n", "HTTP/1.1", bad},
        {"a blank before the colon", "Host: x\r\nContent-Length : 37\r\n", "HTTP/1.1", bad},
        {"a tab before the colon", "Host\t: x\r\n", "HTTP/1.1", bad},
        {"a line without a colon", "Host: x\r\nno colon\r\n", "HTTP/1.1", bad},
        {"a name that is not a token", "Host: x\r\nBad Name: v\r\n", "HTTP/1.1", bad},
        {"a lone CR inside a value", "Host: x\r\nX: a\rContent-Length: 5\r\n", "HTTP/1.1", bad},
        {"a NUL in a value", std::string("Host: x\r\nX: a\0b\r\n", 17), "HTTP/1.1", bad},
        {"two lengths that disagree", "Host: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n",
         "HTTP/1.1", bad},
        {"two lengths that agree", "Host: x\r\nContent-Length: 5\r\nContent-Length: 5\r\n",
         "HTTP/1.1", bad},
        {"a length list", "Host: x\r\nContent-Length: 5, 5\r\n", "HTTP/1.1", bad},
        {"a signed length", "Host: x\r\nContent-Length: +5\r\n", "HTTP/1.1", bad},
        {"a length and chunks", "Host: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n",
         "HTTP/1.1", bad},
        {"chunks on HTTP/1.0", "Transfer-Encoding: chunked\r\n", "HTTP/1.0", bad},
        {"a coding after chunked", "Host: x\r\nTransfer-Encoding: chunked, gzip\r\n", "HTTP/1.1",
         bad},
        {"chunked twice over two fields",
         "Host: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1",
         bad},
        {"an empty Transfer-Encoding", "Host: x\r\nTransfer-Encoding:\r\n", "HTTP/1.1", bad},
        {"a coding the server does not decode before chunked",
         "Host: x\r\nTransfer-Encoding: gzip, chunked\r\n", "HTTP/1.1", "501 Not Implemented"},
        {"no Host on HTTP/1.1", "Accept: */*\r\n", "HTTP/1.1", bad},
        {"two Hosts", "Host: x\r\nhost: y\r\n", "HTTP/1.1", bad},
        {"two Hosts on HTTP/1.0", "Host: x\r\nHost: x\r\n", "HTTP/1.0", bad},
        {"a Host with user information", "Host: user@x\r\n", "HTTP/1.1", bad},
        {"a Host with a blank", "Host: x y\r\n", "HTTP/1.1", bad},
        {"a port that is not digits", "Host: x:http\r\n", "HTTP/1.1", bad},
        {"another major version", "Host: x\r\n", "HTTP/9.9", "505 HTTP Version Not Supported"},
        {"version 0.9", "", "HTTP/0.9", "505 HTTP Version Not Supported"},
        {"a version of one digit", "Host: x\r\n", "HTTP/1", bad},
        {"a version of two digit minor", "Host: x\r\n", "HTTP/1.10", bad},
        {"the name in lower case", "Host: x\r\n", "http/1.1", bad},
        {"no version", "Host: x\r\n", "", bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "GET /a.txt " + c.version + "\r\n" + c.head + "\r\nbody";
        RequestHead head;
        ASSERT_TRUE(parseRequestHead(text, &head));
        const RequestFraming framing = requestFraming(head);
        EXPECT_EQ(framing.refusal, c.refusal);
        EXPECT_EQ(framing.reason.empty(), c.refusal.empty());
        if (c.refusal.empty()) {
            EXPECT_EQ(framing.body, c.body);
            EXPECT_EQ(framing.length, c.length);
        }
    }
}

// The absolute form names a path of this server, whatever its host; a bad authority is refused.
TEST(RequestHead, AbsoluteTargetsNameThePathAfterTheirAuthority) {
    const std::vector<std::pair<std::string, std::string>> targets = {
        {"/a.txt?x=1", "/a.txt?x=1"},
        {"http://127.0.0.1:8080/a.txt", "/a.txt"},
        {"HTTPS://example.org/docs/?q", "/docs/?q"},
        {"http://example.org", "/"},
        {"http://example.org?q=1", "/?q=1"},
        {"http://[::1]:80/b", "/b"},
        {"ftp://example.org/a", "ftp://example.org/a"},
        {"a.txt", "a.txt"},
        {"", ""},
    };
    for (const auto& [target, origin] : targets) {
        EXPECT_EQ(originFormTarget(target), origin) << target;
    }
    for (const std::string target :
         {"http:///a.txt", "http://user@host/a.txt", "http://ho st/a", "http://h:x/a"}) {
        RequestHead head;
        ASSERT_TRUE(parseRequestHead("GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n", &head));
        EXPECT_EQ(requestFraming(head).refusal, "400 Bad Request") << target;
    }
}

}  // namespace
}  // namespace tolvex::core
