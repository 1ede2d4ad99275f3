// The readiness poller on connected loopback sockets: which sockets a wait reports, under which
// key and for how long; a socket let go of before its close, whose handle a new socket may get;
// and a wake from another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/poller.h"
#include "support/eventually.h"
#include "support/socket_pair.h"

namespace tolvex {
namespace {

using platform::ReadinessPoller;
using testing::SocketPair;

// A wait this long only catches a hang: every wait below is expected to return at once.
constexpr std::int64_t kHangLimit = 60000;

// The key of a socket whose client sent a byte nobody reads: while it is watched every wait
// returns at once, so a wait is a look at what is ready now.
constexpr std::uint64_t kAlwaysReady = 7;

std::vector<std::uint64_t> readyNow(ReadinessPoller& poller) {
    std::vector<std::uint64_t> ready;
    EXPECT_TRUE(poller.wait(kHangLimit, &ready));
    std::sort(ready.begin(), ready.end());
    return ready;
}

bool reports(const std::vector<std::uint64_t>& ready, std::uint64_t key) {
    return std::find(ready.begin(), ready.end(), key) != ready.end();
}

// Waits until the poller reports key (the loopback delivers a byte or a close a moment after
// the call that sent it); true when it did.
bool reportedSoon(ReadinessPoller& poller, std::uint64_t key) {
    return testing::eventually([&] { return reports(readyNow(poller), key); });
}

void sendByte(int fd) {
    ASSERT_EQ(testing::sendOn(fd, "x", 1), 1);
}

// Reads what has come on a non-blocking socket, up to its end or the first error.
void readAllThatCame(int fd) {
    char buffer[4096];
    while (testing::receiveOn(fd, buffer, sizeof buffer) > 0) {
    }
}

class Poller : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_poller.isOpen());
        ASSERT_TRUE(m_alwaysReady.ready());
        sendByte(m_alwaysReady.clientEnd());
        ASSERT_TRUE(m_poller.watch(m_alwaysReady.serverEnd(), kAlwaysReady));
        ASSERT_TRUE(reportedSoon(m_poller, kAlwaysReady));
    }

    ReadinessPoller m_poller;
    SocketPair m_alwaysReady;
};

// Level-triggered: a socket is reported under its own key at every wait while something waits
// unread on it (bytes, the client's close, a reset), and a socket with nothing to read is not.
TEST_F(Poller, ReportsASocketUnderItsKeyForAsLongAsSomethingWaitsUnreadOnIt) {
    struct Case {
        const char* name;
        std::function<void(SocketPair&)> clientDoes;
        bool reported;
        bool reportedOnceRead;  // after the server end has read all that came
    };
    const Case cases[] = {
        {"nothing sent", [](SocketPair&) {}, false, false},
        {"bytes sent", [](SocketPair& pair) { sendByte(pair.clientEnd()); }, true, false},
        {"closed", [](SocketPair& pair) { pair.closeClientEnd(); }, true, true},
        {"closed after sending",
         [](SocketPair& pair) {
             sendByte(pair.clientEnd());
             pair.closeClientEnd();
         },
         true, true},
        {"reset",
         [](SocketPair& pair) {
             linger abort{1, 0};  // a close that resets the connection
             ::setsockopt(pair.clientEnd(), SOL_SOCKET, SO_LINGER,
                          reinterpret_cast<const char*>(&abort), sizeof abort);
             pair.closeClientEnd();
         },
         true, true},
    };
    std::uint64_t key = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        ASSERT_TRUE(pair.ready());
        ++key;
        ASSERT_TRUE(m_poller.watch(pair.serverEnd(), key));
        c.clientDoes(pair);
        if (c.reported) {
            ASSERT_TRUE(reportedSoon(m_poller, key));
            EXPECT_TRUE(reports(readyNow(m_poller), key)) << "not reported a second time";
        } else {
            // Every wait returns at once (the always-ready socket): one that does not report
            // this socket shows that nothing waits on it.
            EXPECT_EQ(readyNow(m_poller), std::vector<std::uint64_t>{kAlwaysReady});
        }
        readAllThatCame(pair.serverEnd());
        EXPECT_EQ(reports(readyNow(m_poller), key), c.reportedOnceRead);
        m_poller.unwatch(pair.serverEnd());
    }
}

// A connection's holder stops watching its socket before closing it; a new socket then watched
// under another key (most often given the closed one's handle) is reported under that key only,
// and letting one socket go leaves the others reported under their own keys.
TEST_F(Poller, ASocketLetGoOfIsNeverReportedAndTheOthersKeepTheirKeys) {
    SocketPair first, second, third;
    ASSERT_TRUE(first.ready() && second.ready() && third.ready());
    ASSERT_TRUE(m_poller.watch(first.serverEnd(), 1));
    ASSERT_TRUE(m_poller.watch(second.serverEnd(), 2));
    ASSERT_TRUE(m_poller.watch(third.serverEnd(), 3));
    sendByte(first.clientEnd());
    ASSERT_TRUE(reportedSoon(m_poller, 1));

    m_poller.unwatch(first.serverEnd());
    EXPECT_EQ(readyNow(m_poller), std::vector<std::uint64_t>{kAlwaysReady})
        << "a socket let go of, its byte unread, was reported";
    sendByte(third.clientEnd());
    ASSERT_TRUE(reportedSoon(m_poller, 3));
    EXPECT_EQ(readyNow(m_poller), (std::vector<std::uint64_t>{3, kAlwaysReady}));
    sendByte(second.clientEnd());
    ASSERT_TRUE(reportedSoon(m_poller, 2));
    EXPECT_EQ(readyNow(m_poller), (std::vector<std::uint64_t>{2, 3, kAlwaysReady}));

    first.closeServerEnd();
    SocketPair next;
    ASSERT_TRUE(next.ready());
    ASSERT_TRUE(m_poller.watch(next.serverEnd(), 4));
    sendByte(next.clientEnd());
    ASSERT_TRUE(reportedSoon(m_poller, 4));
    EXPECT_EQ(readyNow(m_poller), (std::vector<std::uint64_t>{2, 3, 4, kAlwaysReady}));
}

// wake() ends the wait in progress, or else the next one, from any thread; it reports no
// socket. The poller has nothing ready here: only the wake can end these waits early.
TEST(PollerWake, EndsTheWaitInProgressOrTheNextOneWithoutReportingASocket) {
    struct Case {
        const char* name;
        std::function<void(ReadinessPoller&)> beforeTheWait;  // on the waiting thread
        bool fromAnotherThread;
    };
    const Case cases[] = {
        {"woken before the wait", [](ReadinessPoller& poller) { poller.wake(); }, false},
        {"woken twice before the wait",
         [](ReadinessPoller& poller) {
             poller.wake();
             poller.wake();
         },
         false},
        {"woken by another thread", [](ReadinessPoller&) {}, true},
    };
    SocketPair silent;
    ASSERT_TRUE(silent.ready());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadinessPoller poller;
        ASSERT_TRUE(poller.isOpen());
        ASSERT_TRUE(poller.watch(silent.serverEnd(), 1));
        // Many rounds, so that the other thread's wake lands both before and during a wait.
        for (int round = 0; round < 50; ++round) {
            c.beforeTheWait(poller);
            std::thread waker;
            if (c.fromAnotherThread) {
                waker = std::thread([&poller] { poller.wake(); });
            }
            std::vector<std::uint64_t> ready{99};
            auto began = std::chrono::steady_clock::now();
            EXPECT_TRUE(poller.wait(kHangLimit, &ready));
            auto waited = std::chrono::steady_clock::now() - began;
            if (waker.joinable()) {
                waker.join();
            }
            EXPECT_TRUE(ready.empty()) << "round " << round;
            ASSERT_LT(waited, std::chrono::milliseconds(kHangLimit)) << "the wake was lost";
        }
        poller.unwatch(silent.serverEnd());
    }
}

}  // namespace
}  // namespace tolvex
