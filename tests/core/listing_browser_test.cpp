// The visitor's listing page in a real browser made a phone: headless Chromium at 390x844 with a
// mobile viewport, driven by listing_browser.py, loads the pages a small loopback server of this
// test makes from a real folder (searched with its sizes and times) and measures them: the
// layout fits the phone's width, the text is readable and every link and control tall enough
// to tap, in light and in dark; each name's link leads to that very name; the sort links and
// the filter box work, and the list, the sort links and the form work without JavaScript.
// Screenshots land in the build folder (listing-light.png, listing-dark.png...).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/listing_page.h"
#include "core/text_transforms.h"
#include "platform/file_search.h"
#include "support/loopback.h"
#include "support/working_folder.h"

namespace tolvex::testing {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";
// What the driver measured, kept beside the screenshots for a person to read.
const std::string kMeasuresFile = std::string(TOLVEX_BINARY_DIR) + "/listing-measures.txt";

// Answers each GET on its own connection, then closes it: a folder's URL ("/box/", "/box/docs/")
// with its listing page, "/plain" with a page that has no viewport, anything else with
// "served:" and the decoded path, so that a link's target can be told from its text.
class ListingServer {
public:
    explicit ListingServer(std::filesystem::path root) : m_root(std::move(root)) {
        m_listener = openSocket(AF_INET);
        allowReuse(m_listener);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ListingServer() {
        m_stopping = true;
        m_thread.join();
        closeSocketOf(m_listener);
    }
    int port() const { return m_port; }

private:
    void serve() {
        while (!m_stopping) {
            if (pollOne(m_listener, POLLIN, 50) <= 0) {
                continue;
            }
            int client = acceptOn(m_listener);
            if (client >= 0) {
                setReceiveTimeout(client, 10);
                answer(client);
                closeSocketOf(client);
            }
        }
    }

    void answer(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            long count = receiveOn(client, buffer, sizeof buffer);
            if (count <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(count));
        }
        std::istringstream line(request.substr(0, request.find("\r\n")));
        std::string method, target;
        line >> method >> target;
        std::size_t question = target.find('?');
        std::string query = question == std::string::npos ? "" : target.substr(question);
        std::string path = core::decodePercentEscapes(target.substr(0, question));
        std::string body;
        if (path == "/plain") {
            body = "<!DOCTYPE html><html><body><p>A page without a viewport.</p></body></html>";
        } else if (path.starts_with("/box/") && path.ends_with("/")) {
            core::ListingPageOptions options{true, true};
            body = core::renderListingPage(
                path,
                platform::searchDirectory((m_root / path.substr(1)).string() + "*",
                                          platform::EntryDetails::SizeAndTime),
                core::parseListingOrder(query), options);
        } else {
            body = "served:" + path;
        }
        std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        std::string whole = head + body;
        (void)!sendOn(client, whole.data(), whole.size());
    }

    std::filesystem::path m_root;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// What the driver measured: each line's first field, then its other fields.
using Measures = std::multimap<std::string, std::vector<std::string>>;

Measures readMeasures(const std::string& output) {
    Measures measures;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        if (!fields.empty()) {
            std::string key = fields.front();
            fields.erase(fields.begin());
            measures.emplace(key, fields);
        }
    }
    return measures;
}

// The values of one kind of line for one page: the fields after the page's name, each line's
// joined by a tab.
std::vector<std::string> valuesOf(const Measures& measures, const std::string& key,
                                  const std::string& page) {
    std::vector<std::string> values;
    auto [from, to] = measures.equal_range(key);
    for (auto it = from; it != to; ++it) {
        if (!it->second.empty() && it->second.front() == page) {
            std::string joined;
            for (std::size_t i = 1; i < it->second.size(); ++i) {
                joined += (i > 1 ? "\t" : "") + it->second[i];
            }
            values.push_back(joined);
        }
    }
    return values;
}

double numberOf(const Measures& measures, const std::string& key, const std::string& page) {
    std::vector<std::string> values = valuesOf(measures, key, page);
    return values.size() == 1 ? std::atof(values.front().c_str()) : -1;
}

// The names the rows show, in order (a folder's with its "/").
std::vector<std::string> rowTexts(const Measures& measures, const std::string& page) {
    std::vector<std::string> texts;
    for (const std::string& row : valuesOf(measures, "row", page)) {
        texts.push_back(row.substr(0, row.find('\t')));
    }
    return texts;
}

struct Entry {
    std::string name;
    bool isFolder;
    std::int64_t size;
    std::int64_t hoursOld;
};

// Every kind of name the page must show and link right, with sizes and times that give each
// order its own sequence.
const std::vector<Entry> kEntries = {
    {"docs", true, 0, 1},
    {"Zeta folder", true, 0, 2},
    {"a&b <dir>", true, 0, 3},
    {"file2.txt", false, 2000, 5},
    {"file10.txt", false, 10, 4},
    {"File1.txt", false, 1536 * 1024, 9},
    {"a b#?%&\"'<>.txt", false, 1, 8},
    {"\xC3\xA9t\xC3\xA9.txt", false, 5000, 7},
    {"-rf", false, 0, 6},
    {"http:x", false, 3, 10},
    {"javascript:alert(1)", false, 4, 11},
    {"100%.txt", false, 100, 12},
};

// Makes the folder, serves it and drives the browser once for the whole suite: each test judges
// a part of what was measured.
class ListingBrowserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(kChromium)) {
            return;
        }
        s_folder = std::make_unique<WorkingFolder>();
        const std::filesystem::path box = s_folder->path() / "box";
        std::filesystem::create_directories(box / "docs");
        writeFile(box / "docs" / "inside.txt", "x");
        const std::int64_t now = ::time(nullptr);
        for (const Entry& entry : kEntries) {
            const std::filesystem::path path = box / entry.name;
            if (entry.isFolder) {
                std::filesystem::create_directories(path);
            } else {
                writeFile(path, "");
                std::filesystem::resize_file(path, static_cast<std::uintmax_t>(entry.size));
            }
            const timespec stamp{now - entry.hoursOld * 3600, 0};
            const timespec times[2] = {stamp, stamp};
            if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
                return;
            }
        }
        ListingServer server(s_folder->path());
        s_base = "http://127.0.0.1:" + std::to_string(server.port());
        // Without the background services the browser would try hosts this machine cannot
        // reach; it refuses to start as root with its sandbox, so only then is it turned off.
        std::string command = std::string("python3 ") + TOLVEX_SOURCE_DIR +
                              "/tests/core/listing_browser.py " + kChromium + " " + s_base + " " +
                              TOLVEX_BINARY_DIR +
                              " --headless --disable-gpu --disable-quic --no-first-run"
                              " --disable-background-networking --disable-component-update"
                              " --disable-sync --user-data-dir=profile" +
                              (::geteuid() == 0 ? " --no-sandbox" : "") + " > " + kMeasuresFile;
        s_driverStatus = std::system(command.c_str());
        s_measures = readMeasures(readFile(kMeasuresFile));
        s_browserErrors = readFile("chromium.err");
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kChromium)) << "chromium is not installed";
        ASSERT_EQ(s_driverStatus, 0) << s_browserErrors;
    }

    static inline std::unique_ptr<WorkingFolder> s_folder;
    static inline std::string s_base;
    static inline int s_driverStatus = -1;
    static inline Measures s_measures;
    static inline std::string s_browserErrors;
};

TEST_F(ListingBrowserTest, FitsAPhoneInLightAndDarkAndEveryLinkLeadsToItsName) {
    const Measures& measures = s_measures;
    const std::string& base = s_base;

    // The emulation is a phone's: a page without a viewport is laid out 980 px wide.
    EXPECT_EQ(numberOf(measures, "width", "plain"), 980);
    for (const std::string page : {"light", "dark", "light-sub", "dark-sub", "no-script"}) {
        EXPECT_EQ(numberOf(measures, "width", page), 390) << page;
        EXPECT_LE(numberOf(measures, "scroll", page), 390) << page << ": a horizontal scroll";
        EXPECT_GE(numberOf(measures, "font", page), 16) << page;
        EXPECT_GE(numberOf(measures, "smallest", page), 13) << page;
        EXPECT_GE(numberOf(measures, "link", page), 40) << page;
        EXPECT_GE(numberOf(measures, "control", page), 40) << page;
        std::vector<std::string> contrast = valuesOf(measures, "contrast", page);
        ASSERT_EQ(contrast.size(), 1u) << page;
        const std::string text = contrast[0].substr(0, contrast[0].find('\t'));
        const std::string link = contrast[0].substr(contrast[0].find('\t') + 1);
        EXPECT_GE(std::atof(text.c_str()), 7) << page;
        EXPECT_GE(std::atof(link.c_str()), 4.5) << page;
        EXPECT_EQ(valuesOf(measures, "form", page),
                  std::vector<std::string>{base + (page.ends_with("sub") ? "/box/docs/" : "/box/")})
            << page;
    }
    // The preference chooses the colours: a white page and a dark one.
    EXPECT_EQ(valuesOf(measures, "colours", "light"),
              std::vector<std::string>{"rgb(255, 255, 255)\trgb(32, 33, 36)\trgb(26, 86, 196)"});
    EXPECT_EQ(valuesOf(measures, "colours", "dark"),
              std::vector<std::string>{"rgb(21, 23, 26)\trgb(232, 234, 237)\trgb(138, 180, 248)"});

    // Folders first, then files in natural order ignoring case, each linked to its own name.
    const std::vector<std::string> byName = {"a&b <dir>/",
                                             "docs/",
                                             "Zeta folder/",
                                             "-rf",
                                             "100%.txt",
                                             "a b#?%&\"'<>.txt",
                                             "File1.txt",
                                             "file2.txt",
                                             "file10.txt",
                                             "http:x",
                                             "javascript:alert(1)",
                                             "\xC3\xA9t\xC3\xA9.txt"};
    EXPECT_EQ(rowTexts(measures, "light"), byName);
    EXPECT_EQ(rowTexts(measures, "no-script"), byName);
    std::vector<std::string> expectedRows;
    for (const std::string& text : byName) {
        expectedRows.push_back(text + "\t" + base + "/box/" + core::percentEncodePath(text));
    }
    EXPECT_EQ(valuesOf(measures, "row", "light"), expectedRows);
    std::size_t fetched = 0;
    auto [from, to] = measures.equal_range("fetched");
    for (auto it = from; it != to; ++it, ++fetched) {
        ASSERT_EQ(it->second.size(), 2u);
        const std::string name = core::decodePercentEscapes(
            it->second[0].substr(it->second[0].find("/box/") + std::string("/box/").size()));
        EXPECT_EQ(it->second[1], "served:/box/" + name);
    }
    EXPECT_EQ(fetched, kEntries.size() - 3);
    EXPECT_EQ(rowTexts(measures, "light-sub"), std::vector<std::string>{"inside.txt"});
}

TEST_F(ListingBrowserTest, SortLinksAndTheFilterWorkAndTheListWorksWithoutJavaScript) {
    const Measures& measures = s_measures;

    EXPECT_EQ(valuesOf(measures, "search", "size"),
              std::vector<std::string>{"?sort=size&order=desc"});
    EXPECT_EQ(
        rowTexts(measures, "size"),
        (std::vector<std::string>{"Zeta folder/", "docs/", "a&b <dir>/", "File1.txt",
                                  "\xC3\xA9t\xC3\xA9.txt", "file2.txt", "100%.txt", "file10.txt",
                                  "javascript:alert(1)", "http:x", "a b#?%&\"'<>.txt", "-rf"}));
    EXPECT_EQ(valuesOf(measures, "search", "size-again"),
              std::vector<std::string>{"?sort=size&order=asc"});
    std::vector<std::string> bySizeUp = rowTexts(measures, "size-again");
    ASSERT_EQ(bySizeUp.size(), kEntries.size());
    EXPECT_EQ(bySizeUp[3], "-rf");
    EXPECT_EQ(bySizeUp.back(), "File1.txt");
    EXPECT_EQ(valuesOf(measures, "search", "date"),
              std::vector<std::string>{"?sort=date&order=desc"});
    std::vector<std::string> newestFirst = rowTexts(measures, "date");
    ASSERT_EQ(newestFirst.size(), kEntries.size());
    EXPECT_EQ(std::vector<std::string>(newestFirst.begin(), newestFirst.begin() + 4),
              (std::vector<std::string>{"docs/", "Zeta folder/", "a&b <dir>/", "file10.txt"}));
    EXPECT_EQ(newestFirst.back(), "100%.txt");

    EXPECT_EQ(valuesOf(measures, "filter", "light"), std::vector<std::string>{"shown"});
    EXPECT_EQ(valuesOf(measures, "visible", "typed-fi"),
              (std::vector<std::string>{"File1.txt", "file2.txt", "file10.txt"}));
    EXPECT_EQ(valuesOf(measures, "visible", "typed-file1"),
              (std::vector<std::string>{"File1.txt", "file10.txt"}));
    EXPECT_TRUE(valuesOf(measures, "visible", "typed-nothing").empty());

    // Without JavaScript the filter box, which would do nothing, stays hidden; the sort links
    // are plain links.
    EXPECT_EQ(valuesOf(measures, "filter", "no-script"), std::vector<std::string>{"hidden"});
    EXPECT_EQ(valuesOf(measures, "search", "no-script-size"),
              std::vector<std::string>{"?sort=size&order=desc"});
    EXPECT_EQ(rowTexts(measures, "no-script-size"), rowTexts(measures, "size"));
}

}  // namespace
}  // namespace tolvex::testing
