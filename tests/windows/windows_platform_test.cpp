// The platform layer's Windows side on the real system calls, run under Wine: files replaced
// whole, folders named with their trailing separator, names the system opens for another
// entry, and batch files run through cmd with every character cmd acts on in their argument.
// Before anything that brings in windows.h (GoogleTest does), and on its own line block so that
// it stays first.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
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
        // Fail closed: a "~" name whose own name the folder's search cannot confirm is refused,
        // whether it is missing or the system would not say.
        {"missing short name", "\\MISSIN~1.PHP", true},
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

// A share as Wine serves one: a folder under its prefix's dosdevices\unc\<server>\<share>.
// Empty where the system is no Wine (real Windows would need a real share).
std::string wineShare(const std::string& server) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') {
        return {};
    }
    std::string unix = std::string(prefix) + "/dosdevices/unc/" + server + "/share";
    std::filesystem::create_directories(std::filesystem::path("Z:" + unix));
    return "\\\\" + server + "\\share";
}

// On a share, Wine's GetLongPathName gives a short name back unchanged: the alias is known by
// the name the folder's search keeps, and refused, as on a local folder.
TEST(WindowsNames, NamesOfAnotherEntryOnAShareAreKnownToo) {
    const std::string server = "tolvex-unc-" + std::to_string(GetCurrentProcessId());
    const std::string share = wineShare(server);
    if (share.empty()) {
        GTEST_SKIP() << "no Wine prefix to make a share in";
    }
    // Written through the folder's own path: the share only reads them.
    const std::string unixFolder =
        "Z:" + std::string(std::getenv("WINEPREFIX")) + "/dosdevices/unc/" + server + "/share";
    writeFile(unixFolder + "/longpagename.phpx", "source");
    writeFile(unixFolder + "/a.php", "<?php echo 1; ?>");
    // Wine makes a short name from the long one alone: the same name in a local folder has the
    // short name the share gives it (the prefix's own folders take no such look).
    WorkingFolder local;
    writeFile("longpagename.phpx", "source");
    wchar_t shortPath[MAX_PATH] = {};
    ASSERT_GT(GetShortPathNameW(std::filesystem::absolute("longpagename.phpx").wstring().c_str(),
                                shortPath, MAX_PATH),
              0u);
    const std::string shortName = std::filesystem::path(shortPath).filename().string();
    ASSERT_NE(shortName.find('~'), std::string::npos) << shortName;
    for (const std::string& folder : {share, "\\\\?\\UNC\\" + server + "\\share"}) {
        struct Case {
            std::string requested;
            bool another;
        };
        const Case cases[] = {
            {"\\a.php", false}, {"\\longpagename.phpx", false}, {"\\" + shortName, true},
            {"\\a.php.", true}, {"\\a.php::$DATA", true},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(platform::namesAnotherEntry(folder, folder + c.requested), c.another)
                << folder << c.requested;
        }
        EXPECT_EQ(platform::entryKind(folder), platform::EntryKind::Folder) << folder;
        EXPECT_EQ(platform::entryKind(folder + "\\a.php"), platform::EntryKind::File) << folder;
    }
    std::filesystem::remove_all(std::filesystem::path(
        "Z:" + std::string(std::getenv("WINEPREFIX")) + "/dosdevices/unc/" + server));
}

// Names from every script, as UTF-8 (the program's own form of a path): each is listed by its
// own name, opened, looked at and replaced through the wide calls, whatever the code page.
TEST(WindowsNames, AnyNameIsListedAndOpenedByItsUtf8Form) {
    WorkingFolder folder;
    const std::vector<std::string> names = {
        "caf\xC3\xA9.txt",   // é, in Windows-1252
        "\xE2\x82\xAC.txt",  // €, in 1252 at 0x80
        "\xC5\x81\xC3\xB3"
        "d\xC5\xBA.txt",                                         // Łódź, in 1250 only
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",              // 日本語, in 932 only
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt",  // Привет, in 1251 only
        "\xF0\x9F\x98\x80.txt",                                  // 😀, in no code page
        "\xEF\xBD\x90\xEF\xBD\x81\xEF\xBD\x87\xEF\xBD\x85.txt",  // fullwidth "page", best fit: page
    };
    const std::string www = absolute("www");
    std::filesystem::create_directory("www");
    writeFile("www/page.txt", "the plain page");
    for (const std::string& name : names) {
        const std::string path = www + "\\" + name;
        ASSERT_TRUE(platform::writeWholeFile(path, "content of " + name)) << name;
        EXPECT_EQ(platform::entryKind(path), platform::EntryKind::File) << name;
        EXPECT_FALSE(platform::namesAnotherEntry(www, path)) << name;
        std::string content;
        EXPECT_TRUE(platform::readWholeFile(path, &content)) << name;
        EXPECT_EQ(content, "content of " + name);
        EXPECT_TRUE(platform::replaceWithPrivateFile(path, "replaced " + name)) << name;
        EXPECT_TRUE(platform::readWholeFile(path, &content) && content == "replaced " + name);
    }
    std::vector<std::string> listed;
    for (const platform::DirectoryEntry& entry : platform::searchDirectory(www + "\\*")) {
        listed.push_back(entry.name);
    }
    for (const std::string& name : names) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    }
    // Bytes that are no UTF-8 name nothing: never the file a code page would make of them.
    EXPECT_EQ(platform::entryKind(www + "\\caf\xE9.txt"), platform::EntryKind::None);
    EXPECT_FALSE(platform::ReadFile::open(www + "\\caf\xE9.txt").isOpen());
    EXPECT_FALSE(platform::fileExists(www + "\\caf\xE9.txt"));
}

// Past MAX_PATH, through the "\\?\" prefix the layer adds, and a served folder given with the
// prefix: its "?" is no wildcard.
TEST(WindowsFiles, PathsPastTwoHundredSixtyCharactersWork) {
    WorkingFolder folder;
    std::string deep = absolute("www");
    std::filesystem::create_directory(deep);
    const std::string www = deep;
    while (deep.size() < 300) {
        deep += "\\" + std::string(40, 'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + std::filesystem::path(deep).wstring()).c_str(),
                                     nullptr));
    }
    const std::string file = deep + "\\page.txt";
    ASSERT_GT(file.size(), 260u);
    ASSERT_TRUE(platform::writeWholeFile(file, "far away"));
    EXPECT_EQ(platform::entryKind(file), platform::EntryKind::File);
    EXPECT_EQ(platform::entryKind(deep), platform::EntryKind::Folder);
    EXPECT_TRUE(platform::ReadFile::open(file).isOpen());
    EXPECT_EQ(platform::searchDirectory(deep + "\\*").size(), 3u);
    const std::string prefixed = "\\\\?\\" + www;
    EXPECT_EQ(platform::entryKind(prefixed), platform::EntryKind::Folder);
    EXPECT_TRUE(platform::isFolder(prefixed + "\\"));
    EXPECT_FALSE(platform::namesAnotherEntry(prefixed, prefixed + file.substr(www.size())));
    std::string content;
    EXPECT_TRUE(platform::readWholeFile(prefixed + file.substr(www.size()), &content));
    EXPECT_EQ(content, "far away");
    // A doubled separator after the prefix names the same file, as it does without it.
    EXPECT_TRUE(platform::ReadFile::open(prefixed + "\\\\" + file.substr(www.size() + 1)).isOpen());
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

// "%~1" takes the quotes off the argument: a query holding what cmd acts on is then never run by
// such a script, while "%1" and the script's own "%~dp0" take it as ever.
TEST(WindowsBatch, AScriptThatTakesItsArgumentUnquotedGetsNoCommandCharacters) {
    WorkingFolder folder;
    struct Script {
        const char* name;
        const char* text;
        bool unquoted;
    };
    const Script scripts[] = {
        {"quoted.bat", "@echo off\r\necho [%1]\r\n", false},
        {"own folder.bat", "@echo off\r\ncd /d %~dp0\r\necho [%1]\r\n", false},
        {"unquoted.bat", "@echo off\r\necho [%~1]\r\n", true},
        {"name part.bat", "@echo off\r\necho [%~nx1]\r\n", true},
        {"search path.bat", "@echo off\r\necho [%~$PATH:1]\r\n", true},
    };
    for (const Script& script : scripts) {
        writeFile(script.name, script.text);
        for (const char* argument : {"a&echo made>made.txt", "a|b", "(x)", "a\"\"&b", "a^b"}) {
            EXPECT_EQ(platform::reachesBatchFileIntact(argument, script.name), !script.unquoted)
                << script.name << " " << argument;
        }
        EXPECT_TRUE(platform::reachesBatchFileIntact("name=value word", script.name));
        EXPECT_FALSE(platform::reachesBatchFileIntact(std::string_view("a\0b", 3), script.name));
    }
    // One that cannot be read is never passed such a query either.
    EXPECT_FALSE(platform::reachesBatchFileIntact("a&b", "missing.bat"));
}

}  // namespace
}  // namespace tolvex::testing
