// The uploaded file's name: the last segment of what the client sent, the names kept and those
// refused with their reason, and the free numbered name beside taken ones.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/upload_names.h"

namespace tolvex::core {
namespace {

TEST(UploadNames, OnlyTheLastSegmentOfTheSentNameCounts) {
    struct Case {
        const char* sent;
        const char* last;
    };
    const Case cases[] = {
        {"b.txt", "b.txt"},
        {"a/b.txt", "b.txt"},
        {"..\\x", "x"},
        {"C:\\Users\\a.txt", "a.txt"},
        {"../../etc/passwd", "passwd"},
        {"a/", ""},
        {"/", ""},
        {"", ""},
        {"..", ".."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lastNameSegment(c.sent), c.last) << c.sent;
    }
}

TEST(UploadNames, KeptAsGivenOrRefusedWithTheReason) {
    using R = UploadNameRefusal;
    struct Case {
        const char* name;
        std::string text;
        R refusal;
    };
    const Case cases[] = {
        // Kept as they are.
        {"plain", "report.pdf", R::None},
        {"blanks and signs", "a b#%&'+,;=@[]^`{}~!$().txt", R::None},
        {"UTF-8", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80.txt", R::None},
        {"leading dash", "-rf", R::None},
        {"leading dot", ".profile", R::None},
        {"leading blank", " a.txt", R::None},
        {"several dots", "a.tar.gz", R::None},
        {"a program, sent as it is", "setup.exe", R::None},
        {"a page, sent as it is", "index.html", R::None},
        {"a device's name inside a longer one", "console.txt", R::None},
        {"com10", "com10.txt", R::None},
        {"php but not its extension", "php.txt", R::None},
        {"a PHP extension not last", "a.php.txt", R::None},
        {"a name like a temporary one", "PHPtemp1.html", R::None},
        {"the longest", std::string(255, 'a'), R::None},
        // Refused.
        {"empty", "", R::Empty},
        {"dot", ".", R::DotName},
        {"dot dot", "..", R::DotName},
        {"three dots", "...", R::TrailingDotOrBlank},
        {"slash", "a/b", R::Separator},
        {"backslash", "a\\b", R::Separator},
        {"NUL", std::string("a\0.txt", 6), R::ControlCharacter},
        {"line end", "a\r\n.txt", R::ControlCharacter},
        {"tab", "a\tb", R::ControlCharacter},
        {"DEL", "a\x7F", R::ControlCharacter},
        {"C1 control", "a\xC2\x85z", R::ControlCharacter},
        {"direction override", "photo\xE2\x80\xAEgpj.exe", R::ControlCharacter},
        {"isolate", "a\xE2\x81\xA6z", R::ControlCharacter},
        {"Windows-1252", "\xE9t\xE9.txt", R::NotUtf8},
        {"stray continuation", "a\x80z", R::NotUtf8},
        {"cut short", "a\xE2\x82", R::NotUtf8},
        {"overlong slash", "a\xC0\xAFz", R::NotUtf8},
        {"surrogate", "a\xED\xA0\x80z", R::NotUtf8},
        {"past U+10FFFF", "a\xF4\x90\x80\x80z", R::NotUtf8},
        {"trailing dot", "a.php.", R::TrailingDotOrBlank},
        {"trailing blank", "a.txt ", R::TrailingDotOrBlank},
        {"device", "con", R::DeviceName},
        {"device, upper case", "NUL", R::DeviceName},
        {"device with an extension", "com1.txt", R::DeviceName},
        {"device with two", "aux.tar.gz", R::DeviceName},
        {"device, blank before the dot", "lpt1 .log", R::DeviceName},
        {"device, superscript digit", "COM\xC2\xB9", R::DeviceName},
        {"device, zero", "lpt0.txt", R::DeviceName},
        {"console input", "CONIN$", R::DeviceName},
        {"colon", "a.php::$DATA", R::ReservedCharacter},
        {"drive", "c:x", R::ReservedCharacter},
        {"star", "a*.txt", R::ReservedCharacter},
        {"question mark", "a?.txt", R::ReservedCharacter},
        {"quote", "a\"b", R::ReservedCharacter},
        {"angle brackets", "<a>", R::ReservedCharacter},
        {"bar", "a|b", R::ReservedCharacter},
        {"PHP", "page.php", R::RunsAsScript},
        {"PHP, mixed case", "page.PhP", R::RunsAsScript},
        {"PHP 4", "old.php4", R::RunsAsScript},
        {"ph3", "old.PH3", R::RunsAsScript},
        {"phtml", "a.phtml", R::RunsAsScript},
        {"phar", "a.phar", R::RunsAsScript},
        {"batch", "run.bat", R::RunsAsScript},
        {"batch, upper case", "RUN.BAT", R::RunsAsScript},
        {"command script", "run.Cmd", R::RunsAsScript},
        {"settings", "config.ini", R::ProgramFile},
        {"settings, upper case", "CONFIG.INI", R::ProgramFile},
        {"settings being written", "config.ini.tmp", R::ProgramFile},
        {"settings saved by the crash handler", "config.ini.crash", R::ProgramFile},
        {"log", "pelmora.log", R::ProgramFile},
        {"blacklist", "blacklist.txt", R::ProgramFile},
        {"the PHP folder", "php", R::ProgramFile},
        {"PHP's settings", "php.ini", R::ProgramFile},
        {"PHP's settings of a folder", ".user.ini", R::ProgramFile},
        {"a batch run's output", "BATtemp12.htm", R::ProgramFile},
        {"a page run's output", "phptemp3-1.HTM", R::ProgramFile},
        {"too long", std::string(256, 'a'), R::TooLong},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkUploadName(c.text), c.refusal) << c.name;
    }
}

TEST(UploadNames, ATakenNameGivesTheFirstFreeNumberedOne) {
    struct Case {
        const char* name;
        std::set<std::string> taken;
        std::optional<std::string> free;
        int looks;  // how many names were asked about
    };
    const std::string longName = std::string(250, 'a') + ".txt";
    const Case cases[] = {
        {"a.txt", {}, "a.txt", 1},
        {"a.txt", {"a.txt"}, "a (1).txt", 2},
        {"a.txt", {"a.txt", "a (1).txt", "a (2).txt"}, "a (3).txt", 4},
        {"a.txt", {"a.txt", "a (2).txt"}, "a (1).txt", 2},
        {"README", {"README"}, "README (1)", 2},
        {".bashrc", {".bashrc"}, ".bashrc (1)", 2},
        {"a.tar.gz", {"a.tar.gz"}, "a.tar (1).gz", 2},
        {longName.c_str(), {}, longName, 1},
        {longName.c_str(), {longName}, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        int looks = 0;
        std::optional<std::string> found = freeUploadName(c.name, [&](std::string_view name) {
            ++looks;
            return c.taken.count(std::string(name)) != 0;
        });
        EXPECT_EQ(found, c.free) << c.name;
        EXPECT_EQ(looks, c.looks) << c.name;
        if (found) {
            EXPECT_EQ(checkUploadName(*found), UploadNameRefusal::None) << *found;
        }
    }
    // Every number taken: no name.
    int looks = 0;
    EXPECT_EQ(freeUploadName("a.txt", [&](std::string_view) { return ++looks > 0; }), std::nullopt);
    EXPECT_EQ(looks, 10000);
}

}  // namespace
}  // namespace tolvex::core
