// Table tests of the transforms between outside input and what the server reads or writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_transforms.h"

namespace tolvex::core {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(DecodePercentEscapes, DecodesAsStrtoulReadsTwoCharacters) {
    const std::vector<Case> cases = {
        {"/a%20b.txt", "/a b.txt"},
        {"%41", "A"},
        {"%2f%2F", "//"},
        {"%4g", std::string("\x04", 1)},
        {"%4gh", std::string("\x04h", 2)},
        {"%zz tail", ""},
        {"ab%00cd", "ab"},
        {"+%2B+", "+++"},
        {"% 5x", std::string("\x05x", 2)},
        {"%+7", "\x07"},
        {"%-1", "\xFF"},
        {"%0x", ""},
        {"%e9t%E9", "\xE9t\xE9"},
        {"100%", "100%"},
        {"100%4", "100%4"},
        {"", ""},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(decodePercentEscapes(each.input), each.expected) << each.input;
    }
    // "%%4" reads "%4" with strtoul: no digits, so a zero byte, which ends the text.
    EXPECT_EQ(decodePercentEscapes("x%%41"), "x");
}

TEST(DecodePercentEscapes, NeverGrowsAndNeverReadsPastTheEnd) {
    // Every short text of "%", hex digits and others: the output is at most the input's length.
    const std::string alphabet = "%a0 g";
    std::vector<std::string> texts = {""};
    for (int length = 0; length < 5; ++length) {
        std::vector<std::string> longer;
        for (const std::string& text : texts) {
            for (char c : alphabet) {
                longer.push_back(text + c);
            }
        }
        for (const std::string& text : longer) {
            EXPECT_LE(decodePercentEscapes(text).size(), text.size()) << text;
        }
        texts = std::move(longer);
    }
}

TEST(HasParentSegment, FindsDotDotBetweenEitherSeparator) {
    struct Row {
        const char* path;
        bool parent;
    };
    const std::vector<Row> rows = {
        {"/..", true},       {"/../x", true},    {"..", true},    {"/a/../b", true},
        {"/a\\..\\b", true}, {"/a/..\\b", true}, {"\\..", true},  {"/a/..", true},
        {"/a/b", false},     {"/..a", false},    {"/a..", false}, {"/.../x", false},
        {"/./x", false},     {"/a/.", false},    {"", false},     {"/a b/..c/d..", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(hasParentSegment(row.path), row.parent) << row.path;
    }
}

TEST(EscapeHtml, ShowsMarkupAsText) {
    EXPECT_EQ(escapeHtml("<script>alert('x')</script> & \"q\""),
              "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;");
    EXPECT_EQ(escapeHtml("plain caf\xE9"), "plain caf\xE9");
}

TEST(PercentEncodePath, EncodesWhatWouldNotLinkToItself) {
    const std::vector<Case> cases = {
        {"a b#c?d%e", "a%20b%23c%3Fd%25e"}, {"caf\xE9.txt", "caf%E9.txt"},
        {"/my dir/", "/my%20dir/"},         {"A-z_0.9~", "A-z_0.9~"},
        {"\"<&>'\\", "%22%3C%26%3E%27%5C"}, {"line\r\nend", "line%0D%0Aend"},
    };
    for (const Case& each : cases) {
        std::string encoded = percentEncodePath(each.input);
        EXPECT_EQ(encoded, each.expected) << each.input;
        EXPECT_EQ(decodePercentEscapes(encoded), each.input) << each.input;
    }
}

TEST(EscapeControlBytes, KeepsLogLinesOnOneLine) {
    const std::vector<Case> cases = {
        {"/a\r\n   forged", "/a%0D%0A   forged"},
        {std::string("nul\0tab\tdel\x7F", 12), "nul%00tab%09del%7F"},
        {"caf\xE9 ~ %41", "caf\xE9 ~ %41"},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(escapeControlBytes(each.input), each.expected) << each.input;
    }
}

TEST(EscapeControlBytes, EscapesC1ControlsAndUnicodeLineEndsButKeepsLetters) {
    struct Row {
        const char* name;
        std::string input;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"next line as UTF-8",
         "a\xC2\x85"
         "b",
         "a%C2%85b"},
        {"first and last C1 as UTF-8", "\xC2\x80\xC2\x9F", "%C2%80%C2%9F"},
        {"line separator",
         "a\xE2\x80\xA8"
         "b",
         "a%E2%80%A8b"},
        {"paragraph separator", "\xE2\x80\xA9", "%E2%80%A9"},
        {"lone C1 bytes",
         "a\x85"
         "b\x80\x9F",
         "a%85b%80%9F"},
        {"UTF-8 letters", "caf\xC3\xA9 \xC2\xA0\xC2\xA9", "caf\xC3\xA9 \xC2\xA0\xC2\xA9"},
        {"euro sign, continuation bytes 0x82", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"neighbours of the separators", "\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},
        {"four-byte letter", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"Windows-1252 letters", "\xE9t\xE9 \xA0\xFF", "\xE9t\xE9 \xA0\xFF"},
        {"Windows-1252 letter before a C1 byte", "\xE9\x85", "\xE9%85"},
        {"cut sequence", "\xE2\x80", "\xE2%80"},
        {"sequence cut by a C1 byte's neighbour",
         "\xE2\x82"
         "a",
         "\xE2%82a"},
        {"overlong next line", "\xE0\x82\x85", "\xE0%82%85"},
        {"overlong two bytes", "\xC1\x85", "\xC1%85"},
        {"surrogate", "\xED\xA0\x80", "\xED\xA0%80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xF4%90%80%80"},
        {"lead after lead", "\xC2\xC2\x85", "\xC2%C2%85"},
        {"lone lead at the end", "a\xC2", "a\xC2"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(escapeControlBytes(row.input), row.expected) << row.name;
    }
}

// A field's list items reach the caller trimmed and in order, and the walk stops at the first
// that holds: "a , ,b" is the items "a", "" and "b".
TEST(FieldLists, ItemsAreTrimmedAndTheWalkStopsAtTheFirstThatHolds) {
    EXPECT_EQ(trimBlanks(" \t a b \t"), "a b");
    EXPECT_EQ(trimBlanks(" \t "), "");
    EXPECT_EQ(trimBlanks("\r line \r", " \t\r"), "line");
    std::vector<std::string> seen;
    EXPECT_TRUE(anyListItem(" a , ,b ,c", [&](std::string_view item) {
        seen.emplace_back(item);
        return item == "b";
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_FALSE(anyListItem("", [](std::string_view) { return true; }));
}

}  // namespace
}  // namespace tolvex::core
