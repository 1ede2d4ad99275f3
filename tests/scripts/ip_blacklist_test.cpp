// The blacklist file as the user edits it: exact whole-line matches, created only when missing,
// left alone when it exists but cannot be read, read again whenever it changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ip_blacklist.h"
#include "core/server_settings.h"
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

TEST_F(IpBlacklistTest, OnlyAWholeLineEqualToTheAddressMatches) {
    writeFile("blacklist.txt",
              std::string(kEnglishFile) +
                  "10.0.0.5\n 192.168.1.1\n192.168.1.2 \n\t172.16.0.1\n10.1.1.1\r\n"
                  "10.2.2.2\r\r\n8.8.8.8");
    struct Case {
        const char* address;
        bool listed;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"10.0.0.5", true, "exact line"},
        {"10.0.0.50", false, "a listed address is no prefix"},
        {"10.0.0.", false, "nor is a line a prefix of the address"},
        {"192.168.1.1", false, "a blank before the address is kept"},
        {"192.168.1.2", false, "a blank after the address is kept"},
        {"172.16.0.1", false, "a tab before the address is kept"},
        {"10.1.1.1", true, "a CR LF line end counts as a line end"},
        {"10.2.2.2", false, "only one CR is dropped"},
        {"8.8.8.8", true, "the last line without a line end"},
        {"127.0.0.1", false, "not listed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isBlacklisted(c.address), c.listed) << c.address << ": " << c.why;
    }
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
