// The platform layer's Windows side on the real system calls, run under Wine: files replaced
// whole, folders named with their trailing separator, names the system opens for another
// entry, and batch files run through cmd with every character cmd acts on in their argument.
// Before anything that brings in windows.h (GoogleTest does), and on its own line block so that
// it stays first.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_search.h"
#include "platform/memory_status.h"
#include "platform/process.h"
#include "platform/raw_file.h"
#include "support/working_folder.h"

namespace tolvex::testing {
namespace {

std::string absolute(const std::string& name) {
    return (std::filesystem::current_path() / name).string();
}

TEST(WindowsSystem, MemoryLoadDateAndFileClockComeFromTheSystem) {
    int load = platform::memoryLoadPercent();
    EXPECT_GT(load, 0);
    EXPECT_LE(load, 100);
    std::string date = platform::localDateText();
    EXPECT_EQ(date.size(), 24u) << date;
    EXPECT_EQ(date[3], ' ') << date;
    // The file clock and the C runtime's time agree on the epoch.
    std::int64_t seconds = platform::fileClockNanoseconds() / 1000000000;
    EXPECT_LE(std::abs(seconds - static_cast<std::int64_t>(std::time(nullptr))), 2);
}

TEST(WindowsFiles, ReplacingAFileThatExistsKeepsOnlyTheNewContent) {
    WorkingFolder folder;
    for (std::string content : {"timeout 5\r\n", "timeout 9\r\nport 8080\r\n"}) {
        ASSERT_TRUE(platform::replaceFileContents("config.ini", "config.ini.tmp", content.data(),
                                                  content.size()));
        EXPECT_EQ(readFile("config.ini"), content);
        EXPECT_FALSE(std::filesystem::exists("config.ini.tmp"));
    }
}

TEST(WindowsFiles, WholeFilesAreCreatedOnceAndWrittenAgain) {
    WorkingFolder folder;
    EXPECT_TRUE(platform::createWholeFile("blacklist.txt", "10.0.0.1\r\n"));
    EXPECT_FALSE(platform::createWholeFile("blacklist.txt", "other"));
    EXPECT_EQ(readFile("blacklist.txt"), "10.0.0.1\r\n");
    EXPECT_TRUE(platform::writeWholeFile("blacklist.txt", "10.0.0.2\r\n"));
    EXPECT_FALSE(platform::writeNewPrivateFile("blacklist.txt", "other"));
    EXPECT_EQ(readFile("blacklist.txt"), "10.0.0.2\r\n");
    // Nothing but the file itself is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(WindowsFiles, ReadsAtAnOffsetAndOpensOnlyFilesOnADisk) {
    WorkingFolder folder;
    std::filesystem::create_directory("www");
    writeFile("www/page.txt", "0123456789");
    platform::ReadFile file = platform::ReadFile::open("www\\page.txt");
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 10);
    char buffer[16] = {};
    EXPECT_EQ(file.readAt(6, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(file.readAt(10, buffer, sizeof buffer), 0);
    for (const char* other : {"www", "nul", "www\\con.txt", "missing.txt"}) {
        EXPECT_FALSE(platform::ReadFile::open(other).isOpen()) << other;
    }
}

TEST(WindowsFiles, AFolderNamedWithItsTrailingSeparatorIsAFolder) {
    WorkingFolder folder;
    std::filesystem::create_directory("www");
    writeFile("www/index.html", "<html></html>");
    const std::string www = absolute("www");
    struct Case {
        const char* name;
        std::string path;
        platform::EntryKind kind;
    };
    const Case cases[] = {
        {"folder", www, platform::EntryKind::Folder},
        {"folder and backslash", www + "\\", platform::EntryKind::Folder},
        {"folder and slash", www + "/", platform::EntryKind::Folder},
        {"file", www + "\\index.html", platform::EntryKind::File},
        {"file and separator", www + "\\index.html\\", platform::EntryKind::None},
        {"wildcard", www + "\\*.html", platform::EntryKind::None},
        {"device", www + "\\nul", platform::EntryKind::Other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::entryKind(c.path), c.kind) << c.name;
        EXPECT_EQ(platform::isFolder(c.path), c.kind == platform::EntryKind::Folder) << c.name;
    }
    std::vector<platform::DirectoryEntry> listed = platform::searchDirectory(www + "\\*");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].name, "index.html");
    EXPECT_FALSE(listed[2].isFolder);
}

TEST(WindowsFiles, ASearchGivesEachEntrysSizeAndTimeFromTheFindData) {
    WorkingFolder folder;
    std::filesystem::create_directories("www/docs");
    writeFile("www/sized.bin", std::string(1234, 'x'));
    // 2026-12-25 21:14:05.5 UTC, in 100-nanosecond intervals since 1601.
    const std::uint64_t ticks = (1798233245ULL * 10000000 + 5000000) + 116444736000000000ULL;
    FILETIME stamp{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    HANDLE file = CreateFileA("www\\sized.bin", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &stamp));
    CloseHandle(file);
    const std::string www = absolute("www");
    for (const std::string& pattern : {www + "\\*", www + "\\sized.bin"}) {
        for (platform::EntryDetails details :
             {platform::EntryDetails::KindOnly, platform::EntryDetails::SizeAndTime}) {
            std::vector<platform::DirectoryEntry> listed =
                platform::searchDirectory(pattern, details);
            ASSERT_FALSE(listed.empty()) << pattern;
            EXPECT_EQ(listed.back().name, "sized.bin") << pattern;
            EXPECT_EQ(listed.back().size, 1234) << pattern;
            EXPECT_EQ(listed.back().modifiedNanoseconds, 1798233245500000000) << pattern;
            for (const platform::DirectoryEntry& entry : listed) {
                if (entry.name == "docs") {
                    EXPECT_TRUE(entry.isFolder);
                    EXPECT_EQ(entry.size, 0);
                }
            }
        }
    }
}

TEST(WindowsNames, NamesTheSystemOpensForAnotherEntryAreKnown) {
    WorkingFolder folder;
    std::filesystem::create_directories("www/sub");
    writeFile("www/a.php", "<?php echo 1; ?>");
    writeFile("www/a~b.php", "<?php echo 2; ?>");
    const std::string www = absolute("www");
    struct Case {
        const char* name;
        const char* requested;
        bool another;
    };
    const Case cases[] = {
        {"plain page", "\\a.php", false},
        {"page in a folder", "/sub/a.php", false},
        {"dots inside the name", "\\a.b.php", false},
        {"tilde in a long name", "\\a~b.php", false},
        {"missing short name", "\\MISSIN~1.PHP", false},
        {"trailing dot", "\\a.php.", true},
        {"trailing dots", "\\a.php...", true},
        {"trailing blank", "\\a.php ", true},
        {"trailing dot and blank", "\\a.php. ", true},
        {"folder with a trailing dot", "\\sub.\\a.php", true},
        {"lone dot segment", "\\a.php\\.", true},
        {"data stream", "\\a.php::$DATA", true},
        {"named stream", "\\a.php:hidden", true},
        {"device", "\\nul", true},
        {"device with extension", "\\sub\\con.txt", true},
        {"port device", "\\COM1", true},
        {"printer device before a blank", "\\lpt1 .php", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::namesAnotherEntry(www, www + c.requested), c.another) << c.name;
    }
    // The served folder itself is the user's choice, drive letter and all.
    EXPECT_FALSE(platform::namesAnotherEntry("", www + "\\a.php"));
}

TEST(WindowsNames, AShortNameOfALongerOneIsKnown) {
    WorkingFolder folder;
    std::filesystem::create_directory("www");
    writeFile("www/longpagename.phpx", "source");
    const std::string www = absolute("www");
    char shortPath[MAX_PATH] = {};
    DWORD length =
        GetShortPathNameA((www + "\\longpagename.phpx").c_str(), shortPath, sizeof shortPath);
    ASSERT_GT(length, 0u);
    std::string shortName = std::filesystem::path(shortPath).filename().string();
    if (shortName == "longpagename.phpx") {
        GTEST_SKIP() << "this file system keeps no short names";
    }
    EXPECT_NE(shortName.find('~'), std::string::npos) << shortName;
    EXPECT_TRUE(platform::namesAnotherEntry(www, www + "\\" + shortName)) << shortName;
}

// A batch file that writes its argument, as it receives it, to its output. "%1" keeps the
// double quotes the runner put around it, so the batch file's own line stays quoted too.
constexpr std::string_view kEchoArgument = "@echo off\r\necho [%1]\r\n";

std::string runEcho(const std::string& argument, platform::ProcessRun* run) {
    *run = platform::runBatchFileToFile("echo.bat", argument, "out.htm");
    std::string output = readFile("out.htm");
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    return output;
}

// A run's descendants are its job's: one cannot leave it, and the end of the run ends every
// process in it, whatever the run's own program did.
TEST(WindowsProcesses, NoDescendantLeavesTheJobOrOutlivesTheRun) {
    WorkingFolder folder;
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    const std::string probe =
        (std::filesystem::path(self).parent_path() / "job_probe.exe").string();
    EXPECT_EQ(platform::runProcessToFile({probe, "escape", absolute("inside.pid")}, "out.txt"),
              platform::ProcessRun::Finished);
    EXPECT_TRUE(readFile("out.txt").starts_with("breakaway refused")) << readFile("out.txt");
    const DWORD inside = static_cast<DWORD>(std::stoul(readFile("inside.pid")));
    ASSERT_NE(inside, 0u);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, inside);
    // Gone already, or ending: the job was ended with the run.
    if (process != nullptr) {
        EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
        CloseHandle(process);
    }
}

TEST(WindowsBatch, NoCharacterInTheArgumentMakesCmdRunACommand) {
    WorkingFolder folder;
    writeFile("echo.bat", kEchoArgument);
    struct Case {
        const char* name;
        const char* argument;
        bool passed;  // false: the script runner refuses it before anything runs
    };
    const Case cases[] = {
        {"plain", "name=value", true},
        {"ampersand", "a&echo made>made.txt", true},
        {"pipe", "a|echo made>made.txt", true},
        {"redirection out", "a>made.txt", true},
        {"redirection in", "a<echo.bat", true},
        {"caret", "a^&echo made>made.txt", true},
        {"double quote", "a\"&echo made>made.txt&\"", true},
        {"lone double quote", "a\"b", true},
        {"parentheses", "(echo made>made.txt)", true},
        {"exclamation", "!PATH!", true},
        {"percent variable", "%PATH%", false},
        {"percent and digit", "%0&echo made>made.txt", false},
        {"lone percent", "100%", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::reachesBatchFileIntact(c.argument), c.passed) << c.name;
        // Even run as it is, no argument runs a command.
        platform::ProcessRun run;
        std::string output = runEcho(c.argument, &run);
        EXPECT_EQ(run, platform::ProcessRun::Finished) << c.name;
        EXPECT_FALSE(std::filesystem::exists("made.txt")) << c.name << ": " << output;
        std::filesystem::remove("made.txt");
        if (!c.passed) {
            // What cmd makes of "%" differs between its versions (Wine's expands "%PATH%" and
            // drops a lone "%" inside double quotes): such a query never gets this far.
            continue;
        }
        // The argument arrives between double quotes, an inner one doubled, every other
        // character as it was.
        std::string expected = c.argument;
        for (std::size_t at = expected.find('"'); at != std::string::npos;
             at = expected.find('"', at + 2)) {
            expected.insert(at, 1, '"');
        }
        EXPECT_EQ(output, "[\"" + expected + "\"]") << c.name;
    }
}

TEST(WindowsBatch, AnArgumentWithALineEndIsNeverRun) {
    WorkingFolder folder;
    writeFile("echo.bat", kEchoArgument);
    for (const char* argument : {"a\r\necho made>made.txt", "a\necho made>made.txt", "a\rb"}) {
        EXPECT_FALSE(platform::reachesBatchFileIntact(argument));
        platform::ProcessRun run;
        runEcho(argument, &run);
        EXPECT_EQ(run, platform::ProcessRun::NotStarted);
        EXPECT_FALSE(std::filesystem::exists("made.txt"));
    }
    EXPECT_TRUE(platform::reachesBatchFileIntact("a&b|c<d>e^f!g\"h"));
}

}  // namespace
}  // namespace tolvex::testing
