// HTTPS pieces on their own: the certificate made and kept in a working folder (read back with
// openssl x509), the user's own certificate, and TLS sessions driven one step at a time over a
// socket pair against an OpenSSL client in the same thread, so a step that waited would hang
// the test instead of passing.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/tls_certificate.h"
#include "core/tls_connection.h"
#include "support/command_output.h"
#include "support/test_sockets.h"
#include "support/working_folder.h"

namespace tolvex::core {
namespace {

using testing::readFile;
using testing::runCommand;
using testing::WorkingFolder;
using testing::writeFile;

constexpr std::int64_t kDay = 86400;

CertificateNames sampleNames() {
    return {{"studio", "Studio.local", "localhost"}, {"192.168.1.20", "fd00::20", "127.0.0.1"}};
}

std::int64_t now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

unsigned fileMode(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

std::string x509(const std::string& options) {
    return runCommand("openssl x509 -in https-certificate.pem -noout " + options + " 2>&1").output;
}

TEST(MadeCertificate, NamesTheMachineAndItsAddressesForAYearWithAPrivateKey) {
    WorkingFolder folder;
    CertificateOutcome outcome =
        keptOrMadeCertificate(folder.path().string(), sampleNames(), now());
    ASSERT_EQ(outcome.problem, CertificateProblem::None);
    EXPECT_TRUE(outcome.made);
    EXPECT_EQ(readFile(kMadeCertificateFile), outcome.certificate.chainPem);
    EXPECT_EQ(readFile(kMadeKeyFile), outcome.certificate.keyPem);
    EXPECT_EQ(fileMode(kMadeKeyFile), 0600u);
    // Only the two files: no temporary is left beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              2);

    const std::string names = x509("-ext subjectAltName");
    for (const char* name :
         {"DNS:studio", "DNS:studio.local", "DNS:localhost", "IP Address:192.168.1.20",
          "IP Address:FD00:0:0:0:0:0:0:20", "IP Address:127.0.0.1"}) {
        EXPECT_NE(names.find(name), std::string::npos) << name << " in " << names;
    }
    const std::string text = x509("-text");
    for (const char* part :
         {"Signature Algorithm: ecdsa-with-SHA256", "NIST CURVE: P-256", "CA:FALSE",
          "TLS Web Server Authentication", "Digital Signature", "Subject: CN = studio"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    // Valid for about a year: not over within 364 days, over within 366.
    EXPECT_EQ(runCommand("openssl x509 -in https-certificate.pem -noout -checkend " +
                         std::to_string(364 * kDay))
                  .status,
              0);
    EXPECT_EQ(runCommand("openssl x509 -in https-certificate.pem -noout -checkend " +
                         std::to_string(366 * kDay))
                  .status,
              1);
    EXPECT_GT(outcome.certificate.notAfterSeconds, now() + 364 * kDay);
    EXPECT_LT(outcome.certificate.notAfterSeconds, now() + 366 * kDay);
    // The fingerprint as openssl prints it, and the certificate its own trust anchor.
    EXPECT_EQ(x509("-fingerprint -sha256"),
              "sha256 Fingerprint=" + outcome.certificate.fingerprint + "\n");
    EXPECT_EQ(certificateFingerprint(outcome.certificate.chainPem),
              outcome.certificate.fingerprint);
    EXPECT_EQ(
        runCommand("openssl verify -CAfile https-certificate.pem https-certificate.pem").output,
        "https-certificate.pem: OK\n");
    EXPECT_NE(runCommand("openssl pkey -in https-key.pem -noout -text").output.find("prime256v1"),
              std::string::npos);
}

TEST(MadeCertificate, IsKeptWhileItServesAndMadeAgainNearItsEndOrForOtherNames) {
    WorkingFolder folder;
    const std::string place = folder.path().string();
    const std::int64_t start = now();
    CertificateOutcome first = keptOrMadeCertificate(place, sampleNames(), start);
    ASSERT_EQ(first.problem, CertificateProblem::None);
    std::string fingerprint = first.certificate.fingerprint;

    struct Step {
        const char* name;
        std::function<void()> change;
        std::int64_t at;
        CertificateNames names;
        bool madeAgain;
    };
    CertificateNames moved = sampleNames();
    moved.addresses[0] = "192.168.1.21";
    CertificateNames renamed = sampleNames();
    renamed.hostNames[0] = "atelier";
    CertificateNames reordered = sampleNames();
    std::swap(reordered.addresses[0], reordered.addresses[2]);
    reordered.addresses.push_back("FD00:0::20");  // the same address in another form
    const std::int64_t lastKeptDay = start + (kMadeCertificateDays - kRemakeBeforeEndDays) * kDay;
    auto nothing = [] {};
    const std::vector<Step> steps = {
        {"a day later", nothing, start + kDay, sampleNames(), false},
        {"the same names in another order", nothing, start + kDay, reordered, false},
        {"just before the last 30 days", nothing, lastKeptDay - 3700, sampleNames(), false},
        {"within the last 30 days", nothing, lastKeptDay - 3500 + kDay, sampleNames(), true},
        {"another address", nothing, start, moved, true},
        {"another host name", nothing, start, renamed, true},
        {"the key readable by others",
         [] { std::filesystem::permissions("https-key.pem", std::filesystem::perms(0644)); }, start,
         renamed, true},
        {"the key of another certificate",
         [] {
             runCommand(
                 "openssl ecparam -name prime256v1 -genkey -noout -out other.pem && "
                 "chmod 600 other.pem && mv other.pem https-key.pem");
         },
         start, renamed, true},
        {"a certificate file that is not one", [] { writeFile("https-certificate.pem", "x"); },
         start, renamed, true},
        {"a clock set back before it began", nothing, start - kDay, renamed, true},
    };
    for (const Step& step : steps) {
        step.change();
        CertificateOutcome outcome = keptOrMadeCertificate(place, step.names, step.at);
        ASSERT_EQ(outcome.problem, CertificateProblem::None) << step.name;
        EXPECT_EQ(outcome.made, step.madeAgain) << step.name;
        EXPECT_EQ(outcome.certificate.fingerprint != fingerprint, step.madeAgain) << step.name;
        EXPECT_EQ(fileMode(kMadeKeyFile), 0600u) << step.name;
        EXPECT_EQ(certificateFingerprint(readFile(kMadeCertificateFile)),
                  outcome.certificate.fingerprint)
            << step.name;
        fingerprint = outcome.certificate.fingerprint;
    }
}

TEST(UserCertificate, IsLoadedWithItsChainOrRefusedForWhatIsWrongWithIt) {
    WorkingFolder folder;
    ASSERT_EQ(runCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout user-key.pem "
                         "-out user-cert.pem -days 30 -subj /CN=example.lan 2>/dev/null && "
                         "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-key.pem "
                         "-out ca.pem -days 30 -subj /CN=Example-CA 2>/dev/null && "
                         "cat user-cert.pem ca.pem > chain.pem && "
                         "openssl pkey -in user-key.pem -aes256 -passout pass:secret "
                         "-out encrypted-key.pem")
                  .status,
              0);
    CertificateOutcome loaded = loadCertificateFiles("chain.pem", "user-key.pem", now());
    ASSERT_EQ(loaded.problem, CertificateProblem::None);
    EXPECT_FALSE(loaded.made);
    EXPECT_EQ(loaded.certificate.chainPem, readFile("chain.pem"));
    const std::string openssl =
        runCommand("openssl x509 -in user-cert.pem -noout -fingerprint -sha256").output;
    EXPECT_EQ(openssl, "sha256 Fingerprint=" + loaded.certificate.fingerprint + "\n");
    EXPECT_NE(TlsServerContext::create(loaded.certificate.chainPem, loaded.certificate.keyPem),
              nullptr);

    struct Case {
        const char* name;
        const char* certificate;
        const char* key;
        std::int64_t at;
        CertificateProblem problem;
    };
    const std::vector<Case> cases = {
        {"no certificate file", "missing.pem", "user-key.pem", now(),
         CertificateProblem::CertificateUnreadable},
        {"a key for a certificate", "user-key.pem", "user-key.pem", now(),
         CertificateProblem::CertificateUnreadable},
        {"no key file", "user-cert.pem", "missing.pem", now(), CertificateProblem::KeyUnreadable},
        {"an encrypted key, never prompted for", "user-cert.pem", "encrypted-key.pem", now(),
         CertificateProblem::KeyUnreadable},
        {"another certificate's key", "user-cert.pem", "ca-key.pem", now(),
         CertificateProblem::KeyDoesNotMatch},
        {"expired", "user-cert.pem", "user-key.pem", now() + 31 * kDay,
         CertificateProblem::NotValidNow},
        {"not valid yet", "user-cert.pem", "user-key.pem", now() - kDay,
         CertificateProblem::NotValidNow},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(loadCertificateFiles(each.certificate, each.key, each.at).problem, each.problem)
            << each.name;
    }
    EXPECT_EQ(TlsServerContext::create(readFile("user-cert.pem"), readFile("ca-key.pem")), nullptr);
}

// ---- Sessions over a socket pair -------------------------------------------------------------

struct SocketPair {
    int server = -1;
    int client = -1;
    SocketPair() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            server = ends[0];
            client = ends[1];
            // Small buffers, so that writes fill them and must wait for the reader.
            int size = 4096;
            for (int end : ends) {
                ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
                testing::makeNonBlocking(end);
            }
        }
    }
    ~SocketPair() {
        for (int end : {server, client}) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
};

struct ClientContextFreer {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct ClientFreer {
    void operator()(SSL* session) const { SSL_free(session); }
};
using ClientContext = std::unique_ptr<SSL_CTX, ClientContextFreer>;
using Client = std::unique_ptr<SSL, ClientFreer>;

// A client that trusts the made certificate and checks the name "localhost".
ClientContext clientContext(const std::string& certificatePem, int maximumVersion) {
    ClientContext context(SSL_CTX_new(TLS_client_method()));
    BIO* text = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
    X509* anchor = PEM_read_bio_X509(text, nullptr, nullptr, nullptr);
    BIO_free(text);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()), anchor);
    X509_free(anchor);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_max_proto_version(context.get(), maximumVersion);
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_CLIENT);
    return context;
}

Client clientOn(SSL_CTX* context, int socket, SSL_SESSION* resumed = nullptr) {
    Client client(SSL_new(context));
    SSL_set_fd(client.get(), socket);
    SSL_set_connect_state(client.get());
    SSL_set1_host(client.get(), "localhost");
    SSL_set_tlsext_host_name(client.get(), "localhost");
    if (resumed != nullptr) {
        SSL_set_session(client.get(), resumed);
    }
    return client;
}

bool clientWaits(SSL* client, int result) {
    int error = SSL_get_error(client, result);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

class TlsSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        CertificateOutcome made =
            keptOrMadeCertificate(m_folder.path().string(), sampleNames(), now());
        ASSERT_EQ(made.problem, CertificateProblem::None);
        m_certificatePem = made.certificate.chainPem;
        m_context = TlsServerContext::create(made.certificate.chainPem, made.certificate.keyPem);
        ASSERT_NE(m_context, nullptr);
    }

    // Both handshakes, in turns on this thread until both are done; false if either failed or
    // they did not end within the turns (a session that waited for the other would never end).
    bool handshakeBoth(TlsConnection& server, SSL* client, std::vector<TlsProgress>* steps) {
        bool serverDone = false;
        bool clientDone = false;
        for (int turn = 0; turn < 1000 && !(serverDone && clientDone); ++turn) {
            if (!serverDone) {
                TlsProgress step = server.handshake();
                steps->push_back(step);
                if (step != TlsProgress::WantsRead && step != TlsProgress::WantsWrite &&
                    step != TlsProgress::Done) {
                    return false;
                }
                serverDone = step == TlsProgress::Done;
            }
            if (!clientDone) {
                int result = SSL_do_handshake(client);
                if (result != 1 && !clientWaits(client, result)) {
                    return false;
                }
                clientDone = result == 1;
            }
        }
        return serverDone && clientDone;
    }

    WorkingFolder m_folder;
    std::string m_certificatePem;
    std::shared_ptr<const TlsServerContext> m_context;
};

TEST_F(TlsSessionTest, HandshakeAndTransfersGoInSmallStepsThatNeverWait) {
    const std::string upload(300 * 1000, 'u');
    std::string served(1 << 20, '\0');
    for (std::size_t index = 0; index < served.size(); ++index) {
        served[index] = static_cast<char>(index * 7 % 251);
    }
    writeFile("served.bin", served);
    platform::ReadFile file = platform::ReadFile::open("served.bin");
    ASSERT_TRUE(file.isOpen());

    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
        SocketPair pair;
        ClientContext context = clientContext(m_certificatePem, version);
        Client client = clientOn(context.get(), pair.client);
        TlsConnection server(m_context, pair.server);
        // Nothing sent yet: the first step comes back at once, asking to read.
        EXPECT_EQ(server.handshake(), TlsProgress::WantsRead);
        std::vector<TlsProgress> steps;
        ASSERT_TRUE(handshakeBoth(server, client.get(), &steps)) << server.failureReason();
        EXPECT_EQ(server.protocolVersion(), version == TLS1_2_VERSION ? "TLSv1.2" : "TLSv1.3");
        EXPECT_EQ(SSL_get_verify_result(client.get()), X509_V_OK);

        // The file one way (sendFileSome), a body the other (read), both at once on one thread.
        std::int64_t fileSent = 0;
        std::string clientReceived;
        std::size_t uploaded = 0;
        std::string serverReceived;
        int serverWaitsToWrite = 0;
        for (int turn = 0; turn < 100000 && (clientReceived.size() < served.size() ||
                                             serverReceived.size() < upload.size());
             ++turn) {
            if (fileSent < static_cast<std::int64_t>(served.size())) {
                TlsTransfer sent = server.sendFileSome(file, fileSent, file.size() - fileSent);
                ASSERT_NE(sent.progress, TlsProgress::Failed) << server.failureReason();
                serverWaitsToWrite += sent.progress == TlsProgress::WantsWrite;
                fileSent += static_cast<std::int64_t>(sent.count);
            }
            char buffer[8192];
            TlsTransfer got = server.read(buffer, sizeof buffer);
            ASSERT_TRUE(got.progress == TlsProgress::Done || got.progress == TlsProgress::WantsRead)
                << server.failureReason();
            serverReceived.append(buffer, got.count);
            if (uploaded < upload.size()) {
                std::size_t written = 0;
                int result = SSL_write_ex(client.get(), upload.data() + uploaded,
                                          upload.size() - uploaded, &written);
                ASSERT_TRUE(result == 1 || clientWaits(client.get(), result));
                uploaded += written;
            }
            std::size_t count = 0;
            int result = SSL_read_ex(client.get(), buffer, sizeof buffer, &count);
            ASSERT_TRUE(result == 1 || clientWaits(client.get(), result));
            clientReceived.append(buffer, count);
        }
        EXPECT_TRUE(clientReceived == served);
        EXPECT_TRUE(serverReceived == upload);
        EXPECT_GT(serverWaitsToWrite, 0);  // the small buffers did fill
        EXPECT_EQ(server.sendFileSome(file, fileSent, 100).count, 0u);  // the file's end

        // The clean close: the client reads the close_notify as the end.
        EXPECT_EQ(server.close(), TlsProgress::Done);
        char buffer[16];
        std::size_t count = 0;
        EXPECT_EQ(SSL_read_ex(client.get(), buffer, sizeof buffer, &count), 0);
        EXPECT_EQ(SSL_get_error(client.get(), 0), SSL_ERROR_ZERO_RETURN);
        SSL_shutdown(client.get());
        // And the server sees the client's own alert as the peer closing.
        EXPECT_EQ(server.read(buffer, sizeof buffer).progress, TlsProgress::PeerClosed);
    }
}

TEST_F(TlsSessionTest, AReturningClientResumesItsSessionWithATicket) {
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
        ClientContext context = clientContext(m_certificatePem, version);
        SSL_SESSION* saved = nullptr;
        for (int visit = 0; visit < 2; ++visit) {
            SocketPair pair;
            Client client = clientOn(context.get(), pair.client, saved);
            TlsConnection server(m_context, pair.server);
            std::vector<TlsProgress> steps;
            ASSERT_TRUE(handshakeBoth(server, client.get(), &steps)) << server.failureReason();
            // TLS 1.3 tickets come after the handshake: one exchange brings them.
            ASSERT_EQ(server.write("hello", 5).count, 5u);
            char buffer[16];
            std::size_t count = 0;
            ASSERT_EQ(SSL_read_ex(client.get(), buffer, sizeof buffer, &count), 1);
            EXPECT_EQ(SSL_session_reused(client.get()), visit == 1 ? 1 : 0) << "visit " << visit;
            if (visit == 0) {
                saved = SSL_get1_session(client.get());
                ASSERT_NE(saved, nullptr);
                EXPECT_EQ(SSL_SESSION_has_ticket(saved), 1);
            }
            // OpenSSL takes a session that was not shut down cleanly for one not to resume.
            EXPECT_EQ(server.close(), TlsProgress::Done);
            SSL_shutdown(client.get());
        }
        SSL_SESSION_free(saved);
    }
}

TEST_F(TlsSessionTest, WhatIsNotATlsHandshakeIsToldApartAndNeverWaitedFor) {
    struct Case {
        const char* name;
        std::string sent;
        TlsProgress progress;
        bool plainHttp;
    };
    // An SSLv2-format hello (as very old clients sent one), asking for TLS 1.0.
    const std::string sslv2Hello(
        "\x80\x2e\x01\x03\x01\x00\x15\x00\x00\x00\x10"
        "\x00\x00\x35\x00\x00\x2f\x00\x00\x0a\x07\x00\xc0"
        "\x00\x00\x05\x00\x00\x04\x01\x00\x80"
        "0123456789abcdef",
        48);
    const std::vector<Case> cases = {
        {"plain HTTP", "GET /index.html HTTP/1.1\r\nHost: studio\r\n\r\n", TlsProgress::NotTls,
         true},
        {"plain HTTP in lower case", "get / HTTP/1.0\r\n\r\n", TlsProgress::NotTls, true},
        {"an SSLv2 hello", sslv2Hello, TlsProgress::NotTls, false},
        {"noise", std::string("\x00\x01\x02\xff", 4), TlsProgress::NotTls, false},
        {"a handshake record holding noise", std::string("\x16\x03\x01\x00\x05hello", 10),
         TlsProgress::Failed, false},
        {"a record of another type", std::string("\x17\x03\x03\x00\x05hello", 10),
         TlsProgress::NotTls, false},
    };
    for (const Case& each : cases) {
        SocketPair pair;
        ASSERT_EQ(::send(pair.client, each.sent.data(), each.sent.size(), 0),
                  static_cast<long>(each.sent.size()));
        TlsConnection server(m_context, pair.server);
        TlsProgress progress = server.handshake();
        EXPECT_EQ(progress, each.progress) << each.name;
        EXPECT_EQ(server.looksLikePlainHttp(), each.plainHttp) << each.name;
        if (each.progress == TlsProgress::NotTls) {
            // What was read off the socket is handed back whole, the start of what was sent.
            EXPECT_EQ(each.sent.compare(0, server.bytesReadBeforeTls().size(),
                                        server.bytesReadBeforeTls()),
                      0)
                << each.name;
            EXPECT_FALSE(server.bytesReadBeforeTls().empty()) << each.name;
        } else {
            EXPECT_FALSE(server.failureReason().empty()) << each.name;
        }
        // Nothing more comes of it, and the close has nothing to send.
        EXPECT_EQ(server.close(), TlsProgress::Done) << each.name;
    }

    // A client that hangs up before its first byte.
    SocketPair pair;
    ::shutdown(pair.client, SHUT_WR);
    TlsConnection server(m_context, pair.server);
    EXPECT_EQ(server.handshake(), TlsProgress::PeerClosed);
}

TEST_F(TlsSessionTest, OldProtocolsAreRefusedInTheHandshake) {
    for (int version : {TLS1_VERSION, TLS1_1_VERSION}) {
        SocketPair pair;
        ClientContext context = clientContext(m_certificatePem, version);
        // The client's own rules would not offer these at all without the lowest level.
        SSL_CTX_set_security_level(context.get(), 0);
        SSL_CTX_set_min_proto_version(context.get(), version);
        SSL_CTX_set_cipher_list(context.get(), "DEFAULT:@SECLEVEL=0");
        Client client = clientOn(context.get(), pair.client);
        TlsConnection server(m_context, pair.server);
        std::vector<TlsProgress> steps;
        EXPECT_FALSE(handshakeBoth(server, client.get(), &steps));
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), TlsProgress::Failed);
        EXPECT_NE(server.failureReason().find("unsupported protocol"), std::string::npos)
            << server.failureReason();
    }
}

}  // namespace
}  // namespace tolvex::core
