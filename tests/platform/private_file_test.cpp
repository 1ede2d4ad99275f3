// A secret's file replaced whole: private to the user whatever was there before, never written
// through a link, no temporary left behind, and told apart from a file others may read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "support/working_folder.h"

namespace tolvex::platform {
namespace {

using testing::readFile;
using testing::writeFile;

unsigned modeOf(const char* path) {
    struct stat status {};
    return ::lstat(path, &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST(PrivateFile, ReplacesWhatIsThereWithAPrivateFileAndNeverWritesThroughALink) {
    testing::WorkingFolder folder;
    writeFile("key.pem", "old");
    std::filesystem::permissions("key.pem", std::filesystem::perms(0644));
    EXPECT_FALSE(isPrivateFile("key.pem"));
    ASSERT_TRUE(replaceWithPrivateFile("key.pem", "new secret"));
    EXPECT_EQ(readFile("key.pem"), "new secret");
    EXPECT_EQ(modeOf("key.pem"), 0600u);
    EXPECT_TRUE(isPrivateFile("key.pem"));

    // A link planted at the path is replaced itself; the file it names keeps its content.
    writeFile("elsewhere.txt", "not yours");
    std::filesystem::create_symlink("elsewhere.txt", "planted.pem");
    EXPECT_FALSE(isPrivateFile("planted.pem"));
    ASSERT_TRUE(replaceWithPrivateFile("planted.pem", "secret"));
    EXPECT_FALSE(std::filesystem::is_symlink("planted.pem"));
    EXPECT_EQ(readFile("planted.pem"), "secret");
    EXPECT_EQ(readFile("elsewhere.txt"), "not yours");

    // A folder in the way stays, and the failed replacement leaves no temporary.
    std::filesystem::create_directory("folder.pem");
    std::filesystem::create_directory("folder.pem/inside");
    EXPECT_FALSE(replaceWithPrivateFile("folder.pem", "secret"));
    EXPECT_FALSE(isPrivateFile("folder.pem"));
    EXPECT_FALSE(replaceWithPrivateFile("missing-folder/key.pem", "secret"));
    EXPECT_FALSE(isPrivateFile("missing.pem"));
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 4);  // key.pem, elsewhere.txt, planted.pem, folder.pem
}

}  // namespace
}  // namespace tolvex::platform
