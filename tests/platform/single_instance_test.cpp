// The claim of the working folder, in-process: a later claim of the same folder rings the
// holder and fails, by any path to the folder, until the holder gives the folder up, as it does
// when destroyed and as the crash handler does at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/single_instance.h"
#include "support/eventually.h"
#include "support/working_folder.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;

// Whether a later claim can ring the holder: on Windows the ring is a message to a hidden window,
// which a session without a desktop (Wine without a display) cannot make.
bool ringsReachTheHolder() {
#ifdef _WIN32
    HWND trial = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (trial == nullptr) {
        return false;
    }
    DestroyWindow(trial);
#endif
    return true;
}

TEST(WorkingFolderKey, IsTheFnv1aHashOfThePathInSixteenDigits) {
    // The hash's published values for these two.
    EXPECT_EQ(platform::workingFolderKey(""), "cbf29ce484222325");
    EXPECT_EQ(platform::workingFolderKey("a"), "af63dc4c8601ec8c");
    // Paths that differ by one letter, by a separator at the end, or only past a long common
    // beginning, all have keys of their own.
    const std::string deep = "/home/user/" + std::string(4000, 'x');
    std::set<std::string> keys;
    for (const std::string& path : {std::string("/srv/www"), std::string("/srv/wwx"),
                                    std::string("/srv/www/"), deep + "/a", deep + "/b"}) {
        const std::string key = platform::workingFolderKey(path);
        EXPECT_EQ(key.size(), 16u) << path;
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 5u);
}

TEST(SingleInstance, ALaterClaimRingsTheHolderAndFailsUntilTheFolderIsGivenUp) {
    testing::WorkingFolder folder;
    platform::ClaimResult first = platform::claimWorkingFolder();
    ASSERT_NE(first.claim, nullptr);
    EXPECT_TRUE(fs::equivalent(fs::u8path(first.folder), folder.path())) << first.folder;
    std::atomic<int> rings{0};
    first.claim->setRingHandler([&rings] { ++rings; });

    const bool rung = ringsReachTheHolder();
    platform::ClaimResult second = platform::claimWorkingFolder();
    EXPECT_EQ(second.claim, nullptr) << "the folder is held";
    EXPECT_TRUE(!rung || testing::eventually([&rings] { return rings.load() == 1; }));

    // The same folder through a link to it, where the system has links.
    std::error_code failed;
    fs::create_directory_symlink(folder.path(), folder.path() / "alias", failed);
    if (!failed) {
        fs::current_path(folder.path() / "alias");
        EXPECT_EQ(platform::claimWorkingFolder().claim, nullptr) << "the same folder";
        fs::current_path(folder.path());
        EXPECT_TRUE(!rung || testing::eventually([&rings] { return rings.load() == 2; }));
    }

    // Another folder is another claim.
    fs::create_directory(folder.path() / "other");
    fs::current_path(folder.path() / "other");
    platform::ClaimResult other = platform::claimWorkingFolder();
    EXPECT_NE(other.claim, nullptr);
    fs::current_path(folder.path());

    first.claim.reset();
    platform::ClaimResult again = platform::claimWorkingFolder();
    ASSERT_NE(again.claim, nullptr) << "given up when destroyed";

    // The crash handler's release frees the folder while the claim still exists.
    platform::releaseInstanceClaimForCrash();
    platform::ClaimResult afterCrash = platform::claimWorkingFolder();
    EXPECT_NE(afterCrash.claim, nullptr);
}

}  // namespace
}  // namespace tolvex
