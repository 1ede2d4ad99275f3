// The outgoing queue on its own, over a socket pair: its pieces go out in order whatever holds
// them (memory, its spool files, ranges of open files), its spool files go as they are sent, and
// a file shortened meanwhile ends the answer there.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "core/outgoing_queue.h"
#include "core/request_body.h"
#include "platform/file.h"
#include "support/test_sockets.h"
#include "support/working_folder.h"

namespace tolvex::core {
namespace {

// A socket pair whose far end is read to its end on a thread of its own once asked to.
class Receiver {
public:
    Receiver() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_ends), 0);
        testing::makeNonBlocking(m_ends[0]);
    }
    ~Receiver() {
        if (m_reader.joinable()) {
            m_reader.join();
        }
        ::close(m_ends[1]);
    }
    platform::Socket sender() const { return m_ends[0]; }
    void startReading() {
        m_reader = std::thread([this] {
            char buffer[65536];
            for (long count; (count = ::recv(m_ends[1], buffer, sizeof buffer, 0)) > 0;) {
                m_received.append(buffer, static_cast<std::size_t>(count));
            }
        });
    }
    // Closes the sending end and returns all that came.
    std::string finish() {
        ::close(m_ends[0]);
        m_reader.join();
        return m_received;
    }

private:
    int m_ends[2] = {-1, -1};
    std::thread m_reader;
    std::string m_received;
};

// Sends until the queue is empty, waiting for room between two sends.
OutgoingQueue::Sent sendAll(OutgoingQueue& queue, platform::Socket socket) {
    for (;;) {
        std::int64_t moved = 0;
        OutgoingQueue::Sent sent = queue.send(socket, &moved);
        if (sent != OutgoingQueue::Sent::Full) {
            return sent;
        }
        testing::pollOne(static_cast<int>(socket), POLLOUT, 1000);
    }
}

std::string pattern(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) % 251);
    }
    return bytes;
}

std::size_t openSpoolFiles() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().find(kSpoolFilePrefix) !=
            std::string::npos) {
            ++count;
        }
    }
    return count;
}

TEST(OutgoingQueue, SendsItsPiecesInOrderFromMemorySpoolFilesAndFiles) {
    testing::WorkingFolder folder;
    const std::string file = pattern(1 << 20, 7);
    testing::writeFile("served.bin", file);
    Receiver receiver;
    OutgoingQueue queue;
    std::string expected;
    auto add = [&](const std::string& bytes) {
        ASSERT_TRUE(queue.addBytes(bytes));
        expected += bytes;
    };
    add(pattern(1000, 1));
    add(pattern(100 * 1024, 2));  // past what memory holds: spooled, and what follows too
    add(pattern(3000, 3));
    queue.addFile(platform::ReadFile::open("served.bin"), 10, 300000, "");
    expected += file.substr(10, 300000);
    add(pattern(5000, 4));
    EXPECT_EQ(queue.size(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(openSpoolFiles(), 1u);
    receiver.startReading();
    EXPECT_EQ(sendAll(queue, receiver.sender()), OutgoingQueue::Sent::Emptied);
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.cutShort());
    EXPECT_EQ(openSpoolFiles(), 0u) << "a spool file outlived what it held";
    EXPECT_TRUE(receiver.finish() == expected);
}

// A long output held for a slow client is spread over spool files of at most
// kQueuedSpoolFileBytes, each gone once sent: the disk it takes is what waits of it, and a file
// more at most.
TEST(OutgoingQueue, SpoolFilesTakeABoundedShareEachAndGoOnceSent) {
    testing::WorkingFolder folder;
    Receiver receiver;
    OutgoingQueue queue;
    ASSERT_TRUE(queue.addBytes(std::string(kQueuedMemoryBytes, 'm')));
    const std::string block = pattern(1 << 20, 5);
    const std::int64_t spooled = 2 * kQueuedSpoolFileBytes + (8 << 20);
    for (std::int64_t added = 0; added < spooled;
         added += static_cast<std::int64_t>(block.size())) {
        ASSERT_TRUE(queue.addBytes(block));
    }
    EXPECT_EQ(openSpoolFiles(), 3u);
    receiver.startReading();
    EXPECT_EQ(sendAll(queue, receiver.sender()), OutgoingQueue::Sent::Emptied);
    EXPECT_EQ(openSpoolFiles(), 0u);
    std::string received = receiver.finish();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kQueuedMemoryBytes + spooled));
    EXPECT_EQ(received.substr(received.size() - block.size()), block);
}

// A file shortened after its range was queued ends the answer where the file ends: nothing that
// was queued after it goes out, since a client could not tell it from the body.
TEST(OutgoingQueue, AFileShortenedMeanwhileCutsTheAnswerThere) {
    testing::WorkingFolder folder;
    testing::writeFile("shrinks.bin", pattern(100000, 9));
    Receiver receiver;
    OutgoingQueue queue;
    ASSERT_TRUE(queue.addBytes("head"));
    queue.addFile(platform::ReadFile::open("shrinks.bin"), 0, 100000, "shrinks.bin");
    ASSERT_TRUE(queue.addBytes("after"));
    std::filesystem::resize_file("shrinks.bin", 1000);
    receiver.startReading();
    EXPECT_EQ(sendAll(queue, receiver.sender()), OutgoingQueue::Sent::Emptied);
    EXPECT_TRUE(queue.cutShort());
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(std::filesystem::exists("shrinks.bin")) << "a run's output left behind";
    EXPECT_EQ(receiver.finish(), "head" + pattern(1000, 9));
}

}  // namespace
}  // namespace tolvex::core
