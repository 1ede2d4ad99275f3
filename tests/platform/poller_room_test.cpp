// The readiness poller watching for room to send: a socket with room is reported, one whose
// peer reads nothing is not once full, until the peer reads; and a socket watched for room can
// be watched for bytes again, and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/poller.h"
#include "support/test_sockets.h"

namespace tolvex::platform {
namespace {

bool reported(ReadinessPoller& poller, std::uint64_t key, std::int64_t waitMilliseconds) {
    std::vector<std::uint64_t> ready;
    EXPECT_TRUE(poller.wait(waitMilliseconds, &ready));
    for (std::uint64_t each : ready) {
        if (each == key) {
            return true;
        }
    }
    return false;
}

TEST(PollerRoom, ASocketIsReportedForRoomOnlyWhileItCanTakeMore) {
    ReadinessPoller poller;
    ASSERT_TRUE(poller.isOpen());
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    testing::makeNonBlocking(ends[0]);
    const Socket sender = ends[0];
    ASSERT_TRUE(poller.watch(sender, 3, Readiness::Writable));
    EXPECT_TRUE(reported(poller, 3, 1000)) << "an empty socket has room";

    std::string block(65536, 'x');
    while (sendSome(sender, block.data(), block.size()) > 0) {
    }
    EXPECT_FALSE(reported(poller, 3, 200)) << "a full socket was reported for room";

    // Watched for bytes instead: none come, so it is not reported; for room again once the
    // peer has read it all.
    ASSERT_TRUE(poller.rewatch(sender, 3, Readiness::Readable));
    EXPECT_FALSE(reported(poller, 3, 100));
    char buffer[65536];
    while (testing::receiveOn(ends[1], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    ASSERT_TRUE(poller.rewatch(sender, 3, Readiness::Writable));
    EXPECT_TRUE(reported(poller, 3, 1000));

    // The peer's close is reported to a socket watched for room too.
    poller.unwatch(sender);
    ASSERT_TRUE(poller.watch(sender, 4, Readiness::Writable));
    while (sendSome(sender, block.data(), block.size()) > 0) {
    }
    ASSERT_FALSE(reported(poller, 4, 100));
    ::close(ends[1]);
    EXPECT_TRUE(reported(poller, 4, 1000));
    poller.unwatch(sender);
    ::close(ends[0]);
}

}  // namespace
}  // namespace tolvex::platform
