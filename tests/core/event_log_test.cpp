// The event log with its file entries written by the log's writer thread: every entry whole, in
// the order the event lists got the lines, however many threads log at once and however far the
// file falls behind; nothing left waiting once the log is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/event_log.h"
#include "support/serving_fixture.h"
#include "support/working_folder.h"

namespace tolvex::core {
namespace {

using testing::readFile;

// The texts of the file's entries (each a date line, then "   " and the text), or the first
// line that breaks that form.
std::vector<std::string> entryTexts(const std::string& log, std::string* broken) {
    std::vector<std::string> texts;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t dateEnd = log.find('\n', at);
        std::size_t textEnd = dateEnd == std::string::npos ? dateEnd : log.find('\n', dateEnd + 1);
        if (textEnd == std::string::npos || dateEnd - at != 24 ||
            log.compare(dateEnd + 1, 3, "   ") != 0) {
            *broken = log.substr(at, 80);
            return texts;
        }
        texts.push_back(log.substr(dateEnd + 4, textEnd - dateEnd - 4));
        at = textEnd + 1;
    }
    return texts;
}

TEST(EventLogWriterThread, EntriesFromManyThreadsReachTheFileWholeAndInTheListsOrder) {
    testing::WorkingFolder folder;
    testing::LineRecorder lists;
    EventLog::subscribe(&lists);
    EventLog::openFile("pelmora.log", LogFileWrites::OnOwnThread);

    // Far more than the writer's buffer holds, and one entry larger than all of it.
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 4000;
    const std::string padding(40, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLinesEach; ++i) {
                EventLog::write("thread " + std::to_string(t) + " line " + std::to_string(i) +
                                padding);
            }
        });
    }
    const std::string huge(400 * 1024, 'h');
    EventLog::write(huge);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EventLog::close();
    EventLog::write("after the close");  // the lists only
    EventLog::unsubscribe(&lists);

    std::string broken;
    std::vector<std::string> texts = entryTexts(readFile("pelmora.log"), &broken);
    EXPECT_EQ(broken, "") << "a torn entry";
    std::vector<std::string> shown = lists.lines();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "after the close");
    shown.pop_back();
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kLinesEach + 1));
    EXPECT_TRUE(texts == shown) << "the file's order is not the lists' order";
}

TEST(EventLogWriterThread, ClosingRightAfterALineWaitsForItWithoutHangingTheWriter) {
    // The line wakes the writer thread from its sleep just as the close waits for it.
    testing::WorkingFolder folder;
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        EventLog::openFile("pelmora.log", LogFileWrites::OnOwnThread);
        EventLog::write("round " + std::to_string(round));
        EventLog::close();
        if (round % 50 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));  // the writer asleep
        }
    }
    std::string broken;
    std::vector<std::string> texts = entryTexts(readFile("pelmora.log"), &broken);
    EXPECT_EQ(broken, "");
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(texts.back(), "round " + std::to_string(kRounds - 1));
}

}  // namespace
}  // namespace tolvex::core
