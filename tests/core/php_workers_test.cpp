// PHP pages on the pool of long-lived php-cgi workers, through the whole server with the real
// php-cgi: pages run on the workers and each serves many in turn, a worker is replaced after
// its share of requests without a page failing, when it is killed in the middle of a page; a
// page whose client leaves runs to its end on its worker, which Stop still ends; Stop leaves no
// worker and no socket behind; a php-cgi that does not speak FastCGI leaves the pages to a process
// of their own; many pages at once share it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "control/php_workers.h"
#include "support/serving_fixture.h"
#include "support/working_folder.h"

namespace tolvex::testing {
namespace {

using namespace std::chrono_literals;

// The body of a whole answer, after its head.
std::string bodyOf(const std::string& answer) {
    std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

bool processGone(std::int64_t pid) {
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The pool's folders of this process under the temporary folder.
std::vector<std::filesystem::path> poolFolders() {
    std::vector<std::filesystem::path> found;
    const std::string prefix = "tolvex-php-" + std::to_string(::getpid()) + "-";
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        if (entry.path().filename().string().starts_with(prefix)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

class PhpWorkersTest : public ServingTest {
protected:
    void SetUp() override {
        ServingTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(linkSystemPhpCgi());
        writeFile("pid.php", "<?php echo getmypid();");
        restartWith(core::kDefaultPhpWorkers);
    }

    void restartWith(int workers) {
        stopServer();
        core::serverSettings().phpWorkers = workers;
        core::serverSettings().timeoutSeconds = 30;
        startServer();
    }

    // The pool's workers once as many as asked for have answered.
    std::vector<std::int64_t> workersOnceUp(std::size_t count) {
        std::vector<std::int64_t> ids;
        EXPECT_TRUE(eventually([&] {
            ids = control::phpWorkerIds();
            return ids.size() == count;
        })) << ids.size()
            << " workers";
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // The pid a page runs in, from a request on a connection of its own.
    std::string pagePid() {
        std::string answer = exchange("GET /pid.php HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
        return bodyOf(answer);
    }

    // Starts a page that writes its pid into the served folder and sleeps, and returns the pid.
    std::int64_t startSlowPage(Client& client) {
        writeFile("slow.php", "<?php file_put_contents('slow.pid', getmypid()); sleep(30);");
        std::filesystem::remove(std::filesystem::path(m_root) / "slow.pid");
        client.send("GET /slow.php HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string pid;
        EXPECT_TRUE(eventually([&] {
            pid = readFile(std::filesystem::path(m_root) / "slow.pid");
            return !pid.empty();
        }));
        return pid.empty() ? 0 : std::stoll(pid);
    }
};

TEST_F(PhpWorkersTest, PagesRunOnTheWorkersAndEachServesManyInTurn) {
    std::vector<std::int64_t> workers = workersOnceUp(core::kDefaultPhpWorkers);
    std::multiset<std::int64_t> seen;
    for (int i = 0; i < 40; ++i) {
        seen.insert(std::stoll(pagePid()));
    }
    Client kept(m_port);
    for (int i = 0; i < 10; ++i) {
        kept.send("GET /pid.php HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string answer = kept.readAnswer();
        ASSERT_TRUE(answer.find("Connection: keep-alive\r\n") != std::string::npos) << answer;
        seen.insert(std::stoll(bodyOf(answer)));
    }
    for (std::int64_t pid : seen) {
        EXPECT_TRUE(std::binary_search(workers.begin(), workers.end(), pid)) << pid;
    }
    EXPECT_LT(std::set<std::int64_t>(seen.begin(), seen.end()).size(), seen.size())
        << "no worker served twice";
    EXPECT_EQ(control::phpWorkerIds().size(), workers.size());
}

// php-cgi ends by itself once it has served its share (PHP_FCGI_MAX_REQUESTS); the pool counts
// with it, so no page is ever sent to a worker that is about to end.
TEST_F(PhpWorkersTest, AWorkerThatServedItsShareIsReplacedWithoutAPageFailing) {
    restartWith(1);
    std::vector<std::int64_t> first = workersOnceUp(1);
    Client client(m_port);
    std::map<std::string, int> pages;
    for (int i = 0; i < control::kPhpWorkerRequests + 3; ++i) {
        client.send("GET /pid.php HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string answer = client.readAnswer();
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << "page " << i << answer;
        ++pages[bodyOf(answer)];
    }
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[std::to_string(first[0])], control::kPhpWorkerRequests);
    EXPECT_TRUE(processGone(first[0]));
}

TEST_F(PhpWorkersTest, AWorkerKilledInTheMiddleOfAPageGivesA502AndIsReplaced) {
    restartWith(1);
    workersOnceUp(1);
    Client client(m_port);
    std::int64_t worker = startSlowPage(client);
    ASSERT_GT(worker, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(worker), SIGKILL), 0);
    std::string answer = client.readAnswer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << answer;
    EXPECT_TRUE(eventually([&] {
        std::vector<std::int64_t> ids = control::phpWorkerIds();
        return ids.size() == 1 && ids[0] != worker;
    }));
    EXPECT_NE(pagePid(), std::to_string(worker));
}

// A page whose client has gone runs on to its end on its worker, as a host's would (WordPress
// starts its cron with a request that leaves at once); what it prints is dropped, the worker
// is kept for the next page, and nothing more than a served page's line is logged.
TEST_F(PhpWorkersTest, APageWhoseClientLeavesRunsToItsEndOnItsWorker) {
    restartWith(1);
    std::vector<std::int64_t> workers = workersOnceUp(1);
    writeFile("cron.php",
              "<?php ignore_user_abort(true); echo str_repeat('x', 200000); flush();\n"
              "usleep(700000); echo str_repeat('y', 200000);\n"
              "file_put_contents('cron.done', getmypid());");
    const std::size_t linesBefore = m_log.lines().size();
    {
        Client client(m_port);
        client.send("GET /cron.php HTTP/1.1\r\nHost: x\r\n\r\n");
        std::this_thread::sleep_for(10ms);
    }
    std::string done;
    EXPECT_TRUE(eventually(
        [&] {
            done = readFile(std::filesystem::path(m_root) / "cron.done");
            return !done.empty();
        },
        10s));
    EXPECT_EQ(done, std::to_string(workers[0]));
    EXPECT_EQ(pagePid(), std::to_string(workers[0])) << "the worker was kept";
    EXPECT_EQ(control::phpWorkerIds(), workers);
    const std::vector<std::string> lines = m_log.lines();
    for (std::size_t i = linesBefore; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i] == "New Client : 127.0.0.1" || lines[i].ends_with(".php")) << lines[i];
    }
}

// Stop still ends a page that runs on without its client.
TEST_F(PhpWorkersTest, StopEndsAPageWhoseClientLeft) {
    restartWith(1);
    workersOnceUp(1);
    std::int64_t worker = 0;
    {
        Client client(m_port);
        worker = startSlowPage(client);
        ASSERT_GT(worker, 0);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(processGone(worker)) << "the page runs on";
    stopServer();
    EXPECT_TRUE(processGone(worker));
    startServer();
}

TEST_F(PhpWorkersTest, StopLeavesNoWorkerAndNoSocketBehind) {
    std::vector<std::int64_t> workers = workersOnceUp(core::kDefaultPhpWorkers);
    pagePid();
    ASSERT_EQ(poolFolders().size(), 1u);
    EXPECT_EQ(std::filesystem::status(poolFolders()[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    stopServer();
    for (std::int64_t pid : workers) {
        EXPECT_TRUE(processGone(pid)) << pid;  // killed and reaped
    }
    EXPECT_TRUE(control::phpWorkerIds().empty());
    EXPECT_EQ(poolFolders().size(), 0u);
    startServer();
}

// A php-cgi that never answers FCGI_GET_VALUES (here a CGI program that ends at once) makes the
// pool stand aside: every page runs as a program of its own, as before the pool.
TEST_F(PhpWorkersTest, WithoutFastCgiEachPageRunsAsAProgramOfItsOwn) {
    stopServer();
    std::filesystem::remove("php/php-cgi");
    testing::writeFile("php/php-cgi",
                       "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nplain %s %s' "
                       "\"$$\" \"$REQUEST_METHOD\"\n");
    std::filesystem::permissions("php/php-cgi", std::filesystem::perms::owner_all);
    startServer();
    std::string first = pagePid();
    std::string second = pagePid();
    EXPECT_TRUE(first.starts_with("plain ") && first.ends_with(" GET")) << first;
    EXPECT_NE(first, second);
    EXPECT_TRUE(control::phpWorkerIds().empty());
}

// Many clients at once, each with a body of its own on a kept connection: every page gets its
// own body back, from one of the pool's workers, none of them replaced.
TEST_F(PhpWorkersTest, ManyPagesAtOnceShareThePool) {
    writeFile("echo.php", "<?php echo getmypid(), ':', file_get_contents('php://input');");
    std::vector<std::int64_t> workers = workersOnceUp(core::kDefaultPhpWorkers);
    constexpr int kClients = 24;
    constexpr int kPagesEach = 10;
    std::vector<std::thread> clients;
    std::atomic<int> wrong{0};
    std::mutex seenLock;
    std::set<std::int64_t> seen;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            Client client(m_port);
            for (int i = 0; i < kPagesEach; ++i) {
                std::string body = "client " + std::to_string(c) + " page " + std::to_string(i) +
                                   std::string(static_cast<std::size_t>(c * 997 + i), 'b');
                client.send(
                    "POST /echo.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                    "application/octet-stream\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
                std::string answer = bodyOf(client.readAnswer(false, 30s));
                std::size_t colon = answer.find(':');
                if (colon == std::string::npos || answer.substr(colon + 1) != body) {
                    ++wrong;
                    continue;
                }
                std::lock_guard<std::mutex> hold(seenLock);
                seen.insert(std::stoll(answer.substr(0, colon)));
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(seen.size(), 1u);
    for (std::int64_t pid : seen) {
        EXPECT_TRUE(std::binary_search(workers.begin(), workers.end(), pid)) << pid;
    }
}

}  // namespace
}  // namespace tolvex::testing
