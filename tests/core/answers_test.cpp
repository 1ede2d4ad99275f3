// What the server answers, byte for byte, to requests over a real loopback connection.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "core/http_date.h"
#include "support/serving_fixture.h"

namespace tolvex::testing {
namespace {

const std::string kServer = "Server: tolvex HTTP Server 2.6\r\n";
const std::string kFooter = "<address> tolvex HTTP Server 2.6</address></body></html>\r\n";

// A stored file's answer: status line, Server, the optional Content-Type line, Accept-Ranges,
// the optional Content-Range line, Content-Length, Connection: close, the empty line and the body,
// with nothing after it.
std::string fileAnswer(const std::string& status, const std::string& type, const std::string& range,
                       const std::string& body, bool withBody = true) {
    std::string answer = "HTTP/1.1 " + status + "\r\n" + kServer;
    if (!type.empty()) {
        answer += "Content-Type: " + type + "\r\n";
    }
    answer += "Accept-Ranges: bytes\r\n";
    if (!range.empty()) {
        answer += "Content-Range: bytes " + range + "\r\n";
    }
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (withBody) {
        answer += body;
    }
    return answer;
}

std::string pageAnswer(const std::string& status, const std::string& html, bool withBody = true) {
    return "HTTP/1.1 " + status + "\r\n" + kServer +
           "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + (withBody ? html : "");
}

std::string notFoundPage(const std::string& quoted) {
    return pageAnswer("404 Not Found",
                      "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
                      "<p>The requested URL " +
                          quoted + " was not found on this server.</p> <hr>" + kFooter);
}

std::string forbiddenPage(const std::string& quoted) {
    return pageAnswer("403 Forbidden",
                      "<html><head><title>403 Forbidden</title></head><body><h1>Forbidden</h1>"
                      "<p>The requested URL " +
                          quoted + " is Forbidden.</p> <hr>" + kFooter);
}

std::string thousandBytes() {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text.push_back(static_cast<char>('a' + i % 26));
    }
    return text;
}

// The header lines that change with the clock and the file's version, taken out of a head so
// that the other cases can state the rest byte for byte; ConditionalAnswers states them.
std::string withoutDatedLines(std::string answer) {
    std::size_t headEnd = answer.find("\r\n\r\n");
    for (const std::string name : {"\r\nDate: ", "\r\nLast-Modified: ", "\r\nETag: "}) {
        std::size_t at = answer.find(name);
        if (at != std::string::npos && at < headEnd) {
            std::size_t end = answer.find("\r\n", at + 2);
            answer.erase(at, end - at);
            headEnd = answer.find("\r\n\r\n");
        }
    }
    return answer;
}

// The Connection line an answer to request must carry: the connection stays open for an
// HTTP/1.1 request that does not ask to close it.
std::string expectedConnectionLine(std::string_view request) {
    std::string_view line = request.substr(0, request.find('\n'));
    bool kept =
        line.ends_with(" HTTP/1.1\r") && request.find("Connection: close") == std::string::npos;
    return kept ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
}

class AnswersTest : public ServingTest {
protected:
    // The answer with its dated lines taken out, and its Connection line, once checked, written
    // as "close", so that the cases state the rest of it byte for byte whatever the version.
    std::string exchange(std::string_view request) {
        std::string answer = withoutDatedLines(ServingTest::exchange(request));
        std::string kept = expectedConnectionLine(request);
        std::size_t at = answer.find("\r\nConnection: ");
        if (at != std::string::npos) {
            EXPECT_EQ(answer.find(kept), at) << request;
            answer.replace(at, kept.size(), "\r\nConnection: close\r\n\r\n");
        }
        return answer;
    }
};

struct ExchangeCase {
    const char* name;
    std::string request;
    std::string answer;
};

TEST_F(AnswersTest, ContentTypesOfTodaysFilesAndOfUpperCaseExtensions) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"module.mjs", "text/javascript"},
        {"image.svg", "image/svg+xml"},
        {"code.wasm", "application/wasm"},
        {"photo.png", "image/png"},
        {"photo.JPG", "image/jpeg"},
        {"data.json", "application/json"},
        {"font.woff2", "font/woff2"},
        {"film.mp4", "video/mp4"},
        {"film.webm", "video/webm"},
        {"song.opus", "audio/ogg"},
        {"table.csv", "text/csv"},
        {"notes.md", "text/markdown"},
        {"app.webmanifest", "application/manifest+json"},
        {"Script.JS", "application/x-javascript"},
        {"captions.vtt", "text/vtt"},
        {"captions.srt", "application/x-subrip"},
        {"photo.HEIC", "image/heic"},
        {"app.js.map", "application/json"},
        {"app.apk", "application/vnd.android.package-archive"},
        {"live.m3u8", "application/vnd.apple.mpegurl"},
        {"model.glb", "model/gltf-binary"},
    };
    for (const auto& [name, type] : cases) {
        SCOPED_TRACE(name);
        writeFile(name, "x");
        std::string answer = exchange("GET /" + name + " HTTP/1.0\r\n\r\n");
        EXPECT_NE(answer.find("\r\nContent-Type: " + type + "\r\n"), std::string::npos) << answer;
    }
}

TEST_F(AnswersTest, TextFilesInUtf8SayTheirCharset) {
    const std::string accented = "\xC3\xA9t\xC3\xA9";  // "été" in UTF-8
    const std::string latin = "\xE9t\xE9";             // the same in Windows-1252
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"utf8.txt", accented, "text/plain; charset=utf-8"},
        {"utf8.css", accented, "text/css; charset=utf-8"},
        {"utf8.js", accented, "application/x-javascript; charset=utf-8"},
        {"utf8.json", accented, "application/json; charset=utf-8"},
        {"utf8.csv", accented, "text/csv; charset=utf-8"},
        {"utf8.md", accented, "text/markdown; charset=utf-8"},
        {"utf8.xml", accented, "text/xml; charset=utf-8"},
        {"utf8.svg", accented, "image/svg+xml; charset=utf-8"},
        {"UPPER.TXT", accented, "text/plain; charset=utf-8"},
        {"ascii.txt", "plain", "text/plain"},
        {"latin.txt", latin, "text/plain"},
        {"cut.txt", "\xC3", "text/plain"},
        {"page.html", accented, "text/html"},
        {"page.htm", accented, "text/html"},
        {"module.mjs", accented, "text/javascript"},
        {"photo.png", accented, "image/png"},
    };
    for (const auto& [name, content, type] : cases) {
        writeFile(name, content);
        EXPECT_EQ(exchange("GET /" + name + " HTTP/1.0\r\n\r\n"),
                  fileAnswer("200 OK", type, "", content))
            << name;
    }
    EXPECT_EQ(exchange("HEAD /utf8.txt HTTP/1.0\r\n\r\n"),
              fileAnswer("200 OK", "text/plain; charset=utf-8", "", accented, false));
    EXPECT_EQ(exchange("GET /utf8.txt HTTP/1.0\r\nRange: bytes=0-0\r\n\r\n"),
              fileAnswer("206 Partial content", "text/plain; charset=utf-8", "0-0/5", "\xC3"));
}

TEST_F(AnswersTest, FilesGoOutWithTheirHeadersAndRanges) {
    const std::string text = thousandBytes();
    writeFile("a.txt", text);
    writeFile("empty.txt", "");
    writeFile("README", "no extension");
    writeFile("page.HTM", "<p>upper</p>");
    writeFile("data.tar.gz", "gz");
    writeFile("archive.tgz", "tgz");
    writeFile("old.files/readme", "dot in folder");
    writeFile("run.bat", "echo hi");
    writeFile("a b.txt", "blank");
    writeFile("plus+sign.txt", "plus");
    // A start at or past the end gets the whole file (a server may ignore a range), but an end
    // before the start names no byte at all.
    const std::string unsatisfiable = "HTTP/1.1 416 Range Not Satisfiable\r\n" + kServer +
                                      "Content-Range: bytes */1000\r\nContent-Length: "
                                      "0\r\nConnection: close\r\n\r\n";

    const std::vector<ExchangeCase> cases = {
        {"whole file", "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n",
         fileAnswer("200 OK", "text/plain", "", text)},
        {"range start", "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=900-\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "900-999/1000", text.substr(900))},
        {"range with an end", "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=900-949\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "900-949/1000", text.substr(900, 50))},
        {"first two bytes", "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "0-1/1000", text.substr(0, 2))},
        {"one byte", "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=5-5\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "5-5/1000", text.substr(5, 1))},
        {"end cut to the last byte",
         "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=990-5000\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "990-999/1000", text.substr(990))},
        {"huge end",
         "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=10-99999999999999999999999\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "10-999/1000", text.substr(10))},
        {"end before the start", "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=900-100\r\n\r\n",
         unsatisfiable},
        {"end before the start, as a HEAD",
         "HEAD /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=3-1\r\n\r\n", unsatisfiable},
        {"end before the start of an empty file",
         "GET /empty.txt HTTP/1.0\r\nRange: bytes=3-1\r\n\r\n",
         "HTTP/1.1 416 Range Not Satisfiable\r\n" + kServer +
             "Content-Range: bytes */0\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"first range of a list", "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1,5-6\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "0-1/1000", text.substr(0, 2))},
        {"range from 0", "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=0-\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "0-999/1000", text)},
        {"range at the size", "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=1000-\r\n\r\n",
         fileAnswer("200 OK", "text/plain", "", text)},
        {"huge range",
         "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=99999999999999999999999999-\r\n\r\n",
         fileAnswer("200 OK", "text/plain", "", text)},
        {"suffix range", "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=-100\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "900-999/1000", text.substr(900))},
        {"suffix over the size", "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=-5000\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "0-999/1000", text)},
        {"huge suffix",
         "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=-99999999999999999999999\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "0-999/1000", text)},
        {"range without digits", "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=abc\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "0-999/1000", text)},
        {"lower-case range header", "GET /a.txt HTTP/1.1\r\nHost: x\r\nrange: bytes=100-\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "100-999/1000", text.substr(100))},
        {"upper-case range header and unit",
         "GET /a.txt HTTP/1.1\r\nHost: x\r\nRANGE:BYTES=100-101\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "100-101/1000", text.substr(100, 2))},
        {"range inside another field's value",
         "GET /a.txt HTTP/1.1\r\nHost: x\r\nCookie: a=1; Range: bytes=100-\r\n\r\n",
         fileAnswer("200 OK", "text/plain", "", text)},
        {"range after the header block",
         "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\nRange: bytes=100-\r\n",
         fileAnswer("200 OK", "text/plain", "", text)},
        {"range of another unit", "GET /a.txt HTTP/1.1\r\nHost: x\r\nRange: lines=100-\r\n\r\n",
         fileAnswer("200 OK", "text/plain", "", text)},
        {"empty file", "GET /empty.txt HTTP/1.0\r\n\r\n",
         fileAnswer("200 OK", "text/plain", "", "")},
        {"suffix on an empty file", "GET /empty.txt HTTP/1.0\r\nRange: bytes=-5\r\n\r\n",
         fileAnswer("200 OK", "text/plain", "", "")},
        {"no extension", "GET /README HTTP/1.1\r\nHost: x\r\n\r\n",
         fileAnswer("200 OK", "", "", "no extension")},
        {"upper-case extension", "GET /page.HTM HTTP/1.1\r\nHost: x\r\n\r\n",
         fileAnswer("200 OK", "text/html", "", "<p>upper</p>")},
        {"last dot counts", "GET /data.tar.gz HTTP/1.1\r\nHost: x\r\n\r\n",
         fileAnswer("200 OK", "application/x-gzip", "", "gz")},
        {"tgz is tar", "GET /archive.tgz HTTP/1.1\r\nHost: x\r\n\r\n",
         fileAnswer("200 OK", "application/x-tar", "", "tgz")},
        {"dot in a folder name", "GET /old.files/readme HTTP/1.1\r\nHost: x\r\n\r\n",
         fileAnswer("200 OK", "", "", "dot in folder")},
        {"batch while scripts are off", "GET /run.bat?x=1 HTTP/1.1\r\nHost: x\r\n\r\n",
         fileAnswer("200 OK", "text/html", "", "echo hi")},
        {"escaped blank", "GET /a%20b.txt HTTP/1.0\r\n\r\n",
         fileAnswer("200 OK", "text/plain", "", "blank")},
        {"query split off", "GET /a%20b.txt?x=1&y=2 HTTP/1.0\r\n\r\n",
         fileAnswer("200 OK", "text/plain", "", "blank")},
        {"plus stays plus", "GET /plus+sign.txt HTTP/1.0\r\n\r\n",
         fileAnswer("200 OK", "text/plain", "", "plus")},
        {"escaped plus", "GET /plus%2Bsign.txt HTTP/1.0\r\n\r\n",
         fileAnswer("200 OK", "text/plain", "", "plus")},
        {"head", "HEAD /a.txt HTTP/1.1\r\nHost: x\r\n\r\n",
         fileAnswer("200 OK", "text/plain", "", text, false)},
        {"head of a range", "HEAD /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=-100\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "900-999/1000", text.substr(900), false)},
        {"head of a range with an end",
         "HEAD /a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=1-2\r\n\r\n",
         fileAnswer("206 Partial content", "text/plain", "1-2/1000", text.substr(1, 2), false)},
        {"line ends without CR", "GET /README HTTP/1.0\n\n",
         fileAnswer("200 OK", "", "", "no extension")},
    };
    for (const ExchangeCase& each : cases) {
        EXPECT_EQ(exchange(each.request), each.answer) << each.name;
    }
}

// The answer to a body over the cap.
std::string tooLargePage() {
    const std::string html =
        "<html><head><title>413 Content Too Large</title></head><body><h1>Content Too "
        "Large</h1><p>The request body is larger than this server accepts.</p> <hr>" +
        kFooter;
    return "HTTP/1.1 413 Content Too Large\r\n" + kServer +
           "Content-Type: text/html\r\nContent-Length: " + std::to_string(html.size()) +
           "\r\nConnection: close\r\n\r\n" + html;
}

// An answer as it goes out on a connection that stays open.
std::string keptOpen(std::string answer) {
    std::size_t at = answer.find("\r\nConnection: close\r\n\r\n");
    return answer.replace(at, 23, "\r\nConnection: keep-alive\r\n\r\n");
}

// Request sequences on one connection: each answer byte for byte, in order, nothing between or
// after them, and the connection closed or kept as the last request asks.
TEST_F(ServingTest, RequestsFollowingEachOtherOnOneConnection) {
    writeFile("a.txt", "hello");
    writeFile("b.txt", "second");
    makeFolder("docs");
    const std::string a = fileAnswer("200 OK", "text/plain", "", "hello");
    const std::string b = fileAnswer("200 OK", "text/plain", "", "second");
    const std::string notFound = notFoundPage("/nothing");
    const std::string badRequest =
        "HTTP/1.1 400 Bad Request\r\n" + kServer + "Content-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string notImplemented = "HTTP/1.1 501 Not Implemented\r\n" + kServer +
                                       "Content-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string tooLarge = tooLargePage();
    struct Step {
        std::string sent;
        std::vector<std::string> answers;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool closedAtTheEnd;
    };
    const std::string getA = "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string getB = "GET /b.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::vector<Case> cases = {
        {"kept until a request asks to close",
         {{getA, {keptOpen(a)}},
          {getB, {keptOpen(b)}},
          {"GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", {a}}},
         true},
        {"HTTP/1.0 closes", {{"GET /a.txt HTTP/1.0\r\n\r\n", {a}}}, true},
        {"HTTP/1.0 that asks to keep it",
         {{"GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", {keptOpen(a)}},
          {"GET /nothing HTTP/1.0\r\n\r\n", {notFound}}},
         true},
        {"pipelined requests answered in order",
         {{getA + getB + getA, {keptOpen(a), keptOpen(b), keptOpen(a)}}},
         false},
        {"pages, redirects and refusals keep it open",
         {{"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", {keptOpen(notFound)}},
          {"GET /docs HTTP/1.1\r\nHost: x\r\n\r\n",
           {"HTTP/1.1 301 Moved Permanently\r\n" + kServer +
            "Location: /docs/\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"}},
          {"HEAD /a.txt HTTP/1.1\r\nHost: x\r\n\r\n",
           {keptOpen(fileAnswer("200 OK", "text/plain", "", "hello", false))}},
          {"PUT /a.txt HTTP/1.1\r\nHost: x\r\n\r\n",
           {"HTTP/1.1 405 Method Not Allowed\r\n" + kServer +
            "Allow: GET, HEAD, POST, OPTIONS\r\nContent-Length: 0\r\nConnection: "
            "keep-alive\r\n\r\n"}},
          {"OPTIONS /a.txt HTTP/1.1\r\nHost: x\r\n\r\n",
           {"HTTP/1.1 204 No Content\r\n" + kServer +
            "Allow: GET, HEAD, POST, OPTIONS\r\nConnection: keep-alive\r\n\r\n"}},
          {"G(T /a.txt HTTP/1.1\r\nHost: x\r\n\r\n",
           {"HTTP/1.1 501 Not Implemented\r\n" + kServer +
            "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n"}},
          {getB, {keptOpen(b)}}},
         false},
        {"a head of LF-ended lines and a CR LF empty line ends there",
         {{"GET /a.txt HTTP/1.1\nHost: x\n\r\n" + getB, {keptOpen(a), keptOpen(b)}}},
         false},
        {"a body that came is passed over",
         {{"POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" + getB,
           {keptOpen(a), keptOpen(b)}}},
         false},
        {"a body announced past the cap is answered at once, unread, and closes",
         {{"POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 268435457\r\n\r\n", {tooLarge}}},
         true},
        {"a chunked body is read to its end and passed over",
         {{"POST /a.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n"
           "0\r\nTrailer: t\r\n\r\n" +
               getB,
           {keptOpen(a), keptOpen(b)}}},
         false},
        {"both framings are refused and close",
         {{"POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: "
           "chunked\r\n\r\n"
           "0\r\n\r\n",
           {badRequest}}},
         true},
        {"a coding other than chunked is not implemented and closes",
         {{"POST /a.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
           {notImplemented}}},
         true},
        {"malformed chunks are refused and close",
         {{"POST /a.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
           "chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
           {badRequest}}},
         true},
        {"close among other options, in any case",
         {{"GET /a.txt HTTP/1.1\r\nHost: x\r\nconnection: Upgrade, CLOSE\r\n\r\n", {a}}},
         true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Client client(m_port);
        for (const Step& step : each.steps) {
            client.send(step.sent);
            for (const std::string& expected : step.answers) {
                bool head = step.sent.starts_with("HEAD ");
                EXPECT_EQ(withoutDatedLines(client.readAnswer(head)), expected);
            }
        }
        if (each.closedAtTheEnd) {
            EXPECT_TRUE(client.closedByServer(std::chrono::seconds(5)));
        } else {
            // Kept: the next request on it is answered, with nothing before its answer.
            client.send(getB);
            EXPECT_EQ(withoutDatedLines(client.readAnswer()), keptOpen(b));
        }
    }
}

// A client that holds its body back until it is asked for gets "100 Continue" from the poller,
// and the answer once its body has come; one whose body is over the cap is not asked for it but
// gets the 413 at once.
TEST_F(ServingTest, ABodyHeldBackIsAskedForUnlessItIsTooLarge) {
    writeFile("a.txt", "hello");
    Client client(m_port);
    client.send(
        "POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(client.readSome(25), "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(client.readSome(1, std::chrono::milliseconds(200)), "")
        << "answered without its body";
    client.send("hello");
    EXPECT_EQ(withoutDatedLines(client.readAnswer()),
              keptOpen(fileAnswer("200 OK", "text/plain", "", "hello")));

    Client tooLarge(m_port);
    tooLarge.send(
        "POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 268435457\r\nExpect: "
        "100-continue\r\n\r\n");
    EXPECT_EQ(tooLarge.readToEnd(), tooLargePage());
}

// A PHP page reads exactly its body: the request after it on the connection is answered.
TEST_F(ServingTest, RequestAfterAPostToAPageOnTheSameConnection) {
#ifdef _WIN32
    GTEST_SKIP() << "the system's php-cgi is a Linux program; pages under Windows are tested with "
                    "the php-cgi.exe stand-in in tests/windows";
#endif
    ASSERT_TRUE(linkSystemPhpCgi());
    stopServer();
    startServer();  // finds the interpreter
    writeFile("form.php", "<?php echo 'n=' . $_POST['n']; ?>");
    writeFile("a.txt", "hello");
    Client client(m_port);
    client.send(
        "POST /form.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 3\r\n\r\nn=5GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string page = client.readAnswer();
    EXPECT_TRUE(page.ends_with("\r\nConnection: keep-alive\r\n\r\nn=5")) << page;
    EXPECT_EQ(withoutDatedLines(client.readAnswer()),
              keptOpen(fileAnswer("200 OK", "text/plain", "", "hello")));
}

// A file with a known modification time: its validators are then known texts.
TEST_F(ServingTest, ConditionalAnswers) {
    const std::string text = thousandBytes();
    writeFile("a.txt", text);
    const std::string path = m_root + "/a.txt";
#ifdef _WIN32
    GTEST_SKIP() << "file times here go in 100 ns steps: the validators of a time known to the "
                    "nanosecond are checked on Linux";
#else
    const timespec times[2] = {{784111777, 5}, {784111777, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
#endif
    char tagText[64];
    std::snprintf(tagText, sizeof tagText, "\"3e8-%llx\"", 784111777000000005ULL);
    const std::string tag = tagText;
    const std::string lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
    const std::string validators =
        "Last-Modified: " + lastModified + "\r\nETag: " + tag + "\r\nAccept-Ranges: bytes\r\n";
    const std::string notModified =
        "HTTP/1.1 304 Not Modified\r\n" + kServer + validators + "Connection: keep-alive\r\n\r\n";
    auto file = [&](const std::string& status, const std::string& range, const std::string& body) {
        return "HTTP/1.1 " + status + "\r\n" + kServer + "Content-Type: text/plain\r\n" +
               validators + (range.empty() ? "" : "Content-Range: bytes " + range + "\r\n") +
               "Content-Length: " + std::to_string(body.size()) +
               "\r\nConnection: keep-alive\r\n\r\n" + body;
    };
    const std::string whole = file("200 OK", "", text);
    const std::string get = "GET /a.txt HTTP/1.1\r\nHost: x\r\n";

    const std::vector<ExchangeCase> cases = {
        {"no condition", get + "\r\n", whole},
        {"its tag", get + "If-None-Match: " + tag + "\r\n\r\n", notModified},
        {"its tag, weak", get + "If-None-Match: W/" + tag + "\r\n\r\n", notModified},
        {"its tag in a list", get + "If-None-Match: \"x\", " + tag + "\r\n\r\n", notModified},
        {"any tag", get + "If-None-Match: *\r\n\r\n", notModified},
        {"field name in lower case", get + "if-none-match: " + tag + "\r\n\r\n", notModified},
        {"another tag", get + "If-None-Match: \"3e8-1\"\r\n\r\n", whole},
        {"head with its tag",
         "HEAD /a.txt HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + tag + "\r\n\r\n", notModified},
        {"its date", get + "If-Modified-Since: " + lastModified + "\r\n\r\n", notModified},
        {"a later date", get + "If-Modified-Since: Mon, 07 Nov 1994 00:00:00 GMT\r\n\r\n",
         notModified},
        {"an earlier date", get + "If-Modified-Since: Sun, 06 Nov 1994 08:49:36 GMT\r\n\r\n",
         whole},
        {"a date in the future", get + "If-Modified-Since: Fri, 31 Dec 9999 00:00:00 GMT\r\n\r\n",
         whole},
        {"no date", get + "If-Modified-Since: yesterday\r\n\r\n", whole},
        {"the tag decides over the date",
         get + "If-None-Match: \"x\"\r\nIf-Modified-Since: " + lastModified + "\r\n\r\n", whole},
        {"a range under its tag", get + "Range: bytes=0-1\r\nIf-Range: " + tag + "\r\n\r\n",
         file("206 Partial content", "0-1/1000", text.substr(0, 2))},
        {"a range under its date",
         get + "Range: bytes=0-1\r\nIf-Range: " + lastModified + "\r\n\r\n",
         file("206 Partial content", "0-1/1000", text.substr(0, 2))},
        {"a range under a stale tag", get + "Range: bytes=0-1\r\nIf-Range: \"3e8-1\"\r\n\r\n",
         whole},
        {"a range under a weak tag", get + "Range: bytes=0-1\r\nIf-Range: W/" + tag + "\r\n\r\n",
         whole},
        {"a range under an earlier date",
         get + "Range: bytes=0-1\r\nIf-Range: Sat, 05 Nov 1994 08:49:37 GMT\r\n\r\n", whole},
    };
    for (const ExchangeCase& each : cases) {
        std::string answer = exchange(each.request);
        // The Date line follows Server: the current time, in the fixed form.
        std::size_t at = answer.find("\r\nDate: ");
        ASSERT_NE(at, std::string::npos) << each.name << "\n" << answer;
        std::size_t end = answer.find("\r\n", at + 2);
        std::int64_t date = 0;
        EXPECT_TRUE(core::parseHttpDate(answer.substr(at + 8, end - at - 8), &date)) << each.name;
        std::int64_t now = std::time(nullptr);
        EXPECT_LE(std::abs(now - date), 60) << each.name;
        answer.erase(at, end - at);
        EXPECT_EQ(answer, each.answer) << each.name;
    }
}

TEST_F(AnswersTest, GeneratedAnswersCarryTheirStatusLines) {
    makeFolder("docs");
    makeFolder("my dir");
    const std::vector<ExchangeCase> cases = {
        {"missing file", "GET /nothing.txt HTTP/1.1\r\nHost: x\r\n\r\n",
         notFoundPage("/nothing.txt")},
        {"escaped name quoted decoded", "GET /no%20thing.txt?q=1 HTTP/1.1\r\nHost: x\r\n\r\n",
         notFoundPage("/no thing.txt")},
        {"markup in the path", "GET /<script>alert(1)</script> HTTP/1.1\r\nHost: x\r\n\r\n",
         notFoundPage("/&lt;script&gt;alert(1)&lt;/script&gt;")},
        {"head of a missing file", "HEAD /nothing.txt HTTP/1.1\r\nHost: x\r\n\r\n",
         pageAnswer("404 Not Found",
                    "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
                    "<p>The requested URL /nothing.txt was not found on this server.</p> <hr>" +
                        kFooter,
                    false)},
        {"folder without its slash", "GET /docs HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\n" + kServer +
             "Location: /docs/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"folder with a blank, with a query", "GET /my%20dir?a=b HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\n" + kServer +
             "Location: /my%20dir/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        // "//docs/" would name the host "docs" to a browser.
        {"folder after two slashes", "GET //docs HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\n" + kServer +
             "Location: /docs/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"folder after escaped slashes", "GET /%2F%2Fdocs HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\n" + kServer +
             "Location: /docs/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"other method on a listing", "PUT /docs/ HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\n" + kServer +
             "Allow: GET, HEAD, POST, OPTIONS\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"options of the server", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 204 No Content\r\n" + kServer +
             "Allow: GET, HEAD, POST, OPTIONS\r\nConnection: close\r\n\r\n"},
        {"a method that is no token", "G{T /docs/ HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 501 Not Implemented\r\n" + kServer +
             "Content-Length: 0\r\nConnection: close\r\n\r\n"},
    };
    for (const ExchangeCase& each : cases) {
        EXPECT_EQ(exchange(each.request), each.answer) << each.name;
    }
    EXPECT_TRUE(m_log.contains("127.0.0.1 : Method not implemented : G{T"));
    EXPECT_FALSE(m_log.contains("127.0.0.1 : Method not implemented : PUT"));
    EXPECT_FALSE(m_log.contains("127.0.0.1 : Method not implemented : OPTIONS"));
    EXPECT_TRUE(m_log.contains("127.0.0.1 : " + m_root + "/docs"));
}

TEST_F(AnswersTest, FolderGetsItsFirstIndexPage) {
    writeFile("both/index.htm", "htm");
    writeFile("both/index.html", "html");
    writeFile("both/index.php", "<?php echo 'php'; ?>");
    writeFile("html/index.html", "html only");
    writeFile("html/index.php", "<?php echo 'php'; ?>");
    writeFile("index.htm", "root index");

    EXPECT_EQ(exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
              fileAnswer("200 OK", "text/html", "", "root index"));
    EXPECT_EQ(exchange("GET /both/ HTTP/1.1\r\nHost: x\r\n\r\n"),
              fileAnswer("200 OK", "text/html", "", "htm"));
    EXPECT_EQ(exchange("GET /html/ HTTP/1.1\r\nHost: x\r\n\r\n"),
              fileAnswer("200 OK", "text/html", "", "html only"));
    EXPECT_TRUE(m_log.contains("127.0.0.1 : " + m_root + "/"));
}

// A name that holds what a link must escape, in what each system's names can hold: on POSIX
// markup, quotes, "?" and a byte that is no UTF-8; on Windows, whose names are UTF-16 and hold
// none of <>"?, UTF-8 letters from two scripts.
struct OddName {
    const char* name;  // as the server names it
    const char* link;  // its listing's href
    const char* text;  // its listing's text
};
#ifdef _WIN32
constexpr OddName kOddName = {"&x y#%\xC3\xA9\xE6\x97\xA5.txt", "%26x%20y%23%25%C3%A9%E6%97%A5.txt",
                              "&amp;x y#%\xC3\xA9\xE6\x97\xA5.txt"};
#else
constexpr OddName kOddName = {"<b>&\"x y#?%\xE9.txt", "%3Cb%3E%26%22x%20y%23%3F%25%E9.txt",
                              "&lt;b&gt;&amp;&quot;x y#?%\xE9.txt"};
#endif

TEST_F(AnswersTest, FolderWithoutIndexIsListedOrForbidden) {
    writeFile("list/b.txt", "b");
    writeFile("list/A.txt", "a");
    writeFile(std::string("list/") + kOddName.name, "odd");
    makeFolder("list/sub folder");

    const std::string listing =
        pageAnswer("200 OK", std::string("<html><head></head><body><b>LIST OF FILES:</b><br>"
                                         "<br><a href=\"./\">.</a>"
                                         "<br><a href=\"../\">..</a>"
                                         "<br><a href=\"") +
                                 kOddName.link + "\">" + kOddName.text +
                                 "</a>"
                                 "<br><a href=\"A.txt\">A.txt</a>"
                                 "<br><a href=\"b.txt\">b.txt</a>"
                                 "<br><a href=\"sub%20folder/\">sub folder</a>"
                                 "</body></html>");
    EXPECT_EQ(exchange("GET /list/ HTTP/1.1\r\nHost: x\r\n\r\n"), listing);
    // Each link leads to its own entry, odd characters and all.
    EXPECT_EQ(
        exchange(std::string("GET /list/") + kOddName.link + "?q=1 HTTP/1.1\r\nHost: x\r\n\r\n"),
        fileAnswer("200 OK", "text/plain", "", "odd"));

    stopServer();
    core::serverSettings().listingForbidden = 1;
    startServer();
    EXPECT_EQ(exchange("GET /list/ HTTP/1.1\r\nHost: x\r\n\r\n"), forbiddenPage("/list/"));
    EXPECT_EQ(exchange("GET /list/sub%20folder/ HTTP/1.1\r\nHost: x\r\n\r\n"),
              forbiddenPage("/list/sub folder/"));
}

TEST_F(AnswersTest, WildcardsInARequestArePlainCharactersOfItsName) {
#ifdef _WIN32
    GTEST_SKIP() << "names holding \"*\" and \"?\" cannot exist on Windows";
#endif
    writeFile("secret/db.sqlite", "db");
    writeFile("secret/keys.txt", "keys");
    writeFile("a*b.txt", "star");
    writeFile("why?.txt", "question");
    stopServer();
    core::serverSettings().listingForbidden = 1;
    startServer();
    // With listing forbidden, no pattern may tell a name that exists from one that does not.
    for (const std::string path :
         {"/secret/db*", "/secret/qq*", "/secret/*", "/secret/*.txt", "/secret/????.txt",
          "/secret/k?ys.txt", "/*.txt", "/a?b.txt", "/secret*"}) {
        std::string escaped;
        for (char c : path) {
            escaped += c == '*' ? "%2A" : c == '?' ? "%3F" : std::string(1, c);
        }
        EXPECT_EQ(exchange("GET " + escaped + " HTTP/1.1\r\nHost: x\r\n\r\n"), notFoundPage(path))
            << path;
    }
    EXPECT_EQ(exchange("GET /secret/*.txt HTTP/1.1\r\nHost: x\r\n\r\n"),
              notFoundPage("/secret/*.txt"));
    EXPECT_EQ(exchange("GET /secret/ HTTP/1.1\r\nHost: x\r\n\r\n"), forbiddenPage("/secret/"));
    // A name that really holds them is served by that name.
    EXPECT_EQ(exchange("GET /a%2Ab.txt HTTP/1.1\r\nHost: x\r\n\r\n"),
              fileAnswer("200 OK", "text/plain", "", "star"));
    EXPECT_EQ(exchange("GET /a*b.txt HTTP/1.1\r\nHost: x\r\n\r\n"),
              fileAnswer("200 OK", "text/plain", "", "star"));
    EXPECT_EQ(exchange("GET /why%3F.txt HTTP/1.1\r\nHost: x\r\n\r\n"),
              fileAnswer("200 OK", "text/plain", "", "question"));
}

TEST_F(AnswersTest, PathsLeavingTheFolderAreRefused) {
    writeFile("docs/inside.txt", "inside");
    std::ofstream(m_workDir / "secret.txt") << "secret";
    const std::vector<std::string> attempts = {
        "/../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E%2fsecret.txt",
        "/docs/..%2f..%2fsecret.txt",
        "/docs%2f..%2f..%2fsecret.txt",
        "/..%5csecret.txt",
        "/docs\\..\\..\\secret.txt",
        "/docs/../../secret.txt",
        "/docs/../",
        "/..",
    };
    for (const std::string& path : attempts) {
        std::string answer = exchange("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << path << "\n" << answer;
        EXPECT_EQ(answer.find("secret\r\n"), std::string::npos) << path;
        EXPECT_EQ(answer.find(m_root), std::string::npos) << path << "\n" << answer;
    }
    EXPECT_EQ(exchange("GET /docs/%2e%2e/..%2fsecret.txt HTTP/1.1\r\nHost: x\r\n\r\n"),
              forbiddenPage("/docs/../../secret.txt"));
    EXPECT_TRUE(m_log.contains(
        "127.0.0.1 : /!\\ Path outside the served folder refused : " + m_root + "/../secret.txt"));
    // A name that merely starts with two dots stays inside.
    writeFile("..hidden.txt", "dots");
    EXPECT_EQ(exchange("GET /..hidden.txt HTTP/1.1\r\nHost: x\r\n\r\n"),
              fileAnswer("200 OK", "text/plain", "", "dots"));
    EXPECT_EQ(exchange("GET /docs/./inside.txt HTTP/1.1\r\nHost: x\r\n\r\n"),
              fileAnswer("200 OK", "text/plain", "", "inside"));
}

TEST_F(AnswersTest, LongPathsAreCutBeforeAnythingElse) {
    // 300 characters of request path: the working path keeps the first 256 of the local path.
    std::string name(300, 'n');
    std::string local = m_root + "/" + name;
    std::string cut = local.substr(0, 256);
    std::string answer = exchange("GET /" + name + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer, notFoundPage(("/" + name).substr(0, 255)));
    EXPECT_TRUE(m_log.contains("127.0.0.1 : " + cut));
}

}  // namespace
}  // namespace tolvex::testing
