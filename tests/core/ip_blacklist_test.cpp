// The blacklist file as the user edits it: whole-line matches with the blanks at either end
// ignored, created only when missing, left alone and reported once per version when it exists
// but cannot be read, read again whenever it changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/event_log.h"
#include "core/ip_blacklist.h"
#include "core/server_settings.h"
#include "support/eventually.h"
#include "support/serving_fixture.h"
#include "support/working_folder.h"

namespace tolvex::core {
namespace {

using testing::readFile;
using testing::WorkingFolder;
using testing::writeFile;

constexpr const char* kFrenchFile = "Please  a bannir du serveur (une adresse par ligne):\n\n";
constexpr const char* kEnglishFile = "Please enter IP adresses to banish (only one by ligne):\n\n";

class IpBlacklistTest : public ::testing::Test {
protected:
    void SetUp() override { serverSettings().french = 0; }
    void TearDown() override { serverSettings().french = 0; }
    WorkingFolder m_folder;
};

TEST_F(IpBlacklistTest, MissingFileIsCreatedWithTheHeaderOfTheMomentsLanguage) {
    EXPECT_FALSE(isBlacklisted("127.0.0.1"));
    EXPECT_EQ(readFile("blacklist.txt"), kEnglishFile);

    // Deleted while running, then recreated in the language chosen since.
    std::filesystem::remove("blacklist.txt");
    serverSettings().french = 1;
    EXPECT_FALSE(isBlacklisted("127.0.0.1"));
    EXPECT_EQ(readFile("blacklist.txt"), kFrenchFile);

    // An existing file is never rewritten, whatever the language.
    serverSettings().french = 0;
    EXPECT_FALSE(isBlacklisted("127.0.0.1"));
    EXPECT_EQ(readFile("blacklist.txt"), kFrenchFile);
}

TEST_F(IpBlacklistTest, AWholeLineMatchesWithTheBlanksAtItsEndsIgnored) {
    writeFile("blacklist.txt",
              std::string(kEnglishFile) +
                  "10.0.0.5\n 192.168.1.1\n192.168.1.2 \n\t172.16.0.1\n10.1.1.1\r\n"
                  "10.2.2.2\r\r\n10.3.3.3\t\n \t10.4.4.4 \t\r\n10.5.5.5 \r\n"
                  "10.6.6.6 office\n10.7.7 .7\n \t \r\n8.8.8.8");
    struct Case {
        const char* address;
        bool listed;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"10.0.0.5", true, "exact line"},
        {"10.0.0.50", false, "a listed address is no prefix"},
        {"10.0.0.", false, "nor is a line a prefix of the address"},
        {"192.168.1.1", true, "a blank before the address is ignored"},
        {"192.168.1.2", true, "a blank after the address is ignored"},
        {"172.16.0.1", true, "a tab before the address is ignored"},
        {"10.3.3.3", true, "a tab after the address is ignored"},
        {"10.1.1.1", true, "a CR LF line end counts as a line end"},
        {"10.2.2.2", true, "every CR at the end is ignored"},
        {"10.4.4.4", true, "blanks and tabs at both ends of a CR LF line are ignored"},
        {"10.5.5.5", true, "a blank before the CR is ignored"},
        {"10.6.6.6", false, "text after a blank belongs to the line"},
        {"10.7.7.7", false, "a blank inside the line is kept"},
        {"8.8.8.8", true, "the last line without a line end"},
        {"127.0.0.1", false, "not listed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isBlacklisted(c.address), c.listed) << c.address << ": " << c.why;
    }
}

TEST_F(IpBlacklistTest, ListOfAHundredThousandAddressesMatchesEachOfThem) {
    auto address = [](int n) {
        return "10." + std::to_string(n >> 16) + "." + std::to_string((n >> 8) & 255) + "." +
               std::to_string(n & 255);
    };
    constexpr int kLines = 100'000;
    std::string list = kEnglishFile;
    for (int n = 0; n < kLines; ++n) {
        list += address(n) + (n % 2 == 0 ? "\n" : " \r\n");
    }
    writeFile("blacklist.txt", list);
    EXPECT_TRUE(isBlacklisted(address(0))) << "first line";
    EXPECT_TRUE(isBlacklisted(address(kLines / 2 + 1))) << "middle line";
    EXPECT_TRUE(isBlacklisted(address(kLines - 1))) << "last line";
    EXPECT_FALSE(isBlacklisted(address(kLines))) << "the address after the last one";
    EXPECT_FALSE(isBlacklisted(address(kLines - 1) + "0")) << "the last one, longer";
    EXPECT_FALSE(isBlacklisted(address(kLines - 1).substr(1))) << "the last one, shorter";
}

TEST_F(IpBlacklistTest, EditsTakeEffectAtTheNextCall) {
    EXPECT_FALSE(isBlacklisted("10.0.0.7"));
    writeFile("blacklist.txt", readFile("blacklist.txt") + "10.0.0.7\n");
    EXPECT_TRUE(isBlacklisted("10.0.0.7"));
    writeFile("blacklist.txt", "");
    EXPECT_FALSE(isBlacklisted("10.0.0.7"));
}

TEST_F(IpBlacklistTest, EditOfASettledFileIsSeenEvenWithItsSizeAndTimeKept) {
    // A file last changed long ago is not read again while it stays the same; an edit that
    // keeps its size and puts its modification time back must still be seen.
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    writeFile("blacklist.txt", "10.0.0.5\n");
    ASSERT_EQ(::utimensat(AT_FDCWD, "blacklist.txt", longAgo, 0), 0);
    EXPECT_TRUE(isBlacklisted("10.0.0.5"));
    EXPECT_TRUE(isBlacklisted("10.0.0.5"));
    writeFile("blacklist.txt", "10.0.0.6\n");
    ASSERT_EQ(::utimensat(AT_FDCWD, "blacklist.txt", longAgo, 0), 0);
    EXPECT_FALSE(isBlacklisted("10.0.0.5"));
    EXPECT_TRUE(isBlacklisted("10.0.0.6"));
}

TEST_F(IpBlacklistTest, EditOfAListLeftAloneForAWhileTakesEffectWithoutARestart) {
    // A list unchanged for 2 s is looked at only now and then; an edit must still come through,
    // whether the file is rewritten in place or replaced by another one.
    writeFile("blacklist.txt", "10.0.0.5\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_TRUE(isBlacklisted("10.0.0.5"));
    EXPECT_TRUE(isBlacklisted("10.0.0.5"));

    writeFile("blacklist.txt", "10.0.0.6\n");
    EXPECT_TRUE(
        testing::eventually([] { return isBlacklisted("10.0.0.6"); }, std::chrono::seconds(5)));
    EXPECT_FALSE(isBlacklisted("10.0.0.5"));

    std::filesystem::remove("blacklist.txt");
    EXPECT_TRUE(
        testing::eventually([] { return !isBlacklisted("10.0.0.6"); }, std::chrono::seconds(5)));
    EXPECT_EQ(readFile("blacklist.txt"), kEnglishFile) << "the missing list is made again";
}

TEST_F(IpBlacklistTest, EmptyFileListsNobodyAndStaysEmpty) {
    writeFile("blacklist.txt", "");
    EXPECT_FALSE(isBlacklisted("10.0.0.5"));
    EXPECT_TRUE(std::filesystem::exists("blacklist.txt"));
    EXPECT_EQ(readFile("blacklist.txt"), "");
}

TEST_F(IpBlacklistTest, BlacklistThatIsAFolderIsLeftAloneAndRefusesNobody) {
    // A folder of that name cannot be read as a file, even by the superuser.
    std::filesystem::create_directory("blacklist.txt");
    EXPECT_FALSE(isBlacklisted("10.0.0.5"));
    EXPECT_TRUE(std::filesystem::is_directory("blacklist.txt"));
}

TEST_F(IpBlacklistTest, UnreadableBlacklistIsReportedOncePerVersionInTheLanguageOfTheMoment) {
    // A folder of that name cannot be read as a file, even by the superuser.
    testing::LineRecorder log;
    EventLog::subscribe(&log);
    auto reports = [&log] {
        std::vector<std::string> found;
        for (const std::string& line : log.lines()) {
            if (line.starts_with("blacklist.txt")) {
                found.push_back(line);
            }
        }
        return found;
    };
    auto askMany = [] {
        for (int client = 0; client < 20; ++client) {
            EXPECT_FALSE(isBlacklisted("10.0.0.5"));
        }
    };
    const std::string english =
        "blacklist.txt cannot be read: Is a directory; no client is refused";
    // Windows-1252, as every text the system writes.
    const std::string french =
        "blacklist.txt ne peut pas \xEAtre lu : Is a directory ; aucun client n'est refus\xE9";

    // A list read first: an unreadable file reported by an earlier test of this process, perhaps
    // under the same inode and times, plays no part.
    writeFile("blacklist.txt", "");
    EXPECT_FALSE(isBlacklisted("10.0.0.5"));
    std::filesystem::remove("blacklist.txt");
    std::filesystem::create_directory("blacklist.txt");
    askMany();
    EXPECT_EQ(reports(), std::vector<std::string>({english}));

    // Another version of the folder: an entry added, and a time no earlier call can have seen.
    writeFile("blacklist.txt/notes", "");
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "blacklist.txt", longAgo, 0), 0);
    serverSettings().french = 1;
    askMany();
    EXPECT_EQ(reports(), std::vector<std::string>({english, french}));

    // Readable in between, then unreadable again: told again.
    std::filesystem::remove_all("blacklist.txt");
    writeFile("blacklist.txt", "10.0.0.5\n");
    EXPECT_TRUE(isBlacklisted("10.0.0.5"));
    std::filesystem::remove("blacklist.txt");
    std::filesystem::create_directory("blacklist.txt");
    serverSettings().french = 0;
    askMany();
    EventLog::unsubscribe(&log);
    EXPECT_EQ(reports(), std::vector<std::string>({english, french, english}));
    EXPECT_TRUE(std::filesystem::is_directory("blacklist.txt"));
}

TEST_F(IpBlacklistTest, UnreadableBlacklistIsLeftUntouchedAndRefusesNobody) {
    const std::string entries = std::string(kEnglishFile) + "10.0.0.5\n";
    writeFile("blacklist.txt", entries);
    ::chmod("blacklist.txt", 0);
    if (::geteuid() == 0) {
        GTEST_SKIP() << "the superuser reads a file without read permission";
    }
    EXPECT_FALSE(isBlacklisted("10.0.0.5"));
    ::chmod("blacklist.txt", 0644);
    EXPECT_EQ(readFile("blacklist.txt"), entries);
}

}  // namespace
}  // namespace tolvex::core
