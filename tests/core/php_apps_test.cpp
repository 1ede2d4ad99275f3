// PHP applications as their hosts run them, through the whole server, the pool of php-cgi
// workers and real clients (curl, raw sockets): a path that goes on past a page's name, the
// fallback page, every method to a page, chunked bodies, long targets, a page that outlives its
// client, output sent as the page makes it, and the answers' lengths and reasons.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/server_settings.h"
#include "support/command_output.h"
#include "support/serving_fixture.h"
#include "support/working_folder.h"

namespace tolvex::testing {
namespace {

using namespace std::chrono_literals;

// Prints what a page knows of its request, one "NAME=value" line each, then its body.
constexpr std::string_view kEnvironmentPage =
    "<?php header('Content-Type: text/plain');\n"
    "foreach (['REQUEST_METHOD', 'SCRIPT_NAME', 'SCRIPT_FILENAME', 'PATH_INFO',\n"
    "          'PATH_TRANSLATED', 'REQUEST_URI', 'QUERY_STRING', 'CONTENT_LENGTH'] as $name)\n"
    "    echo $name, '=', $_SERVER[$name] ?? '-', \"\\n\";\n"
    "echo 'BODY=', file_get_contents('php://input'), \"\\n\";\n";

struct CurlAnswer {
    int status = 0;
    std::string head;  // the answer's head as curl received it
    std::string body;
};

class PhpAppsTest : public ServingTest {
protected:
    void SetUp() override {
        ServingTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(linkSystemPhpCgi());
        writeFile("app/env.php", kEnvironmentPage);
        writeFile("app/page.txt", "a file\n");
        writeFile("spa/index.html", "<p>the application</p>");
        restart();
    }

    // Starts again under the settings as they stand, with the pool of workers.
    void restart() {
        stopServer();
        core::serverSettings().phpWorkers = core::kDefaultPhpWorkers;
        core::serverSettings().timeoutSeconds = 30;
        startServer();
    }

    // curl on a path of the server with the given options (a shell fragment).
    CurlAnswer curl(const std::string& options, const std::string& path) {
        CommandResult result =
            runCommand("curl -s --max-time 20 -D head.out -o body.out -w '%{http_code}' " +
                       options + " 'http://127.0.0.1:" + std::to_string(m_port) + path + "'");
        CurlAnswer answer;
        answer.status = result.output.empty() ? 0 : std::atoi(result.output.c_str());
        answer.head = readFile("head.out");
        answer.body = readFile("body.out");
        std::filesystem::remove("head.out");
        std::filesystem::remove("body.out");
        return answer;
    }
};

// What the environment page printed for a name.
std::string printed(const std::string& body, const std::string& name) {
    std::size_t at = body.find(name + "=");
    if (at == std::string::npos) {
        return "(not printed)";
    }
    at += name.size() + 1;
    return body.substr(at, body.find('\n', at) - at);
}

TEST_F(PhpAppsTest, APathPastAPageNameRunsThePageWithItsPathInfo) {
    writeFile("app/index.php", kEnvironmentPage);
    writeFile("app/sub/inner.php", kEnvironmentPage);
    writeFile("app/source.phps", "<?php echo 'source';");
    struct Case {
        const char* name;
        std::string path;
        int status;
        std::string scriptName;  // "" for an answer that is not the page's
        std::string pathInfo;
        std::string requestUri;
    };
    const std::vector<Case> cases = {
        {"post name permalink", "/app/index.php/hello/", 200, "/app/index.php", "/hello/",
         "/app/index.php/hello/"},
        {"path info and a query", "/app/env.php/x/y?a=1", 200, "/app/env.php", "/x/y",
         "/app/env.php/x/y?a=1"},
        {"escaped path info is decoded", "/app/env.php/caf%C3%A9", 200, "/app/env.php",
         "/caf\xC3\xA9", "/app/env.php/caf%C3%A9"},
        {"a lone slash after the page", "/app/env.php/", 200, "/app/env.php", "/", "/app/env.php/"},
        {"the first page from the left", "/app/env.php/sub/inner.php/z", 200, "/app/env.php",
         "/sub/inner.php/z", "/app/env.php/sub/inner.php/z"},
        {"a deeper page", "/app/sub/inner.php/z", 200, "/app/sub/inner.php", "/z",
         "/app/sub/inner.php/z"},
        {"the page itself has none", "/app/env.php", 200, "/app/env.php", "-", "/app/env.php"},
        {"a page that is not there", "/app/none.php/x", 404, "", "", ""},
        {"a file is no page", "/app/page.txt/x", 404, "", "", ""},
        {"a folder named like a page", "/app/sub.php/x", 404, "", "", ""},
        {"a shown source is no page", "/app/source.phps/x", 404, "", "", ""},
        {"no climbing out", "/app/env.php/../../../etc/passwd", 403, "", "", ""},
    };
    std::filesystem::create_directories(std::filesystem::path(m_root) / "app/sub.php");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurlAnswer answer = curl("--path-as-is", c.path);
        EXPECT_EQ(answer.status, c.status) << answer.head << answer.body;
        if (c.scriptName.empty()) {
            EXPECT_EQ(answer.body.find("SCRIPT_NAME="), std::string::npos) << answer.body;
            continue;
        }
        EXPECT_EQ(printed(answer.body, "SCRIPT_NAME"), c.scriptName);
        EXPECT_EQ(printed(answer.body, "SCRIPT_FILENAME"), m_root + c.scriptName);
        EXPECT_EQ(printed(answer.body, "PATH_INFO"), c.pathInfo);
        EXPECT_EQ(printed(answer.body, "PATH_TRANSLATED"),
                  c.pathInfo == "-" ? "-" : m_root + c.pathInfo);
        if (!c.requestUri.empty()) {
            EXPECT_EQ(printed(answer.body, "REQUEST_URI"), c.requestUri);
        }
    }
}

// The program's own files are as closed to a path that goes on past them as to their names.
TEST_F(PhpAppsTest, APathPastAPageHoldsTheOwnFilesRule) {
    stopServer();
    std::filesystem::path root(m_root);
    std::filesystem::create_directories(root / "php");
    writeFile("php/tool.php", kEnvironmentPage);
    // The interpreter's folder inside the served one is the program's.
    std::filesystem::remove_all(m_workDir / "php");
    std::filesystem::create_directory_symlink(root / "php", m_workDir / "php");
    std::filesystem::create_symlink("/usr/bin/php-cgi", root / "php" / "php-cgi");
    restart();
    EXPECT_EQ(curl("", "/php/tool.php").status, 403);
    EXPECT_EQ(curl("", "/php/tool.php/x").status, 403);
    EXPECT_EQ(curl("", "/app/env.php/x").status, 200);
}

TEST_F(PhpAppsTest, TheFallbackPageAnswersPathsThatNameNothing) {
    writeFile("front.php", kEnvironmentPage);
    struct Case {
        const char* name;
        std::string fallback;
        std::string path;
        int status;
        std::string body;  // a part of it
    };
    const std::vector<Case> cases = {
        {"none by default", "", "/users/42", 404, "was not found"},
        {"a front controller", "/front.php", "/users/42?tab=a", 200, "SCRIPT_NAME=/front.php\n"},
        {"a single-page application", "/spa/index.html", "/spa/users/42", 200,
         "<p>the application</p>"},
        {"a fallback that names nothing", "/gone.php", "/users/42", 404, "was not found"},
        {"a fallback that names a folder", "/spa", "/users/42", 404, "was not found"},
        {"what exists is itself", "/front.php", "/app/page.txt", 200, "a file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::serverSettings().fallbackPage = c.fallback;
        restart();
        CurlAnswer answer = curl("", c.path);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_NE(answer.body.find(c.body), std::string::npos) << answer.body;
        if (c.fallback == "/front.php" && c.status == 200 && c.path != "/app/page.txt") {
            EXPECT_EQ(printed(answer.body, "REQUEST_URI"), c.path);
            EXPECT_EQ(printed(answer.body, "QUERY_STRING"), "tab=a");
            EXPECT_EQ(printed(answer.body, "PATH_INFO"), "-");
        }
    }
}

// A page takes any method with its body; a file answers GET, HEAD and POST, tells OPTIONS what it
// takes and refuses the rest with the same list; a first word that is no method token is not
// implemented.
TEST_F(PhpAppsTest, EveryMethodReachesAPageAndFilesSayWhatTheyTake) {
    struct Case {
        const char* name;
        std::string options;
        std::string path;
        int status;
        std::string method;  // REQUEST_METHOD the page saw; "" for an answer of the server's
        std::string body;    // the body the page read
        std::string allow;   // the Allow line's value; "" for none
    };
    const std::string kAllow = "GET, HEAD, POST, OPTIONS";
    const std::vector<Case> cases = {
        {"put with a body", "-X PUT --data-binary 'x=1&y=2'", "/app/env.php", 200, "PUT", "x=1&y=2",
         ""},
        {"patch of json", "-X PATCH -H 'Content-Type: application/json' --data-binary '{\"a\":1}'",
         "/app/env.php/wp/v2/posts/1", 200, "PATCH", "{\"a\":1}", ""},
        {"delete", "-X DELETE", "/app/env.php?force=true", 200, "DELETE", "", ""},
        {"a CORS preflight reaches the page", "-X OPTIONS -H 'Origin: http://x'", "/app/env.php",
         200, "OPTIONS", "", ""},
        {"a method of its own", "-X PROPFIND", "/app/env.php", 200, "PROPFIND", "", ""},
        {"an index page takes them too", "-X PUT --data-binary 'v'", "/app/", 200, "PUT", "v", ""},
        {"options of a file", "-X OPTIONS", "/app/page.txt", 204, "", "", kAllow},
        {"options of a folder", "-X OPTIONS", "/spa/", 204, "", "", kAllow},
        {"delete of a file", "-X DELETE", "/app/page.txt", 405, "", "", kAllow},
        {"put on a listing", "-X PUT --data-binary 'v'", "/app/sub/", 405, "", "", kAllow},
        {"post to a file sends it", "--data-binary 'v'", "/app/page.txt", 200, "", "", ""},
        {"what names nothing", "-X DELETE", "/app/none.txt", 404, "", "", ""},
    };
    writeFile("app/index.php", kEnvironmentPage);
    makeFolder("app/sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurlAnswer answer = curl(c.options, c.path);
        EXPECT_EQ(answer.status, c.status) << answer.head;
        if (!c.method.empty()) {
            EXPECT_EQ(printed(answer.body, "REQUEST_METHOD"), c.method) << answer.body;
            EXPECT_EQ(printed(answer.body, "BODY"), c.body);
        }
        const std::size_t allow = answer.head.find("\r\nAllow: ");
        if (c.allow.empty()) {
            EXPECT_EQ(allow, std::string::npos) << answer.head;
        } else {
            EXPECT_NE(answer.head.find("\r\nAllow: " + c.allow + "\r\n"), std::string::npos)
                << answer.head;
        }
        if (c.status == 204) {
            EXPECT_EQ(answer.head.find("Content-Length"), std::string::npos) << answer.head;
        }
    }
    Client client(m_port);
    client.send("G<T /app/env.php HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(client.readAnswer().starts_with("HTTP/1.1 501 Not Implemented\r\n"));
    EXPECT_TRUE(m_log.contains("127.0.0.1 : Method not implemented : G<T"));
}

// A target up to 8 KiB reaches the page whole, query and all; one past it is refused with 414
// and a log line, never with silence; a client that leaves in the middle of its request line
// is let go without a line.
TEST_F(PhpAppsTest, LongTargetsAreServedUpTo8KiBAndRefusedPastIt) {
    struct Case {
        const char* name;
        std::size_t targetBytes;
        int status;
    };
    const std::string page = "/app/env.php?q=";
    const std::vector<Case> cases = {
        {"1 KiB", 1024, 200},
        {"8 KiB", 8 * 1024, 200},
        {"8 KiB and one byte", 8 * 1024 + 1, 414},
        {"64 KiB", 64 * 1024, 414},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string query(c.targetBytes - page.size(), 'q');
        CurlAnswer answer = curl("", page + query);
        EXPECT_EQ(answer.status, c.status) << answer.head;
        if (c.status == 200) {
            EXPECT_EQ(printed(answer.body, "QUERY_STRING"), "q=" + query);
            EXPECT_EQ(printed(answer.body, "REQUEST_URI"), page + query);
        } else {
            EXPECT_NE(answer.head.find("Connection: close\r\n"), std::string::npos);
        }
    }
    const std::string path = "/" + std::string(8 * 1024 - 1, 'p');
    EXPECT_EQ(curl("", path).status, 404) << "a path of 8 KiB is looked for";
    EXPECT_TRUE(m_log.contains("127.0.0.1 : Request target over 8192 bytes refused (414)"));

    const std::size_t linesBefore = m_log.lines().size();
    for (std::string partial : {std::string("GET /app/env.php?q=abc"), std::string("GE"),
                                "GET /" + std::string(9000, 'x')}) {
        Client client(m_port);
        client.send(partial);
        client.shutdownSending();
        EXPECT_EQ(client.readToEnd(), "");
    }
    EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }));
    const std::vector<std::string> lines = m_log.lines();
    for (std::size_t i = linesBefore; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], "New Client : 127.0.0.1");
    }
}

// A folder whose .htaccess denies everyone is refused with everything under it, whatever asks
// (a file, a listing, an index page, a page, a path past a page), at every depth; its
// neighbours are served; the server configuration files are never sent, wherever they lie.
TEST_F(PhpAppsTest, PrivateFoldersAndConfigurationFilesAreRefused) {
    struct Form {
        const char* name;
        std::string text;
    };
    const std::vector<Form> forms = {
        {"the module pair, CR LF",
         "<IfModule mod_authz_core.c>\r\n    Require all denied\r\n</IfModule>\r\n"
         "<IfModule !mod_authz_core.c>\r\n    Order allow,deny\r\n    Deny from all\r\n"
         "</IfModule>\r\n"},
        {"order and deny in capitals", "ORDER DENY,ALLOW\nDENY FROM ALL\n"},
        {"every file", "<Files *>\nrequire all denied\n</Files>\n"},
    };
    const std::vector<std::string> depths = {"data", "wiki/data", "site/wiki/data/pages"};
    for (const Form& form : forms) {
        for (const std::string& folder : depths) {
            SCOPED_TRACE(std::string(form.name) + " in " + folder);
            std::filesystem::remove_all(std::filesystem::path(m_root) / folder);
            writeFile(folder + "/.htaccess", form.text);
            writeFile(folder + "/start.txt", "the page source, editors' addresses");
            writeFile(folder + "/inner/deep.txt", "deeper");
            writeFile(folder + "/tool.php", kEnvironmentPage);
            writeFile(folder + "/index/index.php", kEnvironmentPage);
            writeFile(folder + "-open/start.txt", "public");
            const std::string base = "/" + folder;
            for (const std::string& path :
                 {base + "/start.txt", base + "/inner/deep.txt", base + "/", base + "/inner/",
                  base + "/tool.php", base + "/tool.php/x/y", base + "/index/", base + "/.htaccess",
                  base + "/START.TXT", base + "/missing.txt"}) {
                CurlAnswer answer = curl("", path);
                EXPECT_EQ(answer.status, 403) << path << "\n" << answer.body;
                EXPECT_EQ(answer.body.find("editors"), std::string::npos);
            }
            EXPECT_EQ(curl("", base + "-open/start.txt").body, "public");
            EXPECT_EQ(curl("", base).status, 403) << "a folder named without its slash";
        }
    }
    EXPECT_TRUE(
        m_log.contains("127.0.0.1 : /!\\ Private path refused : " + m_root + "/data/start.txt"));

    // Edited, the folder opens again at once.
    writeFile("data/.htaccess", "# opened\n");
    writeFile("data/start.txt", "now public");
    EXPECT_EQ(curl("", "/data/start.txt").body, "now public");

    for (const std::string name : {".htaccess", ".htpasswd", ".user.ini", "php.ini"}) {
        writeFile(name, "secret");
        writeFile("open/" + name, "secret");
        for (const std::string& path : {"/" + name, "/open/" + name}) {
            CurlAnswer answer = curl("", path);
            EXPECT_EQ(answer.status, 403) << path;
            EXPECT_EQ(answer.body.find("secret"), std::string::npos) << path;
        }
    }
    EXPECT_EQ(curl("", "/open/.HTPASSWD").status, 403);
}

// Reads until the text has arrived (or the limit passes); all that came.
std::string readUntil(Client& client, std::string& received, std::string_view text,
                      std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (received.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::string more = client.readSome(64 * 1024, 50ms);
        received += more;
        if (more.empty() && client.closedByServer(1ms)) {
            break;
        }
    }
    return received;
}

// Server-sent events reach the client as the page flushes each: the page waits for the test to
// have seen the first before it sends the second, so an answer held to the page's end would
// never show the first.
TEST_F(PhpAppsTest, ServerSentEventsArriveOneByOneAsThePageFlushesThem) {
    const std::string seen = (std::filesystem::path(m_root) / "seen").string();
    writeFile(
        "events.php",
        "<?php header('Content-Type: text/event-stream'); header('Cache-Control: no-cache');\n"
        "while (ob_get_level()) { ob_end_flush(); }\n"
        "echo \"data: one\\n\\n\"; flush();\n"
        "for ($i = 0; $i < 200 && !file_exists('" +
            seen +
            "'); $i++) { usleep(50000); }\n"
            "echo file_exists('" +
            seen +
            "') ? \"data: two\\n\\n\" : \"data: late\\n\\n\";\n"
            "flush(); usleep(100000); echo \"data: three\\n\\n\";");
    Client client(m_port);
    client.send("GET /events.php HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string received;
    readUntil(client, received, "data: one");
    const auto firstAt = std::chrono::steady_clock::now();
    ASSERT_NE(received.find("data: one"), std::string::npos) << received;
    EXPECT_NE(received.find("\r\nContent-type: text/event-stream"), std::string::npos) << received;
    EXPECT_NE(received.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_EQ(received.find("data: two"), std::string::npos) << "the page waits for the test";
    writeFile("seen", "");
    readUntil(client, received, "data: two");
    const auto secondAt = std::chrono::steady_clock::now();
    EXPECT_NE(received.find("data: two"), std::string::npos) << received;
    EXPECT_EQ(received.find("data: three"), std::string::npos) << "sent before it was made";
    EXPECT_GT(secondAt, firstAt);
    readUntil(client, received, "\r\n0\r\n\r\n");
    const std::string body = dechunked(received.substr(received.find("\r\n\r\n") + 4));
    EXPECT_EQ(body, "data: one\n\ndata: two\n\ndata: three\n\n");
    // The chunked answer ended, the connection serves the next request.
    client.send("GET /app/page.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(client.readAnswer().ends_with("\r\n\r\na file\n"));
}

// A page's own Content-Length is kept for any size and held to; without one the answer is
// chunked on HTTP/1.1 and ended by the close on HTTP/1.0; a page's status without a reason
// gets the registered one; 204 and 304 carry no length and no body.
TEST_F(PhpAppsTest, AnswersKeepThePagesLengthAndStatus) {
    struct Case {
        const char* name;
        std::string page;  // after "<?php "
        std::string request;
        std::string statusLine;
        std::vector<std::string> headLines;  // each in the head
        std::vector<std::string> notInHead;
        std::size_t bodySize;
        bool kept;  // the connection serves a next request
    };
    const std::string slowly = "echo 'a'; flush(); usleep(150000); echo 'b';";
    const std::string get11 = " HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::vector<Case> cases = {
        {"a large answer with its length",
         "header('Content-Length: 5242880'); echo str_repeat('L', 5242880);",
         get11,
         "HTTP/1.1 200 OK",
         {"Content-Length: 5242880"},
         {"Transfer-Encoding"},
         5242880,
         true},
        {"a large answer without one",
         "echo str_repeat('C', 5242880);",
         get11,
         "HTTP/1.1 200 OK",
         {"Transfer-Encoding: chunked"},
         {"Content-Length"},
         5242880,
         true},
        {"less than it said",
         "header('Content-Length: 1000'); echo 'short'; flush(); usleep(150000);",
         get11,
         "HTTP/1.1 200 OK",
         {"Content-Length: 1000"},
         {},
         5,
         false},
        {"more than it said",
         "header('Content-Length: 4'); echo 'long'; flush(); usleep(150000); echo 'er';",
         get11,
         "HTTP/1.1 200 OK",
         {"Content-Length: 4"},
         {},
         4,
         false},
        {"a small page is sent whole with its length",
         "echo 'ab';",
         get11,
         "HTTP/1.1 200 OK",
         {"Content-Length: 2"},
         {"Transfer-Encoding"},
         2,
         true},
        {"output over time on HTTP/1.1",
         slowly,
         get11,
         "HTTP/1.1 200 OK",
         {"Transfer-Encoding: chunked", "Connection: keep-alive"},
         {"Content-Length"},
         2,
         true},
        {"output over time on HTTP/1.0",
         slowly,
         " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.1 200 OK",
         {"Connection: close"},
         {"Content-Length", "Transfer-Encoding"},
         2,
         false},
        {"a teapot",
         "http_response_code(418); echo 'short and stout';",
         get11,
         "HTTP/1.1 418 I'm a Teapot",
         {},
         {},
         15,
         true},
        {"a registered code",
         "header('Status: 425'); echo 'x';",
         get11,
         "HTTP/1.1 425 Too Early",
         {},
         {},
         1,
         true},
        {"a reason of its own",
         "header('Status: 299 Fine Enough'); echo 'x';",
         get11,
         "HTTP/1.1 299 Fine Enough",
         {},
         {},
         1,
         true},
        {"no content",
         "http_response_code(204); echo 'dropped';",
         get11,
         "HTTP/1.1 204 No Content",
         {},
         {"Content-Length", "Transfer-Encoding"},
         0,
         true},
        {"not modified",
         "http_response_code(304); echo 'dropped';",
         get11,
         "HTTP/1.1 304 Not Modified",
         {},
         {"Content-Length", "Transfer-Encoding"},
         0,
         true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "answer" + std::to_string(index++) + ".php";
        writeFile(name, "<?php while (ob_get_level()) { ob_end_flush(); } " + c.page);
        Client client(m_port);
        client.send("GET /" + name + c.request);
        std::string received;
        readUntil(client, received, "\r\n\r\n");
        const std::size_t headEnd = received.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << received;
        const std::string head = received.substr(0, headEnd + 2);
        EXPECT_TRUE(head.starts_with(c.statusLine + "\r\n")) << head;
        for (const std::string& line : c.headLines) {
            EXPECT_NE(head.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << head;
        }
        for (const std::string& field : c.notInHead) {
            EXPECT_EQ(head.find("\r\n" + field), std::string::npos) << field << "\n" << head;
        }
        std::string body;
        const bool chunked = head.find("Transfer-Encoding: chunked") != std::string::npos;
        if (c.kept && !chunked) {
            received += client.readSome(headEnd + 4 + c.bodySize - received.size());
            body = received.substr(headEnd + 4);
        } else if (c.kept) {
            readUntil(client, received, "\r\n0\r\n\r\n", 20s);
            body = dechunked(received.substr(headEnd + 4));
        } else {
            received += client.readToEnd();
            body = received.substr(headEnd + 4);
            EXPECT_FALSE(client.timedOut()) << "the close ends it";
        }
        EXPECT_EQ(body.size(), c.bodySize);
        if (c.kept) {
            client.send("GET /app/page.txt HTTP/1.1\r\nHost: x\r\n\r\n");
            EXPECT_TRUE(client.readAnswer().ends_with("\r\n\r\na file\n")) << "kept";
        }
    }
}

// A chunked body reaches the page through the pool whole and decoded, with its decoded length
// as CONTENT_LENGTH, from memory or from its spool, for any method.
TEST_F(PhpAppsTest, ChunkedBodiesReachThePageWholeThroughTheWorkers) {
    writeFile("digest.php",
              "<?php $body = file_get_contents('php://input');\n"
              "echo $_SERVER['REQUEST_METHOD'], ' ', $_SERVER['CONTENT_LENGTH'] ?? '-', ' ',\n"
              "     strlen($body), ' ', md5($body), ' ', isset($_SERVER['HTTP_TRANSFER_ENCODING'])"
              " ? 'te' : 'no-te';");
    std::string big;
    for (int i = 0; big.size() < 300 * 1024; ++i) {
        big += std::to_string(i * 7919) + ",";
    }
    struct Case {
        const char* name;
        std::string method;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"a small json body", "POST", "{\"title\":\"Hello\",\"status\":\"publish\"}"},
        {"a body past what memory holds", "PUT", big},
        {"an empty body", "PATCH", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("body.in", c.body);
        CurlAnswer answer =
            curl("-X " + c.method + " -H 'Transfer-Encoding: chunked' --data-binary @" + m_root +
                     "/body.in",
                 "/digest.php");
        const std::string digest =
            runCommand("md5sum < " + m_root + "/body.in").output.substr(0, 32);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, c.method + " " + std::to_string(c.body.size()) + " " +
                                   std::to_string(c.body.size()) + " " + digest + " no-te");
    }
    // Chunks of odd sizes with extensions and a trailer, on a connection kept for the next one.
    Client client(m_port);
    client.send(
        "POST /digest.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3;name=value\r\nabc\r\n1\r\nd\r\nA\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n");
    const std::string answer = client.readAnswer();
    EXPECT_TRUE(answer.ends_with("POST 14 14 " +
                                 runCommand("printf abcd0123456789 | md5sum").output.substr(0, 32) +
                                 " no-te"))
        << answer;
    client.send("GET /app/page.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(client.readAnswer().ends_with("\r\n\r\na file\n"));
}

}  // namespace
}  // namespace tolvex::testing
