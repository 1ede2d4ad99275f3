// The password against real clients on the real server: curl with and without credentials on
// every kind of answer, raw connections for what curl hides (the challenge, a kept connection,
// the back-off), and the page's view of the user through php-cgi.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/base64.h"
#include "core/password_hash.h"
#include "support/serving_fixture.h"

namespace tolvex::testing {
namespace {

constexpr const char* kUser = "anne";
constexpr const char* kPassword = "s3cret pass";
constexpr std::string_view kChallenge =
    "\r\nWWW-Authenticate: Basic realm=\"tolvex\", charset=\"UTF-8\"\r\n";

// One hash for the whole run: each costs a good part of a second.
const std::string& storedPassword() {
    static const std::string stored = core::hashPassword(kPassword);
    return stored;
}

std::string basicField(std::string_view user, std::string_view password) {
    return "Authorization: Basic " +
           core::encodeBase64(std::string(user) + ":" + std::string(password)) + "\r\n";
}

// The lines logged that hold the text, and all of them for a failure's message.
std::size_t countLines(LineRecorder& log, std::string_view part) {
    std::size_t count = 0;
    for (const std::string& line : log.lines()) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}
std::string allLines(LineRecorder& log) {
    std::string all;
    for (const std::string& line : log.lines()) {
        all += line + "\n";
    }
    return all;
}

std::string get(std::string_view path, std::string_view fields = {}) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + std::string(fields) + "\r\n";
}

class PasswordTest : public ServingTest {
protected:
    void SetUp() override {
        ServingTest::SetUp();
        stopServer();
        core::ServerSettings& settings = core::serverSettings();
        settings.passwordRequired = 1;
        settings.userName = kUser;
        settings.passwordHash = storedPassword();
        startServer();
    }
};

TEST_F(PasswordTest, EveryKindOfAnswerAsksForThePasswordAndGivesItsOwnWithIt) {
    ASSERT_TRUE(linkSystemPhpCgi());
    writeFile("a.txt", "text file");
    writeFile("docs/note.txt", "note");
    writeFile("site/index.html", "index page");
    writeFile("page.php", "<?php echo 'page ', $_SERVER['REQUEST_METHOD']; ?>");
    writeFile("post.php", "<?php echo 'got ', $_POST['name']; ?>");
    struct Case {
        const char* name;
        std::string options;
        std::string path;
        std::string code;  // with the right password
        std::string body;  // found in the body with it
    };
    const Case cases[] = {
        {"a file", "", "/a.txt", "200", "text file"},
        {"a range of a file", "-r 5-", "/a.txt", "206", "file"},
        {"a HEAD of a file", "-I", "/a.txt", "200", "Content-Length: 9"},
        {"a listing", "", "/docs/", "200", "note.txt"},
        {"a folder's redirect", "", "/docs", "301", ""},
        {"an index page", "", "/site/", "200", "index page"},
        {"a missing name", "", "/missing", "404", "was not found"},
        {"a path outside the folder", "--path-as-is", "/../a.txt", "403", ""},
        {"a PHP page", "", "/page.php", "200", "page GET"},
        {"a form posted to a page", "-d name=ada", "/post.php", "200", "got ada"},
        {"a method not served", "-X DELETE", "/a.txt", "405", ""},
    };
    // One wrong password only: each further one would make this client wait longer.
    EXPECT_EQ(curl("-u anne:wrong", "/a.txt"), "401");
    EXPECT_EQ(received().find("text file"), std::string::npos);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(curl(c.options, c.path), "401");
        EXPECT_EQ(received().find(c.body.empty() ? "\x01" : c.body), std::string::npos)
            << "nothing of the answer without the password";
        EXPECT_EQ(curl(c.options + " -u 'anne:s3cret pass'", c.path), c.code);
        EXPECT_NE(received().find(c.body), std::string::npos) << received();
    }
}

TEST_F(PasswordTest, TheChallengeNamesTheRealmAndEachRequestOfAKeptConnectionAsks) {
    writeFile("a.txt", "text file");
    Client client(m_port);
    client.send(get("/a.txt"));
    std::string refused = client.readAnswer(false);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << refused;
    EXPECT_NE(refused.find(kChallenge), std::string::npos) << refused;
    EXPECT_NE(refused.find("Connection: keep-alive"), std::string::npos) << refused;
    // The same connection goes on with the credentials, and its next requests need them too.
    client.send(get("/a.txt", basicField(kUser, kPassword)));
    std::string accepted = client.readAnswer(false);
    EXPECT_TRUE(accepted.starts_with("HTTP/1.1 200 OK\r\n")) << accepted;
    EXPECT_TRUE(accepted.ends_with("text file"));
    client.send(get("/a.txt"));
    EXPECT_TRUE(client.readAnswer(false).starts_with("HTTP/1.1 401 ")) << "each request asks";
    client.send(get("/a.txt", basicField(kUser, kPassword)));
    EXPECT_TRUE(client.readAnswer(false).starts_with("HTTP/1.1 200 OK\r\n"));

    // A field that is not Basic credentials, or an empty one, is no password given: no log line.
    for (const std::string field :
         {"Authorization: Bearer abc\r\n", "Authorization: Basic !!!\r\n", "Authorization:\r\n"}) {
        SCOPED_TRACE(field);
        EXPECT_TRUE(exchange(get("/a.txt", field)).starts_with("HTTP/1.1 401 "));
    }
    EXPECT_EQ(countLines(m_log, "Wrong password"), 0u) << allLines(m_log);
}

// A wrong password is logged with the user as given (escaped, so one attempt is one line), and its
// client's next check waits for its back-off in the poller: meanwhile another client is served
// at once, and the first is answered once its back-off is over.
TEST_F(PasswordTest, AWrongPasswordIsLoggedAndItsClientsNextCheckWaits) {
    writeFile("a.txt", "text file");
    const std::string forged =
        "eve\xe2\x80\xa8"
        "forged line";
    // The back-off runs from the check, which comes after this; the log's writer may show the
    // failure later, so no time is taken from the log.
    const auto firstSent = std::chrono::steady_clock::now();
    EXPECT_TRUE(exchange(get("/a.txt", basicField(forged, "guess"))).starts_with("HTTP/1.1 401 "));
    EXPECT_TRUE(eventually([&] {
        return m_log.contains("127.0.0.1 : /!\\ Wrong password (user \"eve%E2%80%A8forged line\")");
    })) << allLines(m_log);

    Client second(m_port);
    second.send(get("/a.txt", basicField(kUser, "guess again")));
    // An honest client from another address, and one that needs no check, are served meanwhile.
    EXPECT_TRUE(exchange(get("/a.txt", basicField(kUser, kPassword)), Loopback::Ipv6)
                    .starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(exchange(get("/a.txt")).starts_with("HTTP/1.1 401 "));
    EXPECT_TRUE(second.readAnswer(false).starts_with("HTTP/1.1 401 "));
    // The first failure's back-off is a second long: the second attempt was not checked before.
    EXPECT_GE(std::chrono::steady_clock::now() - firstSent, std::chrono::milliseconds(990));

    // After the second failure the client waits two seconds: a third guess is held, while the
    // right password, accepted before, needs no check and is answered meanwhile. The guess goes
    // at once, not after the log shows the second failure: the log's writer may lag, and the
    // back-off runs from the failure.
    Client third(m_port);
    third.send(get("/a.txt", basicField(kUser, "third guess")));
    EXPECT_TRUE(
        exchange(get("/a.txt", basicField(kUser, kPassword))).starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(eventually([&] { return countLines(m_log, "Wrong password") == 2; }))
        << "the third is not checked yet\n"
        << allLines(m_log);
    EXPECT_TRUE(third.readAnswer(false).starts_with("HTTP/1.1 401 "));
    EXPECT_TRUE(eventually([&] { return countLines(m_log, "Wrong password") == 3; }))
        << allLines(m_log);
}

// Held in its back-off, a connection takes no place and no thread: with two places and four
// connections held, another client is served while they wait.
TEST_F(PasswordTest, AConnectionInItsBackOffHoldsNoPlace) {
    stopServer();
    core::serverSettings().maximumClients = 2;
    startServer();
    writeFile("a.txt", "text file");
    EXPECT_TRUE(exchange(get("/a.txt", basicField(kUser, "no"))).starts_with("HTTP/1.1 401 "));
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Client>(m_port));
        held.back()->send(get("/a.txt", basicField(kUser, "no")));
    }
    EXPECT_TRUE(exchange(get("/a.txt", basicField(kUser, kPassword)), Loopback::Ipv6)
                    .starts_with("HTTP/1.1 200 OK\r\n"));
    for (std::unique_ptr<Client>& client : held) {
        EXPECT_TRUE(client->readAnswer(false).starts_with("HTTP/1.1 401 "));
    }
}

TEST_F(PasswordTest, APageSeesTheUserAndNeverThePassword) {
    ASSERT_TRUE(linkSystemPhpCgi());
    writeFile("who.php",
              "<?php echo $_SERVER['AUTH_TYPE'] ?? '-', ' ', $_SERVER['REMOTE_USER'] ?? '-', ' ',"
              " isset($_SERVER['HTTP_AUTHORIZATION']) ? 'field' : 'no field', ' ',"
              " $_SERVER['PHP_AUTH_PW'] ?? 'no password', \"\\n\";"
              " echo json_encode($_SERVER), json_encode(getenv()); ?>");
    EXPECT_EQ(curl("-u 'anne:s3cret pass'", "/who.php"), "200");
    const std::string page = received();
    EXPECT_TRUE(page.starts_with("Basic anne no field no password\n")) << page;
    EXPECT_EQ(page.find("s3cret"), std::string::npos) << page;
    EXPECT_EQ(page.find(core::encodeBase64("anne:s3cret pass")), std::string::npos) << page;
}

// With the password off, a page that asks for credentials of its own still reads them.
TEST_F(ServingTest, APageRunningItsOwnBasicAuthReadsTheFieldWhileThePasswordIsOff) {
    ASSERT_TRUE(linkSystemPhpCgi());
    writeFile("own.php",
              "<?php echo $_SERVER['HTTP_AUTHORIZATION'] ?? '-', ' ',"
              " $_SERVER['REMOTE_USER'] ?? 'nobody'; ?>");
    std::string answer =
        exchange(get("/own.php", "Authorization: Basic Ym9iOnB3\r\nConnection: close\r\n"));
    EXPECT_TRUE(answer.ends_with("Basic Ym9iOnB3 nobody")) << answer;
}

}  // namespace
}  // namespace tolvex::testing
