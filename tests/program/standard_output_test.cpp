// The program headless with its standard output on a pipe that nobody reads, or whose reader
// has gone: serving and quitting go on regardless, and the dropped lines are owned up to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <regex>
#include <string>

#include "program/program_fixture.h"
#include "support/eventually.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

class StandardOutput : public testing::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        // Sleep period 0: the requests go as fast as the program can take them.
        config = testing::configFor(www, port, "5", "0");
        testing::writeFile("config.ini", config);
        ASSERT_EQ(::mkfifo("out.fifo", 0600), 0);
        // Opened first, without waiting for a writer, so the program's open does not wait; and
        // close-on-exec, or the program would hold a reader itself.
        reader = ::open("out.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        // The smallest pipe the system allows: it is full after a few requests.
        ::fcntl(reader, F_SETPIPE_SZ, 4096);
    }
    void TearDown() override {
        if (reader >= 0) {
            ::close(reader);
        }
        ProgramFixture::TearDown();
    }

    std::unique_ptr<ChildProcess> startOnPipe() {
        return std::make_unique<ChildProcess>(std::vector<std::string>{TOLVEX_PROGRAM, "-restore"},
                                              folder.path(), folder.path() / "out.fifo");
    }

    // True once the program holds the pipe's other end open (a read then finds no end of file).
    bool writerConnected(std::chrono::milliseconds limit) {
        return testing::eventually(
            [this] {
                char byte;
                ssize_t got = ::read(reader, &byte, 1);
                return got > 0 || (got < 0 && errno == EAGAIN);
            },
            limit);
    }

    // Reads what the pipe holds until the text appears in what was read.
    bool readUntil(const std::regex& wanted, std::string* read, std::chrono::milliseconds limit) {
        return testing::eventually(
            [&] {
                char buffer[4096];
                ssize_t got;
                while ((got = ::read(reader, buffer, sizeof buffer)) > 0) {
                    read->append(buffer, static_cast<std::size_t>(got));
                }
                return std::regex_search(*read, wanted);
            },
            limit);
    }

    // Sends the requests one after the other; the count of those that were answered.
    int answeredRequests(int count) const {
        for (int i = 0; i < count; ++i) {
            if (!serves()) {
                return i;
            }
        }
        return count;
    }

    int reader = -1;
};

TEST_F(StandardOutput, AFullPipeNobodyReadsHoldsUpNeitherServingNorQuitting) {
    auto program = startOnPipe();
    ASSERT_TRUE(waitUntilServing(10s));
    // Each request echoes several lines: far more than the pipe and the echo's queue hold.
    EXPECT_EQ(answeredRequests(1200), 1200);

    // Once someone reads, the queued lines come out, then what stands for the dropped ones.
    std::string shown;
    std::regex notice(R"(\n\.\.\. ([1-9][0-9]*) lines not shown\n)");
    EXPECT_TRUE(readUntil(notice, &shown, 10s)) << shown.size() << " bytes read";

    // Full again, the pipe holds up no request, and SIGTERM ends the program as it always does.
    EXPECT_EQ(answeredRequests(300), 300);
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(5s), 1);
}

TEST_F(StandardOutput, AClosedPipeEndsOnlyTheEcho) {
    auto program = startOnPipe();
    ASSERT_TRUE(writerConnected(10s));
    ::close(reader);
    reader = -1;

    ASSERT_TRUE(waitUntilServing(10s));
    EXPECT_EQ(answeredRequests(50), 50);
    EXPECT_EQ(program->waitForExit(0ms), std::nullopt) << "the program ended";
    EXPECT_TRUE(testing::otherChildren(program->pid()).empty()) << "the program restarted";
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(5s), 1);
}

}  // namespace
}  // namespace tolvex
