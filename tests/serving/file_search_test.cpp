// The directory search that the existence test and the listing rely on, on a real folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_search.h"

namespace tolvex::platform {
namespace {

class FileSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tolvex-search-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        for (const char* name : {"b.txt", "B.txt", "a.txt", "index.htm", "z z", "\xE9t\xE9"}) {
            std::ofstream(std::filesystem::path(m_dir) / name) << "x";
        }
        std::filesystem::create_directory(std::filesystem::path(m_dir) / "docs");
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string m_dir;
};

TEST_F(FileSearchTest, ExistenceFollowsTheDirectorySearch) {
    struct Row {
        std::string path;
        bool exists;
    };
    const std::vector<Row> rows = {
        {m_dir + "/a.txt", true},
        {m_dir + "\\a.txt", true},
        {m_dir + "/docs", true},
        {m_dir + "/docs/", false},
        {m_dir + "\\docs\\", false},
        {m_dir + "/", false},
        {m_dir + "/missing", false},
        {m_dir + "/*.txt", true},
        {m_dir + "/?.txt", true},
        {m_dir + "/??.txt", false},
        {m_dir + "/ind*", true},
        {m_dir + "/*.php", false},
        {m_dir + "/missing/*", false},
        {m_dir + "/docs/*", true},  // "." and ".." match
        {"", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pathExists(row.path), row.exists) << row.path;
    }
}

TEST_F(FileSearchTest, ListingOrderIsDotsThenBytewise) {
    std::vector<std::string> names;
    std::vector<bool> folders;
    for (const DirectoryEntry& entry : searchDirectory(m_dir + "\\*")) {
        names.push_back(entry.name);
        folders.push_back(entry.isFolder);
    }
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "B.txt", "a.txt", "b.txt", "docs",
                                               "index.htm", "z z", "\xE9t\xE9"}));
    EXPECT_EQ(folders,
              (std::vector<bool>{true, true, false, false, false, true, false, false, false}));
    EXPECT_TRUE(searchDirectory(m_dir + "/").empty());
    EXPECT_TRUE(searchDirectory(m_dir + "/nowhere/*").empty());
}

TEST_F(FileSearchTest, FolderTest) {
    EXPECT_TRUE(isFolder(m_dir + "/docs"));
    EXPECT_TRUE(isFolder(m_dir + "/docs/"));
    EXPECT_FALSE(isFolder(m_dir + "/a.txt"));
    EXPECT_FALSE(isFolder(m_dir + "/missing"));
}

TEST(MatchesWildcard, StarAndQuestionMark) {
    struct Row {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const std::vector<Row> rows = {
        {"*", "", true},         {"*", "anything", true}, {"a*", "abc", true},
        {"a*c", "abxc", true},   {"a*c", "abcd", false},  {"?", "a", true},
        {"?", "", false},        {"a?c", "abc", true},    {"*.txt", "a.txt.txt", true},
        {"*a*b", "xaxxb", true}, {"*a*b", "xaxx", false}, {"abc", "abc", true},
        {"abc", "ABC", false},   {"**", "x", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(matchesWildcard(row.pattern, row.name), row.matches)
            << row.pattern << " " << row.name;
    }
}

}  // namespace
}  // namespace tolvex::platform
