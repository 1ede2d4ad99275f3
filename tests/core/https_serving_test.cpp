// The real server with HTTPS on: curl trusting the certificate it made or pinning its key,
// Python's ssl module, openssl s_client with old protocols, headless Chromium accepting the
// key by its hash, handshakes that abuse the port beside honest clients, plain HTTP on the
// HTTPS port and the redirect of the plain one, a page's view of the scheme.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/password_hash.h"
#include "support/command_output.h"
#include "support/serving_fixture.h"

namespace tolvex::testing {
namespace {

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The base64 SHA-256 of the made certificate's public key, as curl and Chromium pin it.
std::string publicKeyHash() {
    return firstLine(runCommand("openssl x509 -in https-certificate.pem -pubkey -noout"
                                " | openssl pkey -pubin -outform der"
                                " | openssl dgst -sha256 -binary | base64")
                         .output);
}

class HttpsServingTest : public ServingTest {
protected:
    void SetUp() override {
        ServingTest::SetUp();
        restartWith([](core::ServerSettings&) {});
    }

    // Restarts the server with HTTPS on a free port, beside plain HTTP, and what change adds.
    template <typename Change>
    void restartWith(Change change) {
        stopServer();
        core::ServerSettings& settings = core::serverSettings();
        settings.httpsEnabled = 1;
        settings.httpsPort = 0;
        settings.plainHttpKept = 1;
        settings.redirectToHttps = 0;
        change(settings);
        core::serverState().running = 1;
        ASSERT_TRUE(control::processServer().start(core::serverSettings()));
        m_httpsPort = std::to_string(control::processServer().httpsPort());
        m_port = control::processServer().port();
    }

    CommandResult curlUrl(const std::string& options, const std::string& url) {
        return runCommand("curl -s --max-time 20 -o body.out " + options + " '" + url + "'");
    }
    std::string https(const std::string& path, const std::string& host = "localhost") {
        return "https://" + host + ":" + m_httpsPort + path;
    }

    std::string m_httpsPort;
};

TEST_F(HttpsServingTest, CurlTrustingTheMadeCertificateGetsEveryKindOfAnswer) {
    ASSERT_TRUE(linkSystemPhpCgi());
    std::string large(5 * 1000 * 1000 + 17, '\0');
    for (std::size_t index = 0; index < large.size(); ++index) {
        large[index] = static_cast<char>(index * 31 % 253);
    }
    writeFile("large.bin", large);
    writeFile("a.txt", "text file");
    writeFile("docs/note.txt", "note");
    writeFile("scheme.php",
              "<?php echo $_SERVER['HTTPS'] ?? '-', ' ', $_SERVER['REQUEST_SCHEME'] ?? '-', ' ',"
              " $_SERVER['SERVER_PORT']; ?>");
    const std::string trusting = "--cacert https-certificate.pem -w '%{http_code}'";
    struct Case {
        const char* name;
        std::string options;
        std::string path;
        std::string code;
        std::string body;  // the whole body, or empty: not looked at
    };
    const Case cases[] = {
        {"a small file", "", "/a.txt", "200", "text file"},
        {"a file larger than the socket takes at once", "", "/large.bin", "200", large},
        {"a range", "-r 5-", "/a.txt", "206", "file"},
        {"a listing", "", "/docs/", "200", ""},
        {"a folder's redirect", "", "/docs", "301", ""},
        {"a missing name", "", "/missing", "404", ""},
        {"a page sees the scheme and the port", "", "/scheme.php", "200",
         "on https " + m_httpsPort},
        {"over TLS 1.2", "--tlsv1.2 --tls-max 1.2", "/a.txt", "200", "text file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(curlUrl(trusting + " " + c.options, https(c.path)).output, c.code);
        if (!c.body.empty()) {
            EXPECT_TRUE(readFile("body.out") == c.body) << readFile("body.out").substr(0, 200);
        }
    }
    // Two requests on one kept connection, and the key pinned instead of the certificate.
    EXPECT_EQ(runCommand("curl -s --cacert https-certificate.pem -w '%{num_connects}'"
                         " -o /dev/null '" +
                         https("/a.txt") + "' -o /dev/null '" + https("/docs/note.txt") + "'")
                  .output,
              "10");
    EXPECT_EQ(curlUrl("-k -w '%{http_code}' --pinnedpubkey sha256//" + publicKeyHash(),
                      https("/a.txt", "127.0.0.1"))
                  .output,
              "200");
    // The fingerprint the log shows is the certificate's, as openssl tells it.
    const std::string fingerprint = firstLine(
        runCommand("openssl x509 -in https-certificate.pem -noout -fingerprint -sha256").output);
    ASSERT_TRUE(fingerprint.starts_with("sha256 Fingerprint=")) << fingerprint;
    EXPECT_TRUE(m_log.contains("HTTPS certificate SHA-256 fingerprint: " + fingerprint.substr(19)))
        << fingerprint;
    EXPECT_TRUE(m_log.contains("Address for clients: https://127.0.0.1:" + m_httpsPort + "/"));
}

TEST_F(HttpsServingTest, PythonVerifiesTheNameAndOldProtocolsAreRefused) {
    writeFile("a.txt", "text file");
    std::ofstream("client.py")
        << "import socket, ssl\n"
           "context = ssl.create_default_context(cafile='https-certificate.pem')\n"
           "with socket.create_connection(('127.0.0.1', " +
               m_httpsPort +
               ")) as raw:\n"
               "    with context.wrap_socket(raw, server_hostname='localhost') as tls:\n"
               "        tls.sendall(b'GET /a.txt HTTP/1.1\\r\\nHost: x\\r\\n"
               "Connection: close\\r\\n\\r\\n')\n"
               "        answer = b''\n"
               "        while chunk := tls.recv(4096):\n"
               "            answer += chunk\n"
               "        print(tls.version(), answer.split(b'\\r\\n\\r\\n')[1].decode())\n"
               // Two requests in two records sent at once: both answered, in order.
               "with socket.create_connection(('127.0.0.1', " +
               m_httpsPort +
               ")) as raw:\n"
               "    with context.wrap_socket(raw, server_hostname='localhost') as tls:\n"
               "        tls.sendall(b'GET /a.txt HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n')\n"
               "        tls.sendall(b'GET /a.txt HTTP/1.1\\r\\nHost: x\\r\\n"
               "Connection: close\\r\\n\\r\\n')\n"
               "        answer = b''\n"
               "        while chunk := tls.recv(4096):\n"
               "            answer += chunk\n"
               "        print(answer.count(b'HTTP/1.1 200 OK'), answer.count(b'text file'))\n";
    EXPECT_EQ(runCommand("timeout 30 python3 client.py 2>&1").output, "TLSv1.3 text file\n2 2\n");
    const std::string client = "openssl s_client -connect 127.0.0.1:" + m_httpsPort +
                               " -CAfile https-certificate.pem -brief";
    for (const char* version : {"-tls1", "-tls1_1"}) {
        const CommandResult run =
            runCommand(client + " " + version + " -cipher 'DEFAULT:@SECLEVEL=0' </dev/null 2>&1");
        EXPECT_NE(run.status, 0) << version;
        EXPECT_NE(run.output.find("alert protocol version"), std::string::npos) << run.output;
    }
}

TEST_F(HttpsServingTest, HeadlessChromiumAcceptsTheCertificateByItsKey) {
    const char* chromium = "/usr/bin/chromium";
    ASSERT_TRUE(std::filesystem::exists(chromium)) << "chromium is not installed";
    writeFile("index.html", "<html><body>served over tls</body></html>");
    std::string command = std::string(chromium) +
                          " --headless --disable-gpu --no-first-run --disable-quic"
                          " --disable-background-networking --disable-component-update"
                          " --disable-sync --user-data-dir=profile"
                          " --ignore-certificate-errors-spki-list=" +
                          publicKeyHash() + " --dump-dom " + https("/") + " 2>/dev/null";
    if (::geteuid() == 0) {
        command += " --no-sandbox";
    }
    EXPECT_NE(runCommand("timeout 60 " + command).output.find("served over tls"),
              std::string::npos);
}

// What a client can send the HTTPS port instead of a handshake: each gets a clear end, never a
// hang, and none holds up the honest clients.
TEST_F(HttpsServingTest, HandshakeAbuseEndsClearlyWhileHonestClientsAreServed) {
    writeFile("a.txt", "text file");
    const int port = std::stoi(m_httpsPort);
    struct Case {
        const char* name;
        std::string sent;
        std::string answerStart;  // empty: closed with no answer
    };
    const Case cases[] = {
        {"garbage", std::string("\x01\x02\x03 not tls at all\r\n\r\n", 23), ""},
        {"an SSLv2 hello", std::string("\x80\x2e\x01\x00\x02\x00\x15\x00\x00\x00\x10", 11), ""},
        {"plain HTTP, told in clear to use https", "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        // A fatal alert (unexpected_message), then the close.
        {"a handshake record that is not a hello", std::string("\x16\x03\x01\x00\x05hello", 10),
         std::string("\x15\x03\x03\x00\x02\x02", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port);
        client.send(c.sent);
        const std::string answer = client.readToEnd(std::chrono::seconds(10));
        if (c.answerStart.empty()) {
            EXPECT_EQ(answer, "");
        } else {
            EXPECT_TRUE(answer.starts_with(c.answerStart)) << answer;
        }
        if (c.answerStart.starts_with("HTTP")) {
            EXPECT_NE(answer.find("https://"), std::string::npos) << answer;
        }
    }
    EXPECT_TRUE(
        eventually([&] { return m_log.contains("127.0.0.1 : Plain HTTP on the HTTPS port"); }));

    // 500 handshakes that never begin or stop half-way hold no thread: honest clients are
    // served meanwhile, and the silent ones are ended at the time-out.
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 500; ++i) {
        silent.push_back(std::make_unique<Client>(port));
        if (i % 2 == 1) {
            silent.back()->send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
        }
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(
            curlUrl("--cacert https-certificate.pem -w '%{http_code}'", https("/a.txt")).output,
            "200");
    }
    for (std::unique_ptr<Client>& client : silent) {
        EXPECT_EQ(client->readToEnd(std::chrono::seconds(20)), "") << "closed at the time-out";
    }
}

// The blacklist is held against a client before its handshake: a listed one gets no byte of TLS.
TEST_F(HttpsServingTest, ABlackListedClientIsRefusedBeforeItsHandshake) {
    std::ofstream("blacklist.txt") << "::1\n";
    Client listed(std::stoi(m_httpsPort), Loopback::Ipv6);
    listed.send(std::string("\x16\x03\x01\x00\x05hello", 10));
    EXPECT_EQ(listed.readToEnd(std::chrono::seconds(10)), "");
    EXPECT_TRUE(eventually([&] { return m_log.contains("IP black-listed : ::1"); }));
    EXPECT_EQ(curlUrl("--cacert https-certificate.pem -w '%{http_code}'", https("/")).output, "200")
        << "the others are served";
}

TEST_F(HttpsServingTest, ThePlainPortRedirectsOrIsNotOpenedAtAll) {
    writeFile("a.txt", "text file");
    restartWith([](core::ServerSettings& settings) { settings.redirectToHttps = 1; });
    const std::string plain = "http://127.0.0.1:" + std::to_string(m_port);
    EXPECT_EQ(curlUrl("-w '%{http_code} %{redirect_url}'", plain + "/a.txt?x=1").output,
              "301 https://127.0.0.1:" + m_httpsPort + "/a.txt?x=1");
    EXPECT_EQ(curlUrl("--cacert https-certificate.pem -L -w '%{http_code}'",
                      "http://localhost:" + std::to_string(m_port) + "/a.txt")
                  .output,
              "200");
    EXPECT_EQ(readFile("body.out"), "text file");

    restartWith([](core::ServerSettings& settings) { settings.plainHttpKept = 0; });
    EXPECT_EQ(control::processServer().port(), 0) << "HTTPS instead of plain HTTP";
    EXPECT_EQ(curlUrl("--cacert https-certificate.pem -w '%{http_code}'", https("/a.txt")).output,
              "200");
}

// With HTTPS the password never crosses the network in clear, and Start says nothing of it.
TEST_F(HttpsServingTest, ThePasswordOverHttpsIsNotWarnedAbout) {
    writeFile("a.txt", "text file");
    restartWith([](core::ServerSettings& settings) {
        settings.passwordRequired = 1;
        settings.userName = "anne";
        settings.passwordHash = core::hashPassword("pw");
    });
    EXPECT_EQ(curlUrl("--cacert https-certificate.pem -w '%{http_code}'", https("/a.txt")).output,
              "401");
    EXPECT_EQ(
        curlUrl("--cacert https-certificate.pem -u anne:pw -w '%{http_code}'", https("/a.txt"))
            .output,
        "200");
    for (const std::string& line : m_log.lines()) {
        EXPECT_EQ(line.find("in clear"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace tolvex::testing
