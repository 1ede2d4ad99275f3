// The pieces every script run is made of: its tag, and the gateway pieces of a PHP run (the
// environment, the page's header block).
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "core/cgi_request.h"
#include "core/script_runner.h"
#include "platform/process.h"
#include "support/working_folder.h"

namespace tolvex::core {
namespace {

using testing::readFile;
using testing::WorkingFolder;
using testing::writeFile;

TEST(RunTag, IsDistinctAcrossConcurrentRunsAndCarriesTheProcessIdAndTheStamp) {
    constexpr int kThreads = 8;
    constexpr int kTagsPerThread = 500;
    std::mutex lock;
    std::set<std::string> tags;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<std::string> mine;
            for (int i = 0; i < kTagsPerThread; ++i) {
                mine.push_back(nextRunTag());
            }
            std::lock_guard<std::mutex> hold(lock);
            tags.insert(mine.begin(), mine.end());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(tags.size(), static_cast<std::size_t>(kThreads * kTagsPerThread));
    // The stamp and the sequence repeat after a restart; the process id sets the runs apart.
    const std::string processPart = std::to_string(::getpid()) + "-";
    for (const std::string& tag : tags) {
        std::size_t dash = tag.find('-', processPart.size());
        ASSERT_TRUE(tag.starts_with(processPart) && dash != std::string::npos &&
                    dash > processPart.size() && dash + 1 < tag.size() &&
                    tag.find_first_not_of("0123456789-") == std::string::npos &&
                    tag.find('-', dash + 1) == std::string::npos)
            << tag;
    }
}

TEST(GatewayEnvironment, HoldsTheGatewayVariablesAndOneVariablePerField) {
    RequestHead head;
    head.method = "POST";
    head.target = "/app/form.php?a=1+2&b=%26";
    head.version = "HTTP/1.0";
    head.fields = {{"Host", "example.org:8080"},
                   {"Content-Type", "application/x-www-form-urlencoded"},
                   {"Content-Length", "7"},
                   {"User-Agent", "curl/8"},
                   {"Accept", "text/html"},
                   {"accept", "*/*"},
                   {"Cookie", "a=1"},
                   {"Cookie", "b=2"},
                   {"Proxy", "http://evil:1"},
                   {"X_Forwarded", "spoof"},
                   {"X-Bell", "ring\x07"}};
    GatewaySite site{"/srv/www/app/form.php",
                     "/app/form.php",
                     "/srv/www",
                     "tolvex HTTP Server 2.6",
                     "127.0.0.1",
                     8080,
                     "10.0.0.2",
                     50123,
                     {},
                     false,
                     "/x/y",
                     "/srv/www/x/y"};
    EXPECT_EQ(gatewayEnvironment(head, site, 7),
              (std::vector<std::string>{"GATEWAY_INTERFACE=CGI/1.1",
                                        "SERVER_SOFTWARE=tolvex HTTP Server 2.6",
                                        "SERVER_NAME=example.org",
                                        "SERVER_ADDR=127.0.0.1",
                                        "SERVER_PORT=8080",
                                        "SERVER_PROTOCOL=HTTP/1.0",
                                        "REQUEST_METHOD=POST",
                                        "REQUEST_URI=/app/form.php?a=1+2&b=%26",
                                        "QUERY_STRING=a=1+2&b=%26",
                                        "SCRIPT_FILENAME=/srv/www/app/form.php",
                                        "SCRIPT_NAME=/app/form.php",
                                        "DOCUMENT_ROOT=/srv/www",
                                        "REMOTE_ADDR=10.0.0.2",
                                        "REMOTE_PORT=50123",
                                        "PATH_INFO=/x/y",
                                        "PATH_TRANSLATED=/srv/www/x/y",
                                        "CONTENT_TYPE=application/x-www-form-urlencoded",
                                        "CONTENT_LENGTH=7",
                                        "REDIRECT_STATUS=200",
                                        "HTTP_HOST=example.org:8080",
                                        "HTTP_USER_AGENT=curl/8",
                                        "HTTP_ACCEPT=text/html, */*",
                                        "HTTP_COOKIE=a=1; b=2"}));

    // Without a body, no content variables; a strange Host or version is not believed.
    head.method = "GET";
    head.target = "/x.php";
    head.version = "HTTP/9";
    head.fields = {{"Host", "a b<script>"}};
    std::vector<std::string> bare = gatewayEnvironment(head, site, -1);
    EXPECT_EQ(std::count_if(bare.begin(), bare.end(),
                            [](const std::string& e) { return e.starts_with("CONTENT_"); }),
              0);
    EXPECT_NE(std::find(bare.begin(), bare.end(), "SERVER_NAME=127.0.0.1"), bare.end());
    EXPECT_NE(std::find(bare.begin(), bare.end(), "SERVER_PROTOCOL=HTTP/1.1"), bare.end());
    EXPECT_NE(std::find(bare.begin(), bare.end(), "QUERY_STRING="), bare.end());

    // The server's password accepted: the page learns who, never the password; with it off, a
    // page that asks for its own credentials reads them as before.
    head.fields = {{"Host", "example.org"}, {"Authorization", "Basic YW5uZTpzZWNyZXQ="}};
    auto has = [](const std::vector<std::string>& environment, std::string_view entry) {
        return std::find(environment.begin(), environment.end(), entry) != environment.end();
    };
    auto anyStartsWith = [](const std::vector<std::string>& environment, std::string_view start) {
        return std::any_of(environment.begin(), environment.end(),
                           [&](const std::string& e) { return e.starts_with(start); });
    };
    const std::vector<std::string> open = gatewayEnvironment(head, site, -1);
    EXPECT_TRUE(has(open, "HTTP_AUTHORIZATION=Basic YW5uZTpzZWNyZXQ="));
    EXPECT_FALSE(anyStartsWith(open, "AUTH_TYPE=") || anyStartsWith(open, "REMOTE_USER="));
    site.authenticatedUser = "anne";
    const std::vector<std::string> guarded = gatewayEnvironment(head, site, -1);
    EXPECT_TRUE(has(guarded, "AUTH_TYPE=Basic"));
    EXPECT_TRUE(has(guarded, "REMOTE_USER=anne"));
    EXPECT_FALSE(anyStartsWith(guarded, "HTTP_AUTHORIZATION="));
}

TEST(GatewayHead, BecomesTheHeadOfTheAnswer) {
    struct Case {
        const char* name;
        std::string output;
        GatewayHeadRead read;
        std::string answerHead;  // with a body of 2 bytes
        std::string body;
    };
    const std::string server = "Server: tolvex HTTP Server 2.6\r\n";
    const std::string closing = "Content-Length: 2\r\nConnection: close\r\n\r\n";
    const std::vector<Case> cases = {
        {"php's usual block",
         "X-Powered-By: PHP\r\nContent-type: text/html; charset=UTF-8\r\n\r\nhi",
         GatewayHeadRead::Complete,
         "HTTP/1.1 200 OK\r\n" + server +
             "X-Powered-By: PHP\r\nContent-type: text/html; charset=UTF-8\r\n" + closing,
         "hi"},
        {"a status with its reason", "Status: 404 Not Found\nContent-Type: text/plain\n\nno",
         GatewayHeadRead::Complete,
         "HTTP/1.1 404 Not Found\r\n" + server + "Content-Type: text/plain\r\n" + closing, "no"},
        {"a status without reason", "Status: 303\r\nLocation: /a\r\n\r\n..",
         GatewayHeadRead::Complete,
         "HTTP/1.1 303 See Other\r\n" + server + "Location: /a\r\n" + closing, ".."},
        {"a location alone redirects", "Location: /next.php\r\n\r\nok", GatewayHeadRead::Complete,
         "HTTP/1.1 302 Found\r\n" + server + "Location: /next.php\r\n" + closing, "ok"},
        {"every cookie is kept; the server's own fields are not",
         "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nContent-Length: 99\r\nConnection: keep-alive\r\n"
         "Transfer-Encoding: chunked\r\nServer: other\r\n\r\n\r\n",
         GatewayHeadRead::Complete,
         "HTTP/1.1 200 OK\r\n" + server +
             "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nContent-Type: text/html\r\n" + closing,
         "\r\n"},
        {"not ended yet", "Content-Type: text/html\r\n", GatewayHeadRead::Incomplete, "", ""},
        {"nothing yet", "", GatewayHeadRead::Incomplete, "", ""},
        {"plain text", "hello world\n\n", GatewayHeadRead::Invalid, "", ""},
        {"no field before the empty line", "\r\nbody", GatewayHeadRead::Invalid, "", ""},
        {"a status out of range", "Status: 100 Continue\r\n\r\n", GatewayHeadRead::Invalid, "", ""},
        {"a status that is no number", "Status: OK\r\n\r\n", GatewayHeadRead::Invalid, "", ""},
        {"a control byte in a value", "X-A: a\rb\r\n\r\n", GatewayHeadRead::Invalid, "", ""},
        {"too long", "X-A: " + std::string(kGatewayHeadCapacity, 'a'), GatewayHeadRead::Invalid, "",
         ""},
    };
    for (const Case& c : cases) {
        GatewayHead head;
        std::size_t bodyStart = 0;
        ASSERT_EQ(parseGatewayHead(c.output, &head, &bodyStart), c.read) << c.name;
        if (c.read == GatewayHeadRead::Complete) {
            EXPECT_EQ(gatewayAnswerHead(head, 2), c.answerHead) << c.name;
            EXPECT_EQ(c.output.substr(bodyStart), c.body) << c.name;
        }
    }
}

}  // namespace
}  // namespace tolvex::core
