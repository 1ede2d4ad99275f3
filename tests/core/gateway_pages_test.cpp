// PHP pages as their authors expect them, through the whole server with curl as the client and
// the real php-cgi: the values a page sees, its headers, cookies and session, uploads, binary
// and endless output, and the server's own answers when a page fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "support/script_files.h"
#include "support/serving_fixture.h"
#include "support/working_folder.h"

namespace tolvex::testing {
namespace {

// Prints the request arrays as "G[name=value]...P[name=value]...", an array's values joined by
// ",".
constexpr const char* kDumpPage =
    "<?php function show($a) { foreach ($a as $k => $v) { echo \"[$k=\", is_array($v) ? "
    "implode(',', $v) : $v, ']'; } } echo 'G'; show($_GET); echo 'P'; show($_POST); ?>";

struct CurlAnswer {
    std::string head;  // the status line and the header lines, CR LF kept
    std::string body;
};

class GatewayPagesTest : public ServingTest {
protected:
    void SetUp() override {
        ServingTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/curl")) << "curl is not installed";
        ASSERT_TRUE(linkSystemPhpCgi());
        stopServer();
        core::serverSettings().timeoutSeconds = 30;
        startServer();
    }

    // What curl received for the URL path: the head of the last answer (a 100 Continue is
    // dropped) and the body, up to its length or the close.
    CurlAnswer curl(const std::string& urlPath, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"/usr/bin/curl", "-s", "-i", "--max-time", "60", "-o",
                                              "curl.out"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("http://127.0.0.1:" + std::to_string(m_port) + urlPath);
        EXPECT_EQ(platform::runProcessToFile(arguments, "curl.log"),
                  platform::ProcessRun::Finished);
        std::string bytes = readFile("curl.out");
        while (bytes.starts_with("HTTP/1.1 100")) {
            bytes.erase(0, bytes.find("\r\n\r\n") + 4);
        }
        std::size_t end = bytes.find("\r\n\r\n");
        if (end == std::string::npos) {
            return {bytes, ""};
        }
        return {bytes.substr(0, end + 2), bytes.substr(end + 4)};
    }

    static bool hasLine(const CurlAnswer& answer, const std::string& line) {
        return answer.head.find("\r\n" + line + "\r\n") != std::string::npos;
    }
};

TEST_F(GatewayPagesTest, PageSeesTheQueryAndTheFormApartAndWhole) {
    writeFile("dump.php", kDumpPage);
    const std::string longValue(6000, 'x');
    struct Case {
        const char* name;
        std::string urlPath;
        std::vector<std::string> curlArguments;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"plus, escaped ampersand and equals sign",
         "/dump.php?a=1+2&b=%26&c=%3D&d=x%2By",
         {},
         "G[a=1 2][b=&][c==][d=x+y]P"},
        {"a repeated key keeps its last value", "/dump.php?k=1&k=2", {}, "G[k=2]P"},
        {"an array", "/dump.php?a[]=1&a[]=2", {}, "G[a=1,2]P"},
        {"a form field with blanks and an ampersand",
         "/dump.php",
         {"--data-urlencode", "comment=hello world & more"},
         "GP[comment=hello world & more]"},
        {"query and form kept apart", "/dump.php?g=1", {"-d", "p=2"}, "G[g=1]P[p=2]"},
        {"a field of 6000 characters",
         "/dump.php",
         {"-d", "long=" + longValue},
         "GP[long=" + longValue + "]"},
    };
    for (const Case& c : cases) {
        CurlAnswer answer = curl(c.urlPath, c.curlArguments);
        EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 200 OK\r\n")) << c.name << answer.head;
        EXPECT_EQ(answer.body, c.body) << c.name;
    }
}

TEST_F(GatewayPagesTest, PageSeesTheGatewayVariablesAndNothingElseOfTheServer) {
    ::setenv("TOLVEX_SECRET", "leaked", 1);
    const std::string names =
        "['REQUEST_METHOD', 'QUERY_STRING', 'REQUEST_URI', 'SCRIPT_NAME', 'PHP_SELF', "
        "'SCRIPT_FILENAME', 'DOCUMENT_ROOT', 'SERVER_PROTOCOL', 'SERVER_PORT', 'SERVER_NAME', "
        "'REMOTE_ADDR', 'HTTP_USER_AGENT', 'GATEWAY_INTERFACE', 'SERVER_SOFTWARE']";
    const std::string page = "<?php foreach (" + names +
                             " as $n) { echo $n, '=', $_SERVER[$n] ?? '-', \"\\n\"; } echo "
                             "'secret=', getenv('TOLVEX_SECRET') === false ? 'none' : 'leaked'; ?>";
    writeFile("sub/env.php", page);
    writeFile("sub/index.php", page);
    const std::string port = std::to_string(m_port);
    auto expected = [&](const std::string& method, const std::string& query, const std::string& uri,
                        const std::string& script) {
        return "REQUEST_METHOD=" + method + "\nQUERY_STRING=" + query + "\nREQUEST_URI=" + uri +
               "\nSCRIPT_NAME=" + script + "\nPHP_SELF=" + script + "\nSCRIPT_FILENAME=" + m_root +
               script + "\nDOCUMENT_ROOT=" + m_root +
               "\nSERVER_PROTOCOL=HTTP/1.1\nSERVER_PORT=" + port +
               "\nSERVER_NAME=127.0.0.1\nREMOTE_ADDR=127.0.0.1\nHTTP_USER_AGENT=tester/1.0 "
               "(x)\nGATEWAY_INTERFACE=CGI/1.1\nSERVER_SOFTWARE=tolvex HTTP Server 2.6\n"
               "secret=none";
    };
    EXPECT_EQ(curl("/sub/env.php?x=%20y&z", {"-A", "tester/1.0 (x)"}).body,
              expected("GET", "x=%20y&z", "/sub/env.php?x=%20y&z", "/sub/env.php"));
    EXPECT_EQ(curl("/sub/", {"-A", "tester/1.0 (x)", "-d", "a=1"}).body,
              expected("POST", "", "/sub/", "/sub/index.php"));
    ::unsetenv("TOLVEX_SECRET");
}

TEST_F(GatewayPagesTest, PageSeesEitherFamilysAddressesAsText) {
    if (!hasIpv6Loopback()) {
        GTEST_SKIP() << "this machine has no ::1";
    }
    writeFile("addr.php", "<?php echo $_SERVER['REMOTE_ADDR'], ' ', $_SERVER['SERVER_ADDR']; ?>");
    struct Case {
        const char* host;
        const char* addresses;
    };
    for (const Case& c : {Case{"[::1]", "::1 ::1"}, Case{"127.0.0.1", "127.0.0.1 127.0.0.1"}}) {
        std::string url =
            "http://" + std::string(c.host) + ":" + std::to_string(m_port) + "/addr.php";
        EXPECT_EQ(platform::runProcessToFile(
                      {"/usr/bin/curl", "-s", "-g", "--max-time", "60", "-o", "curl.out", url},
                      "curl.log"),
                  platform::ProcessRun::Finished);
        EXPECT_EQ(readFile("curl.out"), c.addresses) << c.host;
    }
}

TEST_F(GatewayPagesTest, UploadOfTwentyMebibytesArrivesWholeBesideATextField) {
    std::string content(20u << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    testing::writeFile("big.bin", content);
    ASSERT_EQ(platform::runProcessToFile({"/usr/bin/sha256sum", "big.bin"}, "sum.txt"),
              platform::ProcessRun::Finished);
    const std::string sum = readFile("sum.txt").substr(0, 64);
    writeFile("up.php",
              "<?php $f = $_FILES['f']; echo $_POST['note'], '|', $f['name'], '|', $f['size'], "
              "'|', $f['error'], '|', hash_file('sha256', $f['tmp_name']), '|', "
              "implode(',', array_diff(scandir(__DIR__), ['.', '..'])); ?>");
    CurlAnswer answer = curl("/up.php", {"-F", "note=hello world", "-F", "f=@big.bin"});
    EXPECT_EQ(answer.body,
              "hello world|big.bin|" + std::to_string(content.size()) + "|0|" + sum + "|up.php");
}

// A body is read whole before its page runs, from memory or a spool file, and the page gets it
// whole with its length as CONTENT_LENGTH: sent with its length, or in chunks that reach the
// page decoded (no Transfer-Encoding left for it to see). curl asks for a long body with
// "Expect: 100-continue", which the server answers before it reads the body.
TEST_F(GatewayPagesTest, BodiesReachThePageWholeAndDecodedWithTheirLength) {
    writeFile("sum.php",
              "<?php $b = file_get_contents('php://input'); echo $_SERVER['CONTENT_LENGTH'], ' ', "
              "strlen($b), ' ', hash('sha256', $b), ' ', "
              "isset($_SERVER['HTTP_TRANSFER_ENCODING']) ? 'coded' : 'plain'; ?>");
    struct Case {
        const char* name;
        std::size_t size;
        bool chunked;
    };
    const std::vector<Case> cases = {
        {"in memory, with its length", 3000, false},
        {"spooled, with its length", std::size_t{5} << 20, false},
        {"in memory, chunked", 3000, true},
        {"spooled, chunked", std::size_t{5} << 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content(c.size, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>((i * 2654435761u) >> 11);
        }
        testing::writeFile("body.bin", content);
        ASSERT_EQ(platform::runProcessToFile({"/usr/bin/sha256sum", "body.bin"}, "sum.txt"),
                  platform::ProcessRun::Finished);
        std::vector<std::string> options = {"--data-binary", "@body.bin", "-H",
                                            "Content-Type: application/octet-stream"};
        if (c.chunked) {
            options.insert(options.end(), {"-H", "Transfer-Encoding: chunked"});
        }
        CurlAnswer answer = curl("/sum.php", options);
        const std::string size = std::to_string(c.size);
        EXPECT_EQ(answer.body,
                  size + " " + size + " " + readFile("sum.txt").substr(0, 64) + " plain");
    }
}

// A page's output its client does not take yet waits in the server's queue, in memory and then
// spooled: the page runs to its end and its place goes back at once, and the client that reads
// on later gets every byte.
TEST_F(GatewayPagesTest, OutputItsClientDoesNotTakeYetLetsThePageEndAtOnce) {
    const std::string ended = (m_workDir / "ended").string();
    writeFile("many.php",
              "<?php $s = str_repeat('0123456789abcdef', 65536); for ($i = 0; $i < 16; "
              "$i++) { echo $s; } file_put_contents('" +
                  ended + "', 'yes'); ?>");
    int fd = connectLoopback(m_port, 4096);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /many.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    sendOn(fd, request.data(), request.size());
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(ended); }));
    EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }));
    std::string received;
    char buffer[65536];
    for (long count; (count = receiveOn(fd, buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(count));
    }
    closeSocketOf(fd);
    std::size_t bodyStart = received.find("\r\n\r\n") + 4;
    // Sent as the page made it, without a length of its own: chunked, ended by its last chunk.
    ASSERT_NE(received.substr(0, bodyStart).find("\r\nTransfer-Encoding: chunked\r\n"),
              std::string::npos)
        << received.substr(0, 300);
    EXPECT_TRUE(received.ends_with("\r\n0\r\n\r\n"));
    const std::string body = dechunked(std::string_view(received).substr(bodyStart));
    ASSERT_EQ(body.size(), std::size_t{16} << 20) << received.substr(0, 300);
    std::string expected;
    while (expected.size() < (std::size_t{16} << 20)) {
        expected += "0123456789abcdef";
    }
    EXPECT_TRUE(body == expected);
}

TEST_F(GatewayPagesTest, PageHeadersSetTheAnswer) {
    writeFile("go.php", "<?php header('Location: /next.php'); ?>");
    writeFile("missing.php", "<?php http_response_code(404); echo 'gone'; ?>");
    writeFile("cookies.php",
              "<?php setcookie('a', '1'); setcookie('b', 'two words'); header('Cache-Control: "
              "no-store'); echo 'set'; ?>");
    writeFile("see.php", "<?php header('Status: 303 See Other'); header('Location: /x'); ?>");
    struct Case {
        const char* name;
        std::string urlPath;
        std::string statusLine;
        std::vector<std::string> lines;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"a location alone redirects",
         "/go.php",
         "HTTP/1.1 302 Found",
         {"Location: /next.php"},
         ""},
        {"a status code of the page's",
         "/missing.php",
         "HTTP/1.1 404 Not Found",
         {"Content-Length: 4"},
         "gone"},
        {"two cookies and a cache rule",
         "/cookies.php",
         "HTTP/1.1 200 OK",
         {"Set-Cookie: a=1", "Set-Cookie: b=two%20words", "Cache-Control: no-store"},
         "set"},
        {"a status and a location", "/see.php", "HTTP/1.1 303 See Other", {"Location: /x"}, ""},
    };
    for (const Case& c : cases) {
        CurlAnswer answer = curl(c.urlPath);
        EXPECT_TRUE(answer.head.starts_with(c.statusLine + "\r\n")) << c.name << answer.head;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(hasLine(answer, line)) << c.name << ": " << line << "\n" << answer.head;
        }
        EXPECT_EQ(answer.body, c.body) << c.name;
    }
}

// A 204 or a 304 ends with its head: what the page printed after it (a line end after "?>" is
// enough) is dropped, no length is sent, and the next answer on the connection follows the
// head at once.
TEST_F(GatewayPagesTest, NoContentAndNotModifiedFromAPageEndWithTheirHead) {
    writeFile("ok.txt", "fine");
    writeFile("none.php", "<?php http_response_code(204); ?>\n\nprinted anyway");
    writeFile("same.php", "<?php header('Status: 304 Not Modified'); echo 'stale'; ?>");
    Client client(m_port);
    client.send(
        "GET /none.php HTTP/1.1\r\nHost: x\r\n\r\nGET /same.php HTTP/1.1\r\nHost: "
        "x\r\n\r\nGET /ok.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    for (const std::string status : {"204 No Content", "304 Not Modified"}) {
        std::string answer = client.readAnswer();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + status + "\r\n")) << answer;
        EXPECT_TRUE(answer.ends_with("\r\nConnection: keep-alive\r\n\r\n")) << answer;
        EXPECT_EQ(answer.find("Content-Length"), std::string::npos) << answer;
    }
    std::string last = client.readAnswer();
    EXPECT_TRUE(last.starts_with("HTTP/1.1 200 OK\r\n")) << last;
    EXPECT_TRUE(last.ends_with("\r\n\r\nfine")) << last;
}

TEST_F(GatewayPagesTest, SessionCountsVisitsThroughItsCookie) {
    writeFile("count.php",
              "<?php session_start(); $_SESSION['n'] = ($_SESSION['n'] ?? 0) + 1; echo "
              "$_SESSION['n']; ?>");
    for (const char* visits : {"1", "2", "3"}) {
        EXPECT_EQ(curl("/count.php", {"-b", "jar.txt", "-c", "jar.txt"}).body, visits);
    }
}

TEST_F(GatewayPagesTest, BinaryOutputArrivesByteForByteAndHeadGetsTheHeadOnly) {
    writeFile("bytes.php",
              "<?php header('Content-Type: image/png'); for ($i = 0; $i < 4096; $i++) { echo "
              "chr($i % 256); } ?>");
    std::string bytes;
    for (int i = 0; i < 4096; ++i) {
        bytes += static_cast<char>(i % 256);
    }
    CurlAnswer answer = curl("/bytes.php");
    EXPECT_TRUE(hasLine(answer, "Content-Type: image/png")) << answer.head;
    EXPECT_TRUE(hasLine(answer, "Content-Length: 4096")) << answer.head;
    EXPECT_TRUE(answer.body == bytes) << answer.body.size();

    std::string head = exchange("HEAD /bytes.php HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_TRUE(head.ends_with("\r\nContent-Type: image/png\r\nConnection: keep-alive\r\n\r\n"))
        << head;
}

// Memory use of this process (the server runs in it) at its peak so far, in KiB.
long peakResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

TEST_F(GatewayPagesTest, GibibyteOfOutputIsSentAsItComesWithMemoryStayingFlat) {
    writeFile("flood.php",
              "<?php $s = str_repeat('x', 1 << 20); for ($i = 0; $i < 1024; $i++) { echo $s; } ?>");
    long before = peakResidentKib();
    ASSERT_EQ(
        platform::runProcessToFile({"/usr/bin/curl", "-s", "--max-time", "120", "-o", "/dev/null",
                                    "-w", "%{http_code} %{size_download}",
                                    "http://127.0.0.1:" + std::to_string(m_port) + "/flood.php"},
                                   "curl.log"),
        platform::ProcessRun::Finished);
    EXPECT_EQ(readFile("curl.log"), "200 " + std::to_string(std::int64_t{1} << 30));
    EXPECT_LT(peakResidentKib() - before, 64 * 1024) << "KiB more at the peak";
}

TEST_F(GatewayPagesTest, ErrorOutputGoesToTheLogLineByLine) {
    writeFile("warn.php",
              "<?php file_put_contents('php://stderr', \"first line\\r\\nsecond\\x01line\\n\" . "
              "str_repeat('y', 2000)); echo 'fine'; ?>");
    EXPECT_EQ(curl("/warn.php").body, "fine");
    EXPECT_TRUE(m_log.contains("127.0.0.1 : PHP error : first line"));
    EXPECT_TRUE(m_log.contains("127.0.0.1 : PHP error : second%01line"));
    EXPECT_TRUE(m_log.contains("127.0.0.1 : PHP error : " + std::string(512, 'y')));
}

TEST_F(GatewayPagesTest, ServerAnswersForBodiesTooLargeAndPagesWithoutHeaders) {
    writeFile("dump.php", kDumpPage);
    writeFile("dies.php", "<?php posix_kill(getmypid(), 9); ?>");
    std::string tooLarge =
        exchange("POST /dump.php HTTP/1.1\r\nHost: x\r\nContent-Length: 268435457\r\n\r\n" +
                 std::string(5000, 'a'));
    EXPECT_TRUE(tooLarge.starts_with("HTTP/1.1 413 Content Too Large\r\n")) << tooLarge;
    EXPECT_TRUE(
        m_log.contains("127.0.0.1 : Request body of 268435457 bytes refused (at most "
                       "268435456) : " +
                       m_root + "/dump.php"));
    std::string badLength =
        exchange("POST /dump.php HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\nabc");
    EXPECT_TRUE(badLength.starts_with("HTTP/1.1 400 Bad Request\r\n")) << badLength;

    CurlAnswer died = curl("/dies.php");
    EXPECT_TRUE(died.head.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << died.head;
    EXPECT_TRUE(m_log.contains("127.0.0.1 : The page gave no valid header block (502) : " + m_root +
                               "/dies.php"));
}

// A head longer than the reader's buffer is read whole before the page runs; a body is read
// whole before it runs too, without a place: a client that leaves halfway through its body
// never had its page run.
TEST_F(GatewayPagesTest, LongHeadIsReadWholeAndABodyLeftHalfwayRunsNothing) {
    writeFile("cookie.php", "<?php echo strlen($_COOKIE['c']), ' ', $_SERVER['HTTP_X_LAST']; ?>");
    std::string answer =
        exchange("GET /cookie.php HTTP/1.1\r\nHost: x\r\nCookie: c=" + std::string(6000, 'c') +
                 "\r\nX-Last: end\r\n\r\n");
    EXPECT_TRUE(answer.ends_with("\r\n\r\n6000 end")) << answer.substr(0, 200);

    const std::string ran = (m_workDir / "ran").string();
    writeFile("wait.php", "<?php file_put_contents('" + ran +
                              "', 'ran'); echo strlen(file_get_contents('php://input')); ?>");
    {
        Client client(m_port);
        client.send("POST /wait.php HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" +
                    std::string(10000, 'b'));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(core::clientCount(), 0) << "a place was taken for a body still on its way";
    }
    writeFile("a.txt", "a");
    EXPECT_TRUE(exchange("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n").ends_with("\r\n\r\na"));
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the page ran without its body";
    EXPECT_FALSE(m_log.contains("127.0.0.1 : " + m_root + "/wait.php"));
}

}  // namespace
}  // namespace tolvex::testing
