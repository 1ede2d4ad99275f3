// Spool files on this system: made exclusively and private, named nowhere once open (Windows:
// until closed), read back at any offset, and gone once closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/spool_file.h"
#include "support/working_folder.h"

namespace tolvex::platform {
namespace {

TEST(SpoolFiles, AreMadeExclusivelyAndPrivateNamedNowhereAndGoneOnceClosed) {
    testing::WorkingFolder folder;
    SpoolFile file = SpoolFile::create("SPOOLtemp-1.tmp");
    ASSERT_TRUE(file.isOpen());
#ifdef _WIN32
    EXPECT_TRUE(std::filesystem::exists("SPOOLtemp-1.tmp")) << "deleted only once closed";
#else
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "a name leads to it";
    struct stat status {};
    ASSERT_EQ(::fstat(file.descriptor(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
#endif
    std::string written;
    for (int i = 0; written.size() < 200000; ++i) {
        std::string piece = std::to_string(i) + ";";
        ASSERT_TRUE(file.append(piece.data(), piece.size()));
        written += piece;
    }
    EXPECT_EQ(file.size(), static_cast<std::int64_t>(written.size()));
    char buffer[10];
    EXPECT_EQ(file.readAt(123456, buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(buffer, 10), written.substr(123456, 10));
    EXPECT_EQ(file.readAt(file.size(), buffer, sizeof buffer), 0);

    SpoolFile moved = std::move(file);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(moved.size(), static_cast<std::int64_t>(written.size()));
    moved.close();
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    // Never over what exists, never through a link.
    testing::writeFile("taken.tmp", "kept");
    EXPECT_FALSE(SpoolFile::create("taken.tmp").isOpen());
    EXPECT_EQ(testing::readFile("taken.tmp"), "kept");
#ifndef _WIN32
    std::filesystem::create_symlink(folder.path() / "elsewhere", "link.tmp");
    EXPECT_FALSE(SpoolFile::create("link.tmp").isOpen());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "elsewhere"));
#endif
}

}  // namespace
}  // namespace tolvex::platform
