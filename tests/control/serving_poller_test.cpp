// One poller of idle connections on real loopback connections, with the server's part played by
// the test: which connection a time-out or a want of room ends, a whole request that waits for a
// place, and an answer that would hold the poller's thread up, for which the polling moves to
// another thread while the answer is finished where it began.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/serving_poller.h"
#include "core/connection.h"
#include "core/server_settings.h"
#include "support/eventually.h"
#include "support/line_recorder.h"
#include "support/script_files.h"
#include "support/shared_state.h"
#include "support/socket_pair.h"
#include "support/test_client.h"
#include "support/working_folder.h"

namespace tolvex {
namespace {

using control::ServingPoller;
using testing::Client;
using testing::eventually;

constexpr const char* kSmallRequest = "GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n";

std::string addressOf(int number) {
    return "10.0.0." + std::to_string(number);
}

class ServingPollerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetSharedState();
        core::serverState().running = 1;  // a connection stays open only while the server runs
        std::filesystem::create_directory("www");
        testing::writeFile("www/small.txt", "fine");
        m_root = (m_folder.path() / "www").string();
        m_settings->rootFolder = m_root;
        m_settings->timeoutSeconds = 30;
        core::EventLog::subscribe(&m_log);

        // The server's part: places among maximum clients, and another thread for the polling
        // when an answer would hold the poller's thread up.
        control::RequestServing serving;
        serving.takePlace = [this] {
            int free = m_freePlaces.load();
            while (free > 0 && !m_freePlaces.compare_exchange_weak(free, free - 1)) {
            }
            if (free <= 0) {
                ++m_refusals;
                return false;
            }
            std::lock_guard<std::mutex> hold(m_lock);
            m_placesTakenOn.push_back(std::this_thread::get_id());
            return true;
        };
        serving.givePlaceBack = [this] {
            ++m_freePlaces;
            m_poller->placeFreed();
        };
        serving.continuePolling = [this](ServingPoller* poller) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_pollingThreads.emplace_back([this, poller] { poll(poller); });
            return true;
        };
        m_poller = std::make_unique<ServingPoller>(*m_settings, m_open, serving);
    }

    void TearDown() override {
        m_running = false;
        m_poller->wake();
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                threads.swap(m_pollingThreads);
            }
            if (threads.empty()) {
                break;
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
        }
        EXPECT_EQ(m_open->count.load(), 0) << "a connection was not counted out once";
        core::EventLog::unsubscribe(&m_log);
        core::serverState().running = 0;
    }

    // A connection admitted from 10.0.0.<number> and handed to the poller, with what the client
    // sent before the hand-over already arrived; its client end is the test's.
    Client& hold(int number, std::string_view sentBefore = {}, int clientReceiveBuffer = 0) {
        testing::SocketPair pair(clientReceiveBuffer);
        EXPECT_TRUE(pair.ready());
        auto client = std::make_unique<Client>(testing::ConnectedEnd{pair.takeClientEnd()});
        if (!sentBefore.empty()) {
            client->send(sentBefore);
            EXPECT_GT(testing::pollOne(pair.serverEnd(), POLLIN, 10000), 0);
        }
        platform::PeerAddress peer =
            platform::PeerAddress::fromIpv4(0x0A000000u + static_cast<std::uint32_t>(number));
        ++m_open->count;  // as the accept loop counts an admitted connection
        m_poller->keep(core::openConnection(pair.takeServerEnd(), peer, m_settings));
        m_clients.push_back(std::move(client));
        return *m_clients.back();
    }

    void startPolling() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_pollingThreads.emplace_back([this] { poll(m_poller.get()); });
    }

    // Waits until the poller has taken in the connections handed to it before it started (all
    // in its first pass) and watches them: one of them then waits the longest.
    bool heldConnectionsWatched() {
        return eventually([this] { return m_poller->longestIdleSince() != INT64_MAX; });
    }

    // The threads the polling ran on, in turn, and the place-taking threads, in turn.
    std::vector<std::thread::id> pollingThreadIds() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pollingOn;
    }
    std::vector<std::thread::id> placesTakenOn() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_placesTakenOn;
    }
    std::vector<ServingPoller::RunEnd> runEnds() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_runEnds;
    }

    // The lines logged about the client at 10.0.0.<number>.
    std::vector<std::string> linesAbout(int number) {
        std::vector<std::string> about;
        for (const std::string& line : m_log.lines()) {
            if (line.starts_with(addressOf(number) + " : ")) {
                about.push_back(line);
            }
        }
        return about;
    }
    std::string requestLine(int number, const std::string& file) {
        return addressOf(number) + " : " + m_root + "/" + file;
    }

    testing::WorkingFolder m_folder;
    std::string m_root;
    testing::LineRecorder m_log;
    std::shared_ptr<core::ServerSettings> m_settings = std::make_shared<core::ServerSettings>();
    std::shared_ptr<control::OpenConnections> m_open =
        std::make_shared<control::OpenConnections>(100);
    std::atomic<int> m_freePlaces{100};
    std::atomic<int> m_refusals{0};
    std::unique_ptr<ServingPoller> m_poller;
    std::vector<std::unique_ptr<Client>> m_clients;

private:
    void poll(ServingPoller* poller) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_pollingOn.push_back(std::this_thread::get_id());
        }
        ServingPoller::RunEnd end = poller->run([this] { return m_running.load(); });
        std::lock_guard<std::mutex> hold(m_lock);
        m_runEnds.push_back(end);
    }

    std::atomic<bool> m_running{true};
    std::mutex m_lock;
    std::vector<std::thread> m_pollingThreads;     // guarded by m_lock
    std::vector<std::thread::id> m_pollingOn;      // guarded by m_lock
    std::vector<std::thread::id> m_placesTakenOn;  // guarded by m_lock
    std::vector<ServingPoller::RunEnd> m_runEnds;  // guarded by m_lock
};

// The time-out ends the connections that waited the longest first: a silent one, and one that
// sent part of its request and keeps sending a byte now and then (bytes that do not make a
// request are no sign of life), each with its TimeOut line; one whose request was answered
// waits again from its answer on, and is ended without a line.
TEST_F(ServingPollerTest, TheTimeOutEndsTheLongestWaitingFirstTricklingOnesToo) {
    m_settings->timeoutSeconds = 1;
    Client& silent = hold(1);
    Client& trickling = hold(2, "GET /sm");
    Client& answered = hold(3);
    startPolling();
    ASSERT_TRUE(heldConnectionsWatched());
    answered.send(kSmallRequest);
    ASSERT_TRUE(answered.readAnswer().ends_with("\r\n\r\nfine"));

    std::atomic<bool> closed{false};
    std::thread trickle([&] {
        while (!closed.load() && testing::sendOn(trickling.descriptor(), "a", 1) == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    EXPECT_TRUE(silent.closedByServer(std::chrono::seconds(10)));
    EXPECT_TRUE(trickling.closedByServer(std::chrono::seconds(10)));
    EXPECT_TRUE(answered.closedByServer(std::chrono::seconds(10)));
    closed = true;
    trickle.join();

    std::vector<std::string> ended;
    for (const std::string& line : m_log.lines()) {
        if (line.ends_with(" : TimeOut")) {
            ended.push_back(line);
        }
    }
    EXPECT_EQ(ended,
              (std::vector<std::string>{addressOf(1) + " : TimeOut", addressOf(2) + " : TimeOut"}));
    EXPECT_EQ(linesAbout(3), std::vector<std::string>{requestLine(3, "small.txt")});
}

// Past the bound of open connections the poller ends the connection idle the longest, without a
// line: an answer puts a connection back at the end of the line, and the others stay open and
// served.
TEST_F(ServingPollerTest, MakingRoomEndsTheConnectionIdleTheLongestSilently) {
    Client& first = hold(1);
    Client& second = hold(2);
    Client& third = hold(3);
    startPolling();
    ASSERT_TRUE(heldConnectionsWatched());
    first.send(kSmallRequest);
    ASSERT_TRUE(first.readAnswer().ends_with("\r\n\r\nfine"));

    EXPECT_TRUE(m_poller->makeRoomForOne(m_poller->longestIdleSince()));
    EXPECT_TRUE(second.closedByServer(std::chrono::seconds(10)));
    // Taken in by a later pass than the one that made room: its answer comes after that pass.
    Client& fourth = hold(4, kSmallRequest);
    ASSERT_TRUE(fourth.readAnswer().ends_with("\r\n\r\nfine"));
    EXPECT_TRUE(first.nothingArrived()) << "made room twice, or ended an answered connection";
    EXPECT_TRUE(third.nothingArrived()) << "made room twice";
    EXPECT_EQ(m_open->count.load(), 3);
    EXPECT_EQ(linesAbout(2), std::vector<std::string>{}) << "room made with a line";

    EXPECT_TRUE(m_poller->makeRoomForOne(m_poller->longestIdleSince()));
    EXPECT_TRUE(third.closedByServer(std::chrono::seconds(10)));
    first.send(kSmallRequest);
    EXPECT_TRUE(first.readAnswer().ends_with("\r\n\r\nfine"));
}

// A whole request that finds every place taken waits, unanswered, and the requests waiting so
// are served in the order they came once a place is given back.
TEST_F(ServingPollerTest, AWholeRequestWaitsForAPlaceAndIsServedInTurnWhenOneIsGivenBack) {
    m_freePlaces = 0;
    Client& first = hold(1, kSmallRequest);
    Client& second = hold(2, kSmallRequest);
    startPolling();
    ASSERT_TRUE(eventually([&] { return m_refusals.load() > 0; }));
    EXPECT_TRUE(first.nothingArrived());
    EXPECT_TRUE(second.nothingArrived());
    EXPECT_TRUE(linesAbout(1).empty() && linesAbout(2).empty()) << "logged without a place";

    ++m_freePlaces;  // one place, given back as a finished request gives it
    m_poller->placeFreed();
    EXPECT_TRUE(first.readAnswer().ends_with("\r\n\r\nfine"));
    EXPECT_TRUE(second.readAnswer().ends_with("\r\n\r\nfine"));
    std::vector<std::string> lines = m_log.lines();
    EXPECT_EQ(lines,
              (std::vector<std::string>{requestLine(1, "small.txt"), requestLine(2, "small.txt")}));
    // Given back once the answer is out, which may be a moment after the client has read it.
    EXPECT_TRUE(eventually([&] { return m_freePlaces.load() == 1; }))
        << "a place was not given back";
}

// A request whose answer holds the poller's thread (a script that runs a while) moves the polling
// to another thread at its first blocking call, which serves the other connections meanwhile;
// the answer is finished on the first thread, whose polling has ended, and the connection, given
// back, is watched and served by the thread that polls now.
TEST_F(ServingPollerTest, AnAnswerThatBlocksMovesThePollingAndGivesItsConnectionBack) {
    m_settings->scriptsEnabled = 1;
    const std::filesystem::path release = m_folder.path() / "release";
    testing::writeFile("www/hold.bat", testing::holdingScript(release));
    Client& holding = hold(1, "GET /hold.bat HTTP/1.1\r\nHost: x\r\n\r\n");
    startPolling();
    ASSERT_TRUE(eventually([&] { return pollingThreadIds().size() == 2; }))
        << "the polling did not move";
    const std::thread::id first = pollingThreadIds()[0];
    const std::thread::id next = pollingThreadIds()[1];

    Client& other = hold(2, kSmallRequest);
    EXPECT_TRUE(other.readAnswer().ends_with("\r\n\r\nfine")) << "the polling was held up";

    testing::writeFile(release.string(), "");
    std::string held = holding.readAnswer();
    ASSERT_TRUE(held.starts_with("HTTP/1.1 200 OK\r\n")) << held.substr(0, 200);
    EXPECT_NE(held.find("\r\nConnection: keep-alive\r\n"), std::string::npos);
    EXPECT_NE(held.find("done"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return !runEnds().empty(); }));
    EXPECT_EQ(runEnds()[0], ServingPoller::RunEnd::Moved);

    holding.send(kSmallRequest);
    EXPECT_TRUE(holding.readAnswer().ends_with("\r\n\r\nfine"));
    EXPECT_EQ(placesTakenOn(), (std::vector<std::thread::id>{first, next, next}));
    EXPECT_EQ(pollingThreadIds().size(), 2u) << "a small answer moved the polling";
    EXPECT_EQ(m_log.lines(),
              (std::vector<std::string>{requestLine(1, "hold.bat"), requestLine(2, "small.txt"),
                                        requestLine(1, "small.txt")}));
}

}  // namespace
}  // namespace tolvex
