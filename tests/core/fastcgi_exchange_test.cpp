// One FastCGI exchange at a time against the system's php-cgi in FastCGI mode, started by the
// test in its own folder (one process, PHP_FCGI_CHILDREN=0): the variables a page sees, a body
// of a few MiB fed in pieces while the page echoes it, error output, headers, a large output,
// pages that end early, each limit, kept connections, and a worker on a listener it was handed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/cgi_request.h"
#include "core/fastcgi.h"
#include "core/fastcgi_exchange.h"
#include "core/script_runner.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/working_folder.h"

namespace tolvex::core {
namespace {

using testing::eventually;
using testing::WorkingFolder;
using testing::writeFile;

constexpr const char* kPhpCgi = "/usr/bin/php-cgi";

// The start of a page whose flush() must reach the server at once: php.ini buffers a page's
// output in 4 KiB, which flush() alone does not empty.
const std::string kUnbufferedPage = "<?php while (ob_get_level() > 0) { ob_end_flush(); }";

// One php-cgi in FastCGI mode, in its own process group, killed with it when the test ends: on
// a Unix socket it binds itself ("-b <path>"), or on a listening socket given as its standard
// input.
class PhpWorker {
public:
    PhpWorker(const std::string& socketPath, int maxRequests) {
        start(socketPath, -1, maxRequests);
    }
    PhpWorker(int listener, int maxRequests) { start({}, listener, maxRequests); }
    ~PhpWorker() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            reap(true);
        }
    }
    PhpWorker(const PhpWorker&) = delete;
    PhpWorker& operator=(const PhpWorker&) = delete;

    pid_t pid() const { return m_pid; }

    // True once the worker has ended, within a generous bound; its exit code in *code.
    bool ended(int* code) {
        eventually([&] { return reap(false); });
        *code = m_exitCode;
        return m_reaped;
    }

private:
    void start(const std::string& socketPath, int listener, int maxRequests) {
        std::vector<std::string> arguments = phpGatewayCommand();
        arguments[0] = kPhpCgi;
        if (!socketPath.empty()) {
            arguments.insert(arguments.end(), {"-b", socketPath});
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // A worker's variables reach every page it runs, so it gets no more of the test's
        // environment than a gateway program does: PATH. Made before the fork: the child only
        // calls what is safe between fork and exec.
        const char* path = std::getenv("PATH");
        std::vector<std::string> environment = {
            "PHP_FCGI_CHILDREN=0", "PHP_FCGI_MAX_REQUESTS=" + std::to_string(maxRequests),
            std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        int input = listener >= 0 ? listener : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Kept as the pool keeps its workers: the gateway runs of the same tests end every other
        // child of this process as an orphan once they end.
        m_pid = static_cast<pid_t>(platform::startKeptChild([&]() -> std::int64_t {
            pid_t child = ::fork();
            if (child == 0) {
                ::setpgid(0, 0);
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed in the middle leaves none
                ::dup2(input, 0);
                ::execve(kPhpCgi, argv.data(), envp.data());
                ::_exit(127);
            }
            return child;
        }));
        if (listener < 0) {
            ::close(input);
        }
    }

    bool reap(bool wait) {
        int status = 0;
        if (!m_reaped && ::waitpid(m_pid, &status, wait ? 0 : WNOHANG) == m_pid) {
            m_reaped = true;
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            platform::forgetKeptChild(m_pid);
        }
        return m_reaped;
    }

    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_exitCode = 0;
};

// The body of a request as a client sends it over a socket: in pieces of changing sizes, and
// at a few points holding back until the reader has found nothing there, so that the exchange
// surely waits on the socket; read as the PHP runner reads a body (what has come, else pending).
class ClientBody {
public:
    explicit ClientBody(std::string body) : m_body(std::move(body)) {
        m_ready = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_ends) == 0;
        if (!m_ready) {
            return;
        }
        platform::setNonBlocking(m_ends[0], true);
        m_client = std::thread([this] {
            static constexpr std::size_t kSizes[] = {1, 4093, 65536, 100000, 7, 30000};
            for (std::size_t at = 0, piece = 0; at < m_body.size(); ++piece) {
                std::size_t size = std::min(kSizes[piece % 6], m_body.size() - at);
                ssize_t sent = ::send(m_ends[1], m_body.data() + at, size, MSG_NOSIGNAL);
                if (sent <= 0) {
                    return;
                }
                at += static_cast<std::size_t>(sent);
                if (piece % 16 == 15) {
                    int seen = m_pending.load();
                    eventually([&] { return m_pending.load() > seen || m_ended.load(); });
                }
            }
        });
    }
    ~ClientBody() {
        if (m_ready) {
            m_ended = true;
            ::shutdown(m_ends[0], SHUT_RDWR);
            m_client.join();
            ::close(m_ends[0]);
            ::close(m_ends[1]);
        }
    }
    ClientBody(const ClientBody&) = delete;
    ClientBody& operator=(const ClientBody&) = delete;

    bool ready() const { return m_ready; }
    platform::Socket socket() const { return m_ends[0]; }
    int pendingReads() const { return m_pending.load(); }

    std::int64_t read(char* buffer, std::size_t capacity) {
        if (m_received == m_body.size()) {
            return 0;
        }
        std::int64_t count = platform::receiveSome(m_ends[0], buffer,
                                                   std::min(capacity, m_body.size() - m_received));
        if (count == platform::kWouldBlock) {
            ++m_pending;
            return platform::kInputPending;
        }
        if (count <= 0) {
            return platform::kInputFailed;
        }
        m_received += static_cast<std::size_t>(count);
        return count;
    }

private:
    std::string m_body;
    int m_ends[2] = {-1, -1};
    bool m_ready = false;
    std::thread m_client;
    std::size_t m_received = 0;
    std::atomic<int> m_pending{0};
    std::atomic<bool> m_ended{false};
};

struct Exchanged {
    FastCgiExchangeResult result;
    std::string output;
    std::string errors;
    int outputPieces = 0;
};

class FastCgiExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kPhpCgi)) << "php-cgi is not installed";
        m_socketPath = (m_folder.path() / "php.sock").string();
    }

    std::string page(const std::string& name, const std::string& source) {
        writeFile(m_folder.path() / name, source);
        return (m_folder.path() / name).string();
    }

    // The page written, a worker of its own started and the page asked for with a GET.
    Exchanged getPage(const std::string& name, const std::string& source) {
        std::string path = page(name, source);
        platform::Socket socket = startAndConnect(m_worker);
        return exchange(socket, variables("GET /" + name + " HTTP/1.1\r\n\r\n", path));
    }

    // A worker on its own socket, and a connection to it.
    platform::Socket startAndConnect(std::unique_ptr<PhpWorker>& worker, int maxRequests = 100) {
        worker = std::make_unique<PhpWorker>(m_socketPath, maxRequests);
        return connect();
    }
    platform::Socket connect() {
        platform::Socket socket = platform::kInvalidSocket;
        eventually([&] {
            socket = platform::connectLocalSocket(m_socketPath);
            return socket != platform::kInvalidSocket;
        });
        m_sockets.push_back(socket);
        return socket;
    }
    void closeConnection(platform::Socket socket) {
        platform::closeSocket(socket);
        std::erase(m_sockets, socket);
    }
    void TearDown() override {
        for (platform::Socket socket : m_sockets) {
            platform::closeSocket(socket);
        }
    }

    // The variables of a request for the page, as the PHP runner makes them today.
    static std::vector<std::string> variables(const std::string& requestText,
                                              const std::string& scriptPath) {
        RequestHead head;
        EXPECT_TRUE(parseRequestHead(requestText, &head)) << requestText;
        GatewaySite site;
        site.scriptFilename = scriptPath;
        site.scriptName = "/" + std::filesystem::path(scriptPath).filename().string();
        site.documentRoot = std::filesystem::path(scriptPath).parent_path().string();
        site.serverSoftware = "tolvex";
        site.serverAddress = "127.0.0.1";
        site.serverPort = 8080;
        site.remoteAddress = "127.0.0.1";
        site.remotePort = 40000;
        return gatewayEnvironment(head, site, requestBodyLength(head));
    }

    static Exchanged exchange(platform::Socket socket, std::vector<std::string> environment,
                              const platform::ProcessLimits& limits = {},
                              FastCgiRequest request = {},
                              std::function<std::int64_t(char*, std::size_t)> readInput = {},
                              std::function<bool(std::string_view)> refuse = {},
                              platform::Socket inputSocket = platform::kInvalidSocket) {
        Exchanged done;
        platform::ProcessStreams streams;
        streams.environment = std::move(environment);
        streams.readInput = std::move(readInput);
        streams.inputSocket = inputSocket;
        streams.takeOutput = [&](const char* data, std::size_t size) {
            done.output.append(data, size);
            ++done.outputPieces;
            return !refuse || !refuse(done.output);
        };
        streams.takeError = [&](const char* data, std::size_t size) {
            done.errors.append(data, size);
        };
        done.result = runFastCgiExchange(socket, request, streams, limits);
        return done;
    }

    WorkingFolder m_folder;
    std::string m_socketPath;
    std::unique_ptr<PhpWorker> m_worker;
    std::vector<platform::Socket> m_sockets;
};

// Prints each request variable as "S:NAME=<hex of the value>", then the query's and the form's
// values as "G:" and "P:" lines.
constexpr const char* kDumpPage = R"(<?php
foreach ($_SERVER as $k => $v) { if (is_string($v)) echo "S:$k=", bin2hex($v), "\n"; }
foreach ($_GET as $k => $v) echo "G:$k=$v\n";
foreach ($_POST as $k => $v) echo "P:$k=$v\n";
)";

std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

// The "X:name=value" lines of a dump page's output, its header block left out.
std::map<std::string, std::string> dumpLines(const std::string& output) {
    std::map<std::string, std::string> lines;
    std::size_t at = output.find("\r\n\r\n");
    at = at == std::string::npos ? 0 : at + 4;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        std::string line = output.substr(at, end - at);
        std::size_t equals = line.find('=');
        lines[line.substr(0, equals)] = equals == std::string::npos ? "" : line.substr(equals + 1);
        at = end == std::string::npos ? output.size() : end + 1;
    }
    return lines;
}

// A page run through FastCGI sees the very variables, query values and form values that the
// same request gives it through today's run of php-cgi as a CGI program.
TEST_F(FastCgiExchangeTest, PagesSeeWhatTheySeeAsAGatewayProgram) {
    std::string dump = page("dump.php", kDumpPage);
    struct Case {
        const char* name;
        std::string request;
        std::string body;
        std::vector<std::string> expectedLines;
    };
    const std::vector<Case> cases = {
        {"a GET with a query",
         "GET /dump.php?a=1+2&b=%26&c=%C3%A9 HTTP/1.1\r\nHost: h\r\nCookie: x=1\r\n"
         "Cookie: y=2\r\nX-Odd: v\r\n\r\n",
         "",
         {"G:a=1 2", "G:b=&", "G:c=\xC3\xA9"}},
        {"a form POST",
         "POST /dump.php?q=1 HTTP/1.1\r\nHost: h\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\nContent-Length: 13\r\n\r\n",
         "name=v&e=%3D1",
         {"G:q=1", "P:name=v", "P:e==1"}},
    };
    std::unique_ptr<PhpWorker> worker;
    platform::Socket socket = startAndConnect(worker);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> entries = variables(c.request, dump);
        std::string body = c.body;
        auto feed = [&body](char* buffer, std::size_t capacity) -> std::int64_t {
            std::size_t count = std::min(capacity, body.size());
            std::copy_n(body.data(), count, buffer);
            body.erase(0, count);
            return static_cast<std::int64_t>(count);
        };
        Exchanged fast = exchange(socket, entries, {}, {1, true}, feed);
        ASSERT_EQ(fast.result.end, FastCgiEnd::Finished) << fast.output << fast.errors;
        EXPECT_TRUE(fast.result.connectionReusable);

        body = c.body;
        std::string gatewayOutput;
        platform::ProcessStreams streams;
        streams.environment = entries;
        streams.readInput = feed;
        streams.takeOutput = [&](const char* data, std::size_t size) {
            gatewayOutput.append(data, size);
            return true;
        };
        std::vector<std::string> command = phpGatewayCommand();
        command[0] = kPhpCgi;
        ASSERT_EQ(platform::runProcess(command, streams), platform::ProcessRun::Finished);

        std::map<std::string, std::string> seen = dumpLines(fast.output);
        std::map<std::string, std::string> seenToday = dumpLines(gatewayOutput);
        for (const std::string& entry : entries) {
            std::size_t equals = entry.find('=');
            std::string name = "S:" + entry.substr(0, equals);
            EXPECT_EQ(seen[name], hex(entry.substr(equals + 1))) << name;
        }
        for (const std::string& line : c.expectedLines) {
            std::size_t equals = line.find('=');
            EXPECT_EQ(seen[line.substr(0, equals)], line.substr(equals + 1)) << line;
        }
        // Beyond the time of the request, FastCGI tells the page its role, and the worker's own
        // variables show.
        for (const char* varying : {"S:REQUEST_TIME", "S:REQUEST_TIME_FLOAT", "S:FCGI_ROLE",
                                    "S:PHP_FCGI_CHILDREN", "S:PHP_FCGI_MAX_REQUESTS"}) {
            seen.erase(varying);
            seenToday.erase(varying);
        }
        EXPECT_EQ(seen, seenToday);
    }
}

TEST_F(FastCgiExchangeTest, ABodyOfSomeMegabytesFedInPiecesIsEchoedWhileItIsStillSent) {
    std::string echo = page("echo.php",
                            "<?php $in = fopen('php://input', 'rb');"
                            " while (!feof($in)) { echo fread($in, 8192); }");
    std::string body;
    for (std::uint64_t i = 0; body.size() < (std::size_t{3} << 20) + 12345; ++i) {
        body += std::to_string(i * 7919) + (i % 13 == 0 ? "\r\n" : ",");
    }
    std::string request =
        "POST /echo.php HTTP/1.1\r\nHost: h\r\nContent-Type: "
        "application/octet-stream\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    std::unique_ptr<PhpWorker> worker;
    platform::Socket socket = startAndConnect(worker);
    ClientBody client(body);
    ASSERT_TRUE(client.ready());
    Exchanged done = exchange(
        socket, variables(request, echo), {}, {1, true},
        [&](char* buffer, std::size_t capacity) { return client.read(buffer, capacity); }, {},
        client.socket());
    ASSERT_EQ(done.result.end, FastCgiEnd::Finished) << done.errors;
    EXPECT_GT(client.pendingReads(), 0) << "the body never kept the exchange waiting";
    EXPECT_TRUE(done.result.connectionReusable);
    std::size_t bodyStart = done.output.find("\r\n\r\n");
    ASSERT_NE(bodyStart, std::string::npos);
    EXPECT_TRUE(done.output.compare(bodyStart + 4, std::string::npos, body) == 0)
        << "echoed " << done.output.size() - bodyStart - 4 << " of " << body.size() << " bytes";
    EXPECT_GT(done.outputPieces, 10);
}

TEST_F(FastCgiExchangeTest, ErrorOutputComesApartFromThePageInOrder) {
    Exchanged done = getPage("noisy.php",
                             "<?php error_log('line one'); echo 'page'; error_log('line two');"
                             " trigger_error('careful', E_USER_WARNING); echo ' end';");
    ASSERT_EQ(done.result.end, FastCgiEnd::Finished);
    EXPECT_TRUE(done.output.ends_with("\r\n\r\npage end")) << done.output;
    std::size_t first = done.errors.find("line one\n");
    std::size_t second = done.errors.find("line two\n");
    std::size_t warning = done.errors.find("careful");
    EXPECT_NE(first, std::string::npos) << done.errors;
    EXPECT_LT(first, second) << done.errors;
    EXPECT_LT(second, warning) << done.errors;
    EXPECT_NE(warning, std::string::npos) << done.errors;
    EXPECT_EQ(done.output.find("careful"), std::string::npos);
}

TEST_F(FastCgiExchangeTest, HeadersAPageSetsComeBeforeItsBodyAsTheRunnerReadsThem) {
    Exchanged done = getPage("headers.php",
                             "<?php http_response_code(201); header('X-Probe: one');"
                             " setcookie('k', 'v'); echo 'made';");
    ASSERT_EQ(done.result.end, FastCgiEnd::Finished);
    GatewayHead head;
    std::size_t bodyStart = 0;
    ASSERT_EQ(parseGatewayHead(done.output, &head, &bodyStart), GatewayHeadRead::Complete)
        << done.output;
    EXPECT_EQ(head.status, "201 Created");
    EXPECT_NE(std::find(head.fields.begin(), head.fields.end(),
                        std::pair<std::string, std::string>{"X-Probe", "one"}),
              head.fields.end());
    EXPECT_NE(std::find_if(head.fields.begin(), head.fields.end(),
                           [](const auto& field) {
                               return field.first == "Set-Cookie" &&
                                      field.second.starts_with("k=v");
                           }),
              head.fields.end());
    EXPECT_EQ(done.output.substr(bodyStart), "made");
}

TEST_F(FastCgiExchangeTest, ALargeOutputArrivesWholeAndInOrder) {
    constexpr int kLines = 2'000'000;  // 18 MiB
    Exchanged done = getPage("large.php", "<?php for ($i = 0; $i < " + std::to_string(kLines) +
                                              "; $i++) { printf(\"%08d\\n\", $i); }");
    ASSERT_EQ(done.result.end, FastCgiEnd::Finished);
    std::size_t at = done.output.find("\r\n\r\n") + 4;
    ASSERT_EQ(done.output.size() - at, std::size_t{kLines} * 9);
    for (int i = 0; i < kLines; i += 9973) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "%08d\n", i);
        ASSERT_EQ(done.output.compare(at + std::size_t(i) * 9, 9, expected), 0) << "line " << i;
    }
    EXPECT_GT(done.outputPieces, 100);
}

// A page that ends by exit() ends its request as any other; a worker that dies in the middle
// of one leaves what it sent before and a closed connection.
TEST_F(FastCgiExchangeTest, APageThatExitsEndsItsRequestAndADyingWorkerClosesIt) {
    std::string exits = page("exits.php", "<?php echo 'before'; exit(3); echo 'after';");
    std::string dies = page("dies.php", kUnbufferedPage +
                                            " echo 'before'; flush(); posix_kill(getmypid(), "
                                            "SIGKILL); sleep(5); echo 'after';");
    std::unique_ptr<PhpWorker> worker;
    platform::Socket socket = startAndConnect(worker);
    Exchanged exited =
        exchange(socket, variables("GET /exits.php HTTP/1.1\r\n\r\n", exits), {}, {1, true});
    ASSERT_EQ(exited.result.end, FastCgiEnd::Finished);
    EXPECT_TRUE(exited.output.ends_with("\r\n\r\nbefore")) << exited.output;
    EXPECT_TRUE(exited.result.connectionReusable);
    EXPECT_EQ(exited.result.appStatus, 0u) << "php-cgi reports no exit status";

    Exchanged died =
        exchange(socket, variables("GET /dies.php HTTP/1.1\r\n\r\n", dies), {}, {1, true});
    EXPECT_EQ(died.result.end, FastCgiEnd::ApplicationClosed);
    EXPECT_FALSE(died.result.connectionReusable);
    EXPECT_TRUE(died.output.ends_with("\r\n\r\nbefore")) << died.output;
    int code = 0;
    ASSERT_TRUE(worker->ended(&code));
    EXPECT_EQ(code, -SIGKILL);
}

// Each limit ends the request at once, with the abort sent and the connection not to be used
// again; progress within the time limit keeps a slow page going.
TEST_F(FastCgiExchangeTest, EachLimitEndsTheRequestAndProgressKeepsTheTimeLimitAway) {
    std::string sleeper = page("sleeper.php", "<?php sleep(30); echo 'late';");
    std::string ticker = page("ticker.php", kUnbufferedPage +
                                                " for ($i = 0; $i < 8; $i++) { echo '.'; flush();"
                                                " usleep(150000); } echo 'done';");
    std::string endless =
        page("endless.php", "<?php $s = str_repeat('x', 65536); while (true) { echo $s; }");
    std::string reader = page("reader.php", "<?php echo strlen(file_get_contents('php://input'));");
    int watched[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, watched), 0);
    ::close(watched[1]);  // the client has gone before the page runs

    auto timeLimit = [](std::int64_t milliseconds, bool fromLastProgress) {
        platform::ProcessLimits limits;
        limits.timeLimitMilliseconds = milliseconds;
        limits.timeLimitFromLastProgress = fromLastProgress;
        return limits;
    };
    platform::ProcessLimits stopAfterAWhile;
    std::int64_t startedAt = 0;
    stopAfterAWhile.keepRunning = [&] { return platform::elapsedMilliseconds() - startedAt < 300; };
    platform::ProcessLimits clientGone;
    clientGone.watchedSocket = watched[0];
    std::string postHead =
        "POST /reader.php HTTP/1.1\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: 100000\r\n\r\n";
    int fed = 0;
    auto failingInput = [&fed](char* buffer, std::size_t capacity) -> std::int64_t {
        if (fed++ > 0) {
            return platform::kInputFailed;
        }
        std::fill_n(buffer, std::min<std::size_t>(capacity, 1000), 'b');
        return std::min<std::int64_t>(static_cast<std::int64_t>(capacity), 1000);
    };
    struct Case {
        const char* name;
        std::string page;
        std::string request;
        platform::ProcessLimits limits;
        std::function<std::int64_t(char*, std::size_t)> input;
        std::function<bool(std::string_view)> refuse;
        FastCgiEnd end;
    };
    const std::vector<Case> cases = {
        {"the time limit passes",
         sleeper,
         "GET /sleeper.php HTTP/1.1\r\n\r\n",
         timeLimit(300, true),
         {},
         {},
         FastCgiEnd::TimedOut},
        {"output every 150 ms within a 600 ms limit from the last progress",
         ticker,
         "GET /ticker.php HTTP/1.1\r\n\r\n",
         timeLimit(600, true),
         {},
         {},
         FastCgiEnd::Finished},
        {"the same output under a 600 ms limit from the start",
         ticker,
         "GET /ticker.php HTTP/1.1\r\n\r\n",
         timeLimit(600, false),
         {},
         {},
         FastCgiEnd::TimedOut},
        {"keepRunning answers false",
         sleeper,
         "GET /sleeper.php HTTP/1.1\r\n\r\n",
         stopAfterAWhile,
         {},
         {},
         FastCgiEnd::Stopped},
        {"the watched client has gone",
         sleeper,
         "GET /sleeper.php HTTP/1.1\r\n\r\n",
         clientGone,
         {},
         {},
         FastCgiEnd::ClientGone},
        {"the output is refused after a megabyte",
         endless,
         "GET /endless.php HTTP/1.1\r\n\r\n",
         {},
         {},
         [](std::string_view output) { return output.size() > (1u << 20); },
         FastCgiEnd::OutputRefused},
        {"the body's source fails",
         reader,
         postHead,
         {},
         failingInput,
         {},
         FastCgiEnd::InputFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A worker each: one cut off may still be running its page.
        std::unique_ptr<PhpWorker> worker;
        platform::Socket socket = startAndConnect(worker);
        startedAt = platform::elapsedMilliseconds();
        Exchanged done =
            exchange(socket, variables(c.request, c.page), c.limits, {1, true}, c.input, c.refuse);
        EXPECT_EQ(done.result.end, c.end) << done.output.substr(0, 200) << done.errors;
        EXPECT_EQ(done.result.connectionReusable, c.end == FastCgiEnd::Finished);
    }
    ::close(watched[0]);
}

// php-cgi reads a body until its length or a record that is not body: after an aborted body
// the worker ends that request by itself and, once the server has closed that connection,
// serves the next one.
TEST_F(FastCgiExchangeTest, AWorkerWhoseBodyWasAbortedServesTheNextConnection) {
    std::string reader = page("reader.php", "<?php echo strlen(file_get_contents('php://input'));");
    std::string hello = page("hello.php", "<?php echo 'hello ', getmypid();");
    std::unique_ptr<PhpWorker> worker;
    platform::Socket socket = startAndConnect(worker);
    bool fed = false;
    Exchanged aborted = exchange(
        socket, variables("POST /reader.php HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", reader),
        {}, {1, false}, [&](char* buffer, std::size_t) -> std::int64_t {
            if (std::exchange(fed, true)) {
                return platform::kInputFailed;
            }
            std::fill_n(buffer, 10, 'b');
            return 10;
        });
    ASSERT_EQ(aborted.result.end, FastCgiEnd::InputFailed);
    // A worker that was not asked to keep the connection drains it until the server closes.
    closeConnection(socket);
    Exchanged next = exchange(connect(), variables("GET /hello.php HTTP/1.1\r\n\r\n", hello));
    ASSERT_EQ(next.result.end, FastCgiEnd::Finished);
    EXPECT_TRUE(next.output.ends_with("hello " + std::to_string(worker->pid()))) << next.output;
}

// One connection carries request after request while FCGI_KEEP_CONN is asked, to the worker's
// request count: php-cgi then ends, and the next request finds the connection closed.
TEST_F(FastCgiExchangeTest, AKeptConnectionCarriesRequestsUpToTheWorkersCount) {
    std::string hello = page("hello.php", "<?php echo 'hello ', $_GET['n'], ' ', getmypid();");
    std::unique_ptr<PhpWorker> worker;
    platform::Socket socket = startAndConnect(worker, 3);
    const std::string pid = std::to_string(worker->pid());
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        Exchanged done = exchange(
            socket, variables("GET /hello.php?n=" + std::to_string(n) + " HTTP/1.1\r\n\r\n", hello),
            {}, {static_cast<std::uint16_t>(n), true});
        ASSERT_EQ(done.result.end, FastCgiEnd::Finished);
        EXPECT_TRUE(done.result.connectionReusable);
        EXPECT_TRUE(done.output.ends_with("hello " + std::to_string(n) + " " + pid)) << done.output;
    }
    Exchanged past =
        exchange(socket, variables("GET /hello.php?n=4 HTTP/1.1\r\n\r\n", hello), {}, {4, true});
    EXPECT_EQ(past.result.end, FastCgiEnd::ApplicationClosed);
    int code = -1;
    ASSERT_TRUE(worker->ended(&code));
    EXPECT_EQ(code, 0);

    // Without FCGI_KEEP_CONN the worker closes the connection after the request.
    std::unique_ptr<PhpWorker> second;
    platform::Socket once = startAndConnect(second);
    Exchanged single =
        exchange(once, variables("GET /hello.php?n=5 HTTP/1.1\r\n\r\n", hello), {}, {1, false});
    ASSERT_EQ(single.result.end, FastCgiEnd::Finished);
    EXPECT_FALSE(single.result.connectionReusable);
    char byte;
    EXPECT_TRUE(eventually([&] { return platform::receiveSome(once, &byte, 1) == 0; }));
}

// What a pool learns before it sends a request: GET_VALUES answered on a fresh connection,
// which then serves a request as usual.
TEST_F(FastCgiExchangeTest, AWorkerAnswersGetValuesAndThenServes) {
    std::string hello = page("hello.php", "<?php echo 'hello';");
    std::unique_ptr<PhpWorker> worker;
    platform::Socket socket = startAndConnect(worker);
    std::string ask;
    appendGetValues(ask, {"FCGI_MPXS_CONNS", "FCGI_MAX_REQS"});
    ASSERT_EQ(platform::sendSome(socket, ask.data(), ask.size()),
              static_cast<std::int64_t>(ask.size()));
    FastCgiDecoder decoder(1);
    std::vector<FastCgiEvent> events;
    ASSERT_TRUE(eventually([&] {
        char buffer[512];
        std::int64_t count = platform::receiveSome(socket, buffer, sizeof buffer);
        if (count > 0) {
            EXPECT_EQ(decoder.feed(std::string_view(buffer, std::size_t(count)), events),
                      FastCgiDecodeError::None);
        }
        return !events.empty();
    }));
    ASSERT_EQ(events[0].kind, FastCgiEventKind::GetValuesResult);
    std::map<std::string, std::string> values(events[0].values.begin(), events[0].values.end());
    EXPECT_EQ(values, (std::map<std::string, std::string>{{"FCGI_MPXS_CONNS", "0"},
                                                          {"FCGI_MAX_REQS", "0"}}));
    Exchanged done = exchange(socket, variables("GET /hello.php HTTP/1.1\r\n\r\n", hello));
    ASSERT_EQ(done.result.end, FastCgiEnd::Finished);
    EXPECT_TRUE(done.output.ends_with("hello"));
}

// A worker whose standard input is a listening socket speaks FastCGI on it; the listener
// outlives the worker, so a connection made while none runs waits for the next one started on
// it. Here on TCP, as on Windows.
TEST_F(FastCgiExchangeTest, AWorkerOnAHandedListenerAndItsReplacementServeQueuedConnections) {
    std::string hello = page("hello.php", "<?php echo 'hello ', getmypid();");
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int port = ntohs(address.sin_port);
    auto first = std::make_unique<PhpWorker>(listener, 1);
    platform::Socket socket = platform::connectLoopbackPort(port, 5000);
    ASSERT_NE(socket, platform::kInvalidSocket);
    m_sockets.push_back(socket);
    Exchanged done = exchange(socket, variables("GET /hello.php HTTP/1.1\r\n\r\n", hello));
    ASSERT_EQ(done.result.end, FastCgiEnd::Finished);
    EXPECT_TRUE(done.output.ends_with("hello " + std::to_string(first->pid())));
    // Its one request done, the worker ends once the server has closed the connection.
    closeConnection(socket);
    int code = -1;
    ASSERT_TRUE(first->ended(&code));

    platform::Socket queued = platform::connectLoopbackPort(port, 5000);
    ASSERT_NE(queued, platform::kInvalidSocket);
    m_sockets.push_back(queued);
    PhpWorker replacement(listener, 1);
    Exchanged later = exchange(queued, variables("GET /hello.php HTTP/1.1\r\n\r\n", hello));
    ASSERT_EQ(later.result.end, FastCgiEnd::Finished);
    EXPECT_TRUE(later.output.ends_with("hello " + std::to_string(replacement.pid())));
    ::close(listener);
}

}  // namespace
}  // namespace tolvex::core
