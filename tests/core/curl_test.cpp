// curl as a real client: what it makes of our answers (status, body, range, redirect, HEAD,
// a POST form through php-cgi).
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/serving_fixture.h"

namespace tolvex::testing {
namespace {

using CurlTest = ServingTest;

TEST_F(CurlTest, CurlReadsFilesRangesRedirectsAndPages) {
    std::string text(5000, 't');
    text += "end";
    writeFile("a.txt", text);
    writeFile("docs/note.txt", "note");

    EXPECT_EQ(curl("", "/a.txt"), "200");
    EXPECT_EQ(received(), text);

    EXPECT_EQ(curl("-r 4990-", "/a.txt"), "206");
    EXPECT_EQ(received(), text.substr(4990));

    // What a video player asks first: exactly the two bytes, not the whole file.
    EXPECT_EQ(curl("--range 0-1", "/a.txt"), "206");
    EXPECT_EQ(received(), "tt");
    EXPECT_EQ(curl("-r 4999-5001", "/a.txt"), "206");
    EXPECT_EQ(received(), "ten");

    EXPECT_EQ(curl("-L", "/docs"), "200");
    EXPECT_NE(received().find("<a href=\"note.txt\">note.txt</a>"), std::string::npos);

    EXPECT_EQ(curl("", "/missing.txt"), "404");
    EXPECT_NE(received().find("was not found on this server."), std::string::npos);

    EXPECT_EQ(curl("-I", "/a.txt"), "200");
    EXPECT_NE(received().find("Content-Length: 5003\r\n"), std::string::npos);

    EXPECT_EQ(curl("-X DELETE", "/a.txt"), "405");
    EXPECT_EQ(curl("--path-as-is", "/../a.txt"), "403");
}

// curl reads exactly Content-Length bytes and reports any byte after them ("Excess found"):
// on a connection that carried a next answer, such bytes would be taken as its start.
TEST_F(CurlTest, NothingFollowsTheBody) {
    writeFile("small.txt", "small");
    writeFile("big.bin", std::string(200 * 1024, 'b'));
    for (const std::string path : {"/small.txt", "/big.bin"}) {
        EXPECT_EQ(curl("-v --stderr verbose.out", path), "200") << path;
        EXPECT_EQ(received(), readFile(m_root + path)) << path;
        EXPECT_EQ(readFile("verbose.out").find("Excess"), std::string::npos)
            << path << "\n"
            << readFile("verbose.out");
    }
}

// curl -z asks for the file only when it changed since the given time (If-Modified-Since).
TEST_F(CurlTest, CurlAsksAgainOnlyForAChangedFile) {
    writeFile("a.txt", "content");
    EXPECT_EQ(curl("-z 'Thu, 01 Jan 1970 00:00:01 GMT'", "/a.txt"), "200");
    EXPECT_EQ(received(), "content");
    // A copy from now is at least as new as the file: no body.
    std::filesystem::remove("body.out");
    EXPECT_EQ(curl("-z \"$(date -u '+%a, %d %b %Y %H:%M:%S GMT')\"", "/a.txt"), "304");
    EXPECT_TRUE(!std::filesystem::exists("body.out") || received().empty());
}

TEST_F(CurlTest, CurlPostsAFormToAPhpPage) {
    ASSERT_TRUE(linkSystemPhpCgi());
    writeFile("form.php", "<?php echo 'name=' . $_POST['name']; ?>");
    EXPECT_EQ(curl("-d name=ada", "/form.php"), "200");
    EXPECT_EQ(received(), "name=ada");
}

}  // namespace
}  // namespace tolvex::testing
