// The rules a request must keep before it is served, against the real server on loopback: heads
// a proxy could frame otherwise are refused and their connection closed, whatever follows them
// is never read as a request; an absolute-form target names the path after its authority.
#include <string>
#include <vector>

#include "support/serving_fixture.h"

namespace tolvex::testing {
namespace {

const std::string kServer = "Server: tolvex HTTP Server 2.6\r\n";

std::string bareAnswer(const std::string& status) {
    return "HTTP/1.1 " + status + "\r\n" + kServer +
           "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

class RequestRulesTest : public ServingTest {
protected:
    void SetUp() override {
        ServingTest::SetUp();
        writeFile("ok.txt", "fine");
        writeFile("secret.txt", "the secret");
    }
    // True when some line of the log names the path.
    bool logNames(const std::string& path) {
        for (const std::string& line : m_log.lines()) {
            if (line.find(path) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// The head sent first on a kept connection, then a request for /secret.txt that a reader going
// by the head's other reading would take as the body, or the other way round. The answer is
// the refusal alone, the connection closes, and /secret.txt is never reached.
TEST_F(RequestRulesTest, HeadsThatCouldBeFramedTwoWaysAreRefusedAndTheirConnectionClosed) {
    struct Case {
        const char* name;
        std::string head;
        std::string status;
        std::string reason;
    };
    const std::string get = "GET /ok.txt HTTP/1.1\r\n";
    const std::string bad = "400 Bad Request";
    const std::vector<Case> cases = {
        {"a folded Content-Length", get + "Host: x\r\nContent-Length: 0\r\n 37\r\n\r\n", bad,
         "obs-fold"},
        {"a blank before the colon", get + "Host: x\r\nContent-Length : 37\r\n\r\n", bad,
         "whitespace before a colon"},
        {"a lone CR", get + "Host: x\r\nX: 1\rContent-Length: 37\r\n\r\n", bad, "CR without LF"},
        {"a NUL in a field", get + std::string("Host: x\r\nX: \0\r\n\r\n", 17), bad,
         "NUL in the head"},
        {"lengths that disagree",
         "POST /ok.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 37\r\n\r\n", bad,
         "Content-Length repeated"},
        {"a length repeated",
         "POST /ok.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n", bad,
         "Content-Length repeated"},
        {"a length with chunks",
         "POST /ok.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nTransfer-Encoding: "
         "chunked\r\n\r\n",
         bad, "Content-Length with Transfer-Encoding"},
        {"a coding that does not end in chunked",
         "POST /ok.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n", bad,
         "Transfer-Encoding not ending in chunked"},
        {"no Host", get + "\r\n", bad, "no Host"},
        {"two Hosts", get + "Host: x\r\nHost: y\r\n\r\n", bad, "Host repeated"},
        {"another major version", "GET /ok.txt HTTP/9.9\r\nHost: x\r\n\r\n",
         "505 HTTP Version Not Supported", "HTTP version not supported"},
        {"a version that is not one", "GET /ok.txt HTTP/1.1.1\r\nHost: x\r\n\r\n", bad,
         "invalid HTTP version"},
    };
    const std::string smuggled = "GET /secret.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Client client(m_port);
        client.send(each.head + smuggled);
        EXPECT_EQ(client.readToEnd(), bareAnswer(each.status));
        EXPECT_TRUE(eventually([&] {
            return m_log.contains("127.0.0.1 : /!\\ Malformed request refused (" + each.reason +
                                  ")");
        }));
        EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }));
    }
    EXPECT_FALSE(logNames("secret.txt"));
    // The same request, well framed, is served and keeps its connection.
    Client client(m_port);
    client.send("GET /ok.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n" + smuggled);
    EXPECT_TRUE(client.readAnswer().ends_with("\r\n\r\nfine"));
    EXPECT_TRUE(client.readAnswer().ends_with("\r\n\r\nthe secret"));
}

// HTTP/1.0 needs no Host; a chunked body is accepted (and, being no length, ends the
// connection after the answer); the French log carries the refusal in its own words.
TEST_F(RequestRulesTest, OrdinaryHeadsAreServedAndTheRefusalIsLoggedInEitherLanguage) {
    EXPECT_TRUE(exchange("GET /ok.txt HTTP/1.0\r\n\r\n").ends_with("\r\n\r\nfine"));
    EXPECT_TRUE(
        exchange("POST /ok.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
            .starts_with("HTTP/1.1 200 OK\r\n"));
    stopServer();
    core::serverSettings().french = 1;
    startServer();
    EXPECT_EQ(exchange("GET /ok.txt HTTP/1.1\r\n\r\n"), bareAnswer("400 Bad Request"));
    // The log file's text is Windows-1252.
    EXPECT_TRUE(eventually([&] {
        return m_log.contains(
            "127.0.0.1 : /!\\ Requ\xEAte mal form\xE9"
            "e refus\xE9"
            "e (no Host)");
    }));
}

// An absolute-form target is served as its path, whatever host it names (the Host field then
// counts for nothing, as the protocol wants); one whose authority is not a host is refused.
TEST_F(RequestRulesTest, AbsoluteFormTargetsAreServedAsTheirPath) {
    const std::string port = std::to_string(m_port);
    const std::vector<std::string> targets = {"http://127.0.0.1:" + port + "/ok.txt",
                                              "HTTP://elsewhere.example/ok.txt?x=1",
                                              "https://[::1]/ok.txt"};
    for (const std::string& target : targets) {
        std::string answer = exchange("GET " + target + " HTTP/1.1\r\nHost: other\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << target << "\n" << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\nfine")) << target << "\n" << answer;
    }
    EXPECT_TRUE(eventually([&] { return m_log.contains("127.0.0.1 : " + m_root + "/ok.txt"); }));
    EXPECT_EQ(exchange("GET http://user@host/ok.txt HTTP/1.1\r\nHost: x\r\n\r\n"),
              bareAnswer("400 Bad Request"));
}

}  // namespace
}  // namespace tolvex::testing
