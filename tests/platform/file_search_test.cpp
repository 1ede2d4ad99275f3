// The exact lookup of requested names and the listing's wildcard search, on a real folder.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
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

TEST_F(FileSearchTest, ExistenceIsOfTheExactNameAndOfFilesAndFoldersOnly) {
    // "*" and "?" are plain characters of a requested name.
    for (const char* name : {"a*b", "q?"}) {
        std::ofstream(std::filesystem::path(m_dir) / name) << "x";
    }
    ASSERT_EQ(::mkfifo((m_dir + "/pipe").c_str(), 0600), 0);
    struct Row {
        std::string path;
        bool exists;
        EntryKind kind;
    };
    const std::vector<Row> rows = {
        {m_dir + "/a.txt", true, EntryKind::File},
        {m_dir + "\\a.txt", true, EntryKind::File},
        {m_dir + "/docs", true, EntryKind::Folder},
        {m_dir + "/docs/", false, EntryKind::Folder},
        {m_dir + "\\docs\\", false, EntryKind::Folder},
        {m_dir + "/", false, EntryKind::Folder},
        {m_dir + "/missing", false, EntryKind::None},
        {m_dir + "/pipe", false, EntryKind::Other},
        {m_dir + "/a*b", true, EntryKind::File},
        {m_dir + "/q?", true, EntryKind::File},
        {m_dir + "/*.txt", false, EntryKind::None},
        {m_dir + "/?.txt", false, EntryKind::None},
        {m_dir + "/a?b", false, EntryKind::None},
        {m_dir + "/ind*", false, EntryKind::None},
        {m_dir + "/*", false, EntryKind::None},
        {m_dir + "/docs/*", false, EntryKind::None},
        {"", false, EntryKind::None},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pathExists(row.path), row.exists) << row.path;
        EXPECT_EQ(entryKind(row.path), row.kind) << row.path;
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

TEST_F(FileSearchTest, SizesAndTimesComeOnlyWhenAskedAndDescribeWhatALinkLeadsTo) {
    namespace fs = std::filesystem;
    const fs::path dir(m_dir);
    std::ofstream(dir / "sized.bin", std::ios::binary) << std::string(1234, 'x');
    fs::create_symlink("sized.bin", dir / "link");
    fs::create_symlink("docs", dir / "folder link");
    fs::create_symlink("missing", dir / "dangling");
    // 2026-12-25 21:14:05.5 UTC, on the file and on the folder.
    const timespec times[2] = {{1798233245, 500000000}, {1798233245, 500000000}};
    for (const char* name : {"sized.bin", "docs"}) {
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0) << name;
    }
    const std::int64_t stamped = 1798233245500000000;
    struct Case {
        const char* name;
        bool isFolder;
        std::int64_t size;
        std::int64_t modified;  // -1: made by the test, a moment ago
    };
    const Case cases[] = {
        {"sized.bin", false, 1234, stamped}, {"link", false, 1234, stamped},
        {"docs", true, 0, stamped},          {"folder link", true, 0, stamped},
        {"dangling", false, 0, 0},           {"a.txt", false, 1, -1},
    };
    for (const Case& c : cases) {
        // A link to nothing is listed, but its exact name finds nothing there.
        std::vector<std::string> patterns = {m_dir + "/*"};
        if (std::string_view(c.name) != "dangling") {
            patterns.push_back(m_dir + "/" + c.name);
        }
        for (const std::string& pattern : patterns) {
            std::vector<DirectoryEntry> found = searchDirectory(pattern, EntryDetails::SizeAndTime);
            auto entry = std::find_if(found.begin(), found.end(),
                                      [&](const DirectoryEntry& e) { return e.name == c.name; });
            ASSERT_NE(entry, found.end()) << pattern;
            EXPECT_EQ(entry->isFolder, c.isFolder) << pattern;
            EXPECT_EQ(entry->size, c.size) << pattern;
            if (c.modified >= 0) {
                EXPECT_EQ(entry->modifiedNanoseconds, c.modified) << pattern;
            } else {
                EXPECT_LT(std::abs(entry->modifiedNanoseconds - fileClockNanoseconds()),
                          60LL * 1000000000)
                    << pattern;
            }
            // Without the details asked for: the same kind, no size, no time.
            for (const DirectoryEntry& plain : searchDirectory(pattern)) {
                if (plain.name == c.name) {
                    EXPECT_EQ(plain.isFolder, c.isFolder) << pattern;
                    EXPECT_EQ(plain.size, 0) << pattern;
                    EXPECT_EQ(plain.modifiedNanoseconds, 0) << pattern;
                }
            }
        }
    }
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
