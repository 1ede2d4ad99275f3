// Real TLS clients against TlsConnection on a real socket: curl trusting the made certificate or
// pinning its public key, Python's ssl module, openssl s_client with each protocol version, and
// headless Chromium. The server here is the test's own: one connection at a time on a thread,
// each step of the session waited for with the platform's readiness waits, as a poller would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/tls_certificate.h"
#include "core/tls_connection.h"
#include "platform/file.h"
#include "platform/net.h"
#include "support/command_output.h"
#include "support/working_folder.h"

namespace tolvex::core {
namespace {

using testing::readFile;
using testing::runCommand;
using testing::WorkingFolder;
using testing::writeFile;

constexpr const char* kGreeting = "hello over TLS";
constexpr std::int64_t kStepWaitMilliseconds = 10000;

// Runs step until it is no longer waiting for the socket, waiting for the readiness it asks for;
// Failed when a wait times out.
template <typename Step>
auto untilDone(platform::Socket socket, Step step) {
    for (;;) {
        auto result = step();
        TlsProgress progress;
        if constexpr (std::is_same_v<decltype(result), TlsTransfer>) {
            progress = result.progress;
        } else {
            progress = result;
        }
        platform::WaitResult waited = platform::WaitResult::Ready;
        if (progress == TlsProgress::WantsRead) {
            waited = platform::waitReadable(socket, kStepWaitMilliseconds);
        } else if (progress == TlsProgress::WantsWrite) {
            waited = platform::waitWritable(socket, kStepWaitMilliseconds);
        } else {
            return result;
        }
        if (waited != platform::WaitResult::Ready) {
            return decltype(result){};  // Failed either way
        }
    }
}

// Answers every HTTPS request with kGreeting, "/file" with the file "served.bin", and a plain
// HTTP request on its port with a redirect to HTTPS.
class HttpsTestServer {
public:
    explicit HttpsTestServer(std::shared_ptr<const TlsServerContext> context)
        : m_context(std::move(context)) {
        platform::startSocketLayer();
        m_listener = platform::openTcpListener(0, 16);
        m_port = platform::boundPort(m_listener);
        m_thread = std::thread([this] { run(); });
    }
    ~HttpsTestServer() {
        m_stopping = true;
        platform::shutdownSocket(m_listener);
        m_thread.join();
        platform::closeSocket(m_listener);
    }
    int port() const { return m_port; }
    int served() const { return m_served; }

private:
    void run() {
        while (!m_stopping) {
            platform::PeerAddress peer;
            platform::Socket socket = platform::acceptConnection(m_listener, &peer);
            if (socket == platform::kInvalidSocket) {
                continue;
            }
            serve(socket);
            platform::closeSocket(socket);
        }
    }

    void serve(platform::Socket socket) {
        TlsConnection tls(m_context, socket);
        TlsProgress handshake = untilDone(socket, [&] { return tls.handshake(); });
        if (handshake == TlsProgress::NotTls && tls.looksLikePlainHttp()) {
            const std::string redirect =
                "HTTP/1.1 301 Moved Permanently\r\nLocation: https://localhost:" +
                std::to_string(m_port) + "/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            platform::sendSome(socket, redirect.data(), redirect.size());
            return;
        }
        if (handshake != TlsProgress::Done) {
            return;
        }
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos) {
            char buffer[4096];
            TlsTransfer got = untilDone(socket, [&] { return tls.read(buffer, sizeof buffer); });
            if (got.progress != TlsProgress::Done) {
                return;
            }
            request.append(buffer, got.count);
        }
        const bool wantsFile = request.rfind("GET /file ", 0) == 0;
        platform::ReadFile file;
        if (wantsFile) {
            file = platform::ReadFile::open("served.bin");
        }
        const std::int64_t length =
            wantsFile ? file.size() : static_cast<std::int64_t>(std::strlen(kGreeting));
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
                           "\r\nConnection: close\r\n\r\n";
        if (!wantsFile) {
            head += kGreeting;
        }
        for (std::size_t sent = 0; sent < head.size();) {
            TlsTransfer wrote = untilDone(
                socket, [&] { return tls.write(head.data() + sent, head.size() - sent); });
            if (wrote.progress != TlsProgress::Done) {
                return;
            }
            sent += wrote.count;
        }
        for (std::int64_t offset = 0; wantsFile && offset < length;) {
            TlsTransfer wrote =
                untilDone(socket, [&] { return tls.sendFileSome(file, offset, length - offset); });
            if (wrote.progress != TlsProgress::Done || wrote.count == 0) {
                return;
            }
            offset += static_cast<std::int64_t>(wrote.count);
        }
        untilDone(socket, [&] { return tls.close(); });
        ++m_served;
    }

    std::shared_ptr<const TlsServerContext> m_context;
    platform::Socket m_listener = platform::kInvalidSocket;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_served{0};
    std::thread m_thread;
};

class TlsClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CertificateNames names{{"studio", "localhost"}, {"127.0.0.1", "::1"}};
        CertificateOutcome made = keptOrMadeCertificate(
            m_folder.path().string(), names, static_cast<std::int64_t>(std::time(nullptr)));
        ASSERT_EQ(made.problem, CertificateProblem::None);
        m_server = std::make_unique<HttpsTestServer>(
            TlsServerContext::create(made.certificate.chainPem, made.certificate.keyPem));
        ASSERT_GT(m_server->port(), 0);
        m_port = std::to_string(m_server->port());
    }

    // curl on a URL of the server: its --write-out text, the body in body.out.
    testing::CommandResult curl(const std::string& options, const std::string& url) {
        return runCommand("curl -s --max-time 20 -o body.out " + options + " '" + url + "'");
    }
    std::string https(const std::string& host, const std::string& path = "/") {
        return "https://" + host + ":" + m_port + path;
    }

    WorkingFolder m_folder;
    std::unique_ptr<HttpsTestServer> m_server;
    std::string m_port;
};

TEST_F(TlsClientsTest, CurlTrustsTheMadeCertificateForEachOfItsNames) {
    const std::string trusting = "--cacert https-certificate.pem -w '%{http_code} %{http_version}'";
    for (std::string host : {"localhost", "127.0.0.1", "[::1]"}) {
        EXPECT_EQ(curl(trusting, https(host)).output, "200 1.1") << host;
        EXPECT_EQ(readFile("body.out"), kGreeting);
    }
    // The machine's name, resolved here to loopback as a LAN's DNS would resolve it.
    EXPECT_EQ(curl(trusting + " --resolve studio:" + m_port + ":127.0.0.1", https("studio")).output,
              "200 1.1");
    // A name the certificate was not made for, and a client that does not trust it.
    EXPECT_EQ(
        curl(trusting + " --resolve atelier:" + m_port + ":127.0.0.1", https("atelier")).status,
        60);
    EXPECT_EQ(curl("", https("localhost")).status, 60);
    // Asked for HTTP/2, the server picks HTTP/1.1, the one protocol it offers.
    EXPECT_EQ(curl(trusting + " --http2", https("localhost")).output, "200 1.1");
}

TEST_F(TlsClientsTest, CurlPinningThePublicKeyConnectsAndAnotherPinIsRefused) {
    const testing::CommandResult pin = runCommand(
        "openssl x509 -in https-certificate.pem -pubkey -noout | openssl pkey -pubin -outform der"
        " | openssl dgst -sha256 -binary | base64");
    ASSERT_EQ(pin.status, 0);
    const std::string hash = pin.output.substr(0, pin.output.find('\n'));
    EXPECT_EQ(
        curl("-k -w '%{http_code}' --pinnedpubkey sha256//" + hash, https("127.0.0.1")).output,
        "200");
    EXPECT_EQ(curl("-k --pinnedpubkey sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                   https("127.0.0.1"))
                  .status,
              90);  // CURLE_SSL_PINNEDPUBKEYNOTMATCH
}

TEST_F(TlsClientsTest, AFileGoesOutWholeThroughTheSession) {
    std::string served(5 * 1000 * 1000 + 17, '\0');
    for (std::size_t index = 0; index < served.size(); ++index) {
        served[index] = static_cast<char>(index * 31 % 253);
    }
    writeFile("served.bin", served);
    // TLS 1.2 and 1.3, each with its cipher suite in the verbose output.
    for (const char* version : {"--tlsv1.2 --tls-max 1.2", "--tlsv1.3"}) {
        const testing::CommandResult run =
            curl(std::string(version) + " -v --cacert https-certificate.pem 2>&1",
                 https("localhost", "/file"));
        EXPECT_TRUE(readFile("body.out") == served) << version;
        const bool tls12 = std::string(version).find("1.2 ") != std::string::npos;
        EXPECT_NE(run.output.find(tls12 ? "SSL connection using TLSv1.2 / ECDHE-ECDSA-"
                                        : "SSL connection using TLSv1.3 / TLS_"),
                  std::string::npos)
            << run.output;
    }
}

TEST_F(TlsClientsTest, PythonsSslModuleVerifiesTheCertificateAndTheName) {
    const std::string script =
        "import socket, ssl, sys\n"
        "context = ssl.create_default_context(cafile='https-certificate.pem')\n"
        "for name in ('localhost', '127.0.0.1'):\n"
        "    with socket.create_connection(('127.0.0.1', " +
        m_port +
        ")) as raw:\n"
        "        with context.wrap_socket(raw, server_hostname=name) as tls:\n"
        "            tls.sendall(b'GET / HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n')\n"
        "            answer = b''\n"
        "            while chunk := tls.recv(4096):\n"
        "                answer += chunk\n"
        "            print(name, tls.version(), answer.split(b'\\r\\n\\r\\n')[1].decode())\n"
        "try:\n"
        "    with socket.create_connection(('127.0.0.1', " +
        m_port +
        ")) as raw:\n"
        "        context.wrap_socket(raw, server_hostname='elsewhere')\n"
        "except ssl.SSLCertVerificationError:\n"
        "    print('elsewhere refused')\n";
    writeFile("client.py", script);
    const testing::CommandResult run = runCommand("python3 client.py 2>&1");
    EXPECT_EQ(run.output,
              "localhost TLSv1.3 hello over TLS\n127.0.0.1 TLSv1.3 hello over TLS\n"
              "elsewhere refused\n");
}

TEST_F(TlsClientsTest, OpensslClientGetsTls12And13AndIsRefusedTls10And11) {
    const std::string client = "openssl s_client -connect 127.0.0.1:" + m_port +
                               " -CAfile https-certificate.pem -verify_return_error -brief";
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        const testing::CommandResult run =
            runCommand("printf 'GET / HTTP/1.0\\r\\n\\r\\n' | " + client + " " + version + " 2>&1");
        EXPECT_NE(run.output.find(std::string("Protocol version: TLSv1.") + version[6]),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("Verification: OK"), std::string::npos) << run.output;
    }
    // Suites outside the intermediate list: CBC with SHA-1, and no forward secrecy.
    for (const char* suite : {"ECDHE-ECDSA-AES128-SHA", "AES128-GCM-SHA256"}) {
        const testing::CommandResult run =
            runCommand(client + " -tls1_2 -cipher " + suite + " </dev/null 2>&1");
        EXPECT_NE(run.status, 0) << suite;
        EXPECT_NE(run.output.find("alert handshake failure"), std::string::npos) << run.output;
    }
    // The client's own rules would not even offer these without the lowest security level:
    // then the server is the one that refuses.
    for (const char* version : {"-tls1", "-tls1_1"}) {
        const testing::CommandResult run =
            runCommand(client + " " + version + " -cipher 'DEFAULT:@SECLEVEL=0' </dev/null 2>&1");
        EXPECT_NE(run.status, 0) << version;
        EXPECT_NE(run.output.find("alert protocol version"), std::string::npos) << run.output;
    }
}

TEST_F(TlsClientsTest, PlainHttpOnTheTlsPortGetsARedirectAtOnce) {
    const testing::CommandResult run =
        curl("-w '%{http_code} %{redirect_url}'", "http://127.0.0.1:" + m_port + "/page.html");
    EXPECT_EQ(run.output, "301 https://localhost:" + m_port + "/");
}

TEST_F(TlsClientsTest, HeadlessChromiumLoadsAPageOverTheMadeCertificate) {
    const char* chromium = "/usr/bin/chromium";
    ASSERT_TRUE(std::filesystem::exists(chromium)) << "chromium is not installed";
    const testing::CommandResult pin = runCommand(
        "openssl x509 -in https-certificate.pem -pubkey -noout | openssl pkey -pubin -outform der"
        " | openssl dgst -sha256 -binary | base64");
    // Chromium takes no CA file: its list of trusted public keys stands for the user's "trust
    // this certificate", and still needs a handshake it accepts (an Ed25519 key fails here).
    std::string command = std::string(chromium) +
                          " --headless --disable-gpu --no-first-run --disable-quic"
                          " --disable-background-networking --disable-component-update"
                          " --disable-sync --user-data-dir=profile"
                          " --ignore-certificate-errors-spki-list=" +
                          pin.output.substr(0, pin.output.find('\n')) + " --dump-dom " +
                          https("localhost") + " 2>/dev/null";
    if (::geteuid() == 0) {
        command += " --no-sandbox";
    }
    const testing::CommandResult run = runCommand("timeout 60 " + command);
    EXPECT_NE(run.output.find(kGreeting), std::string::npos) << run.output;
}

}  // namespace
}  // namespace tolvex::core
