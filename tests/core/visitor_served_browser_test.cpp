// The modern listing of the real server in headless Chromium made a phone (390x844, a mobile
// viewport), driven by visitor_served_browser.py: the page fits the phone's width, shows each
// entry with its size, sorts when a column heading is tapped and filters as names are typed;
// Chromium decodes the script it fetches in brotli and in gzip, takes the folder's zip whole, and
// the page's upload form stores its files in the folder. The phone's screenshot lands in the build
// folder (visitor-phone.png), the one docs/ shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/serving_fixture.h"

namespace tolvex::testing {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

class ServedBrowserTest : public ServingTest {
protected:
    // The driver's lines whose first field is kind, each as its other fields joined by a tab.
    std::vector<std::string> linesOf(const std::string& kind) const {
        std::vector<std::string> found;
        std::istringstream lines(m_measured);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(kind + "\t")) {
                found.push_back(line.substr(kind.size() + 1));
            }
        }
        return found;
    }

    std::string m_measured;
};

TEST_F(ServedBrowserTest, APhoneListsSortsFiltersFetchesZipsAndUploads) {
    ASSERT_TRUE(std::filesystem::exists(kChromium)) << "chromium is not installed";
    stopServer();
    core::serverSettings().listingModern = 1;
    core::serverSettings().uploadsEnabled = 1;
    startServer();
    std::string script;
    for (int line = 0; script.size() < 76 * 1024; ++line) {
        script += "function step" + std::to_string(line) + "(v) { return v * " +
                  std::to_string(line % 89) + "; }\n";
    }
    writeFile("share/app.js", script);
    writeFile("share/note one.txt", std::string(3000, 'n'));
    writeFile("share/notes#2.txt", "ten bytes!");
    writeFile("share/big.bin", std::string(2 << 20, 'b'));
    makeFolder("share/sub");
    writeFile("../up-a.txt", "first upload");
    writeFile("../up-b.txt", "second upload");

    const std::string screenshot = std::string(TOLVEX_BINARY_DIR) + "/visitor-phone.png";
    const std::string command =
        std::string("python3 ") + TOLVEX_SOURCE_DIR + "/tests/core/visitor_served_browser.py " +
        kChromium + " http://127.0.0.1:" + std::to_string(m_port) + " " + screenshot + " " +
        (m_workDir / "up-a.txt").string() + " " + (m_workDir / "up-b.txt").string() +
        " -- --headless --disable-gpu --disable-quic --no-first-run"
        " --disable-background-networking --disable-component-update --disable-sync"
        " --user-data-dir=profile" +
        (::geteuid() == 0 ? " --no-sandbox" : "") + " > measured.txt 2> chromium.err";
    ASSERT_EQ(std::system(command.c_str()), 0) << readFile("chromium.err");
    m_measured = readFile("measured.txt");
    SCOPED_TRACE(m_measured);

    EXPECT_EQ(linesOf("width"), std::vector<std::string>{"390"});
    EXPECT_EQ(linesOf("scroll"), std::vector<std::string>{"390"}) << "nothing wider than the phone";
    const std::vector<std::string> rows = linesOf("row");
    // Folders first whatever the order; the first tap on Size puts the largest first.
    const std::vector<std::string> expected = {
        "first\tsub/\t\u2014",         "first\tapp.js\t76 KB",     "first\tbig.bin\t2 MB",
        "first\tnote one.txt\t2.9 KB", "first\tnotes#2.txt\t10 B", "size\tsub/\t\u2014",
        "size\tbig.bin\t2 MB",         "size\tapp.js\t76 KB",      "size\tnote one.txt\t2.9 KB",
        "size\tnotes#2.txt\t10 B",
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(linesOf("search"), std::vector<std::string>{"size\t?sort=size&order=desc"});
    EXPECT_EQ(linesOf("visible"), (std::vector<std::string>{"note one.txt", "notes#2.txt"}));
    // Chromium asks a loopback address for brotli too, and decodes it; asked for gzip alone
    // (the header set through DevTools), it decodes that.
    const std::string length = std::to_string(script.size());
    EXPECT_EQ(linesOf("fetched"), (std::vector<std::string>{"br\t" + length, "gzip\t" + length}));
    ASSERT_EQ(linesOf("zip").size(), 1u);
    const std::string zip = linesOf("zip")[0];
    EXPECT_EQ(zip.substr(0, 4), "200\t");
    const std::string lengths = zip.substr(4);
    EXPECT_EQ(lengths.substr(0, lengths.find('\t')), lengths.substr(lengths.find('\t') + 1))
        << "the bytes that came are the length announced";
    EXPECT_EQ(linesOf("uploaded"), std::vector<std::string>{"/share/"});
    EXPECT_EQ(readFile(std::filesystem::path(m_root) / "share" / "up-a.txt"), "first upload");
    EXPECT_EQ(readFile(std::filesystem::path(m_root) / "share" / "up-b.txt"), "second upload");

    stopServer();
    core::serverSettings().listingModern = 0;
    core::serverSettings().uploadsEnabled = 0;
    startServer();
}

}  // namespace
}  // namespace tolvex::testing
