// The visitor's pieces in real clients. Headless Chromium made a phone (390x844, a mobile
// viewport), driven by visitor_browser.py, loads the listing pages a small loopback server of
// this test makes from a real folder (searched with its sizes and times) and measures them: the
// layout fits the phone's width, the text is readable and every link and control tall enough
// to tap, in light and in dark; each name's link leads to that very name; the sort links and
// the filter box work, and the list, the sort links and the form work without JavaScript. It
// then uploads files through the page's form (sent by its script, dropped onto the page, posted
// without JavaScript), and curl posts some too: the server reads each body with the multipart
// parser as the socket hands it over, and every file must arrive whole. Screenshots land in the
// build folder (listing-light.png, listing-dark.png...), beside listing-measures.txt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/listing_page.h"
#include "core/multipart.h"
#include "core/text_transforms.h"
#include "platform/file_search.h"
#include "support/loopback.h"
#include "support/working_folder.h"

namespace tolvex::testing {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";
// What the driver measured, kept beside the screenshots for a person to read. Each test of the
// suite, a process of its own under ctest, runs the driver at once: each writes its own file
// and puts it in place whole.
const std::filesystem::path kMeasuresFile =
    std::filesystem::path(TOLVEX_BINARY_DIR) / "listing-measures.txt";

// A part of an upload as the server received it.
struct ReceivedPart {
    std::string field;
    bool hasFile = false;
    std::string fileName;
    std::string contentType;
    std::string data;
};

// One POST: its parts and how the reading ended.
struct ReceivedUpload {
    std::vector<ReceivedPart> parts;
    core::MultipartError error = core::MultipartError::None;
};

// Answers each request on its own connection, then closes it: a GET of a folder's URL ("/box/",
// "/box/docs/") with its listing page, of "/plain" with a page that has no viewport, of
// anything else with "served:" and the decoded path, so that a link's target can be told from
// its text; a POST to a folder by reading its multipart body as it arrives, piece by piece as
// the socket gives it, and sending the client back to the folder's listing.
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

    // The uploads received so far, in order.
    std::vector<ReceivedUpload> uploads() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_uploads;
    }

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

    static std::string fieldOf(const std::string& head, const std::string& name) {
        std::istringstream lines(head);
        for (std::string line; std::getline(lines, line);) {
            std::size_t colon = line.find(':');
            if (colon != std::string::npos &&
                core::equalsIgnoringAsciiCase(line.substr(0, colon), name)) {
                return std::string(core::trimBlanks(line.substr(colon + 1), " \t\r"));
            }
        }
        return {};
    }

    // Reads the body after its first bytes (already received with the head), feeding the
    // parser each piece as it comes.
    void receiveUpload(int client, const std::string& head, std::string_view first) {
        ReceivedUpload upload;
        std::size_t left = std::stoul("0" + fieldOf(head, "Content-Length"));
        std::optional<std::string> boundary =
            core::multipartBoundary(fieldOf(head, "Content-Type"));
        core::MultipartParser parser(boundary.value_or("none"));
        std::vector<core::MultipartEvent> events;
        auto take = [&](std::string_view piece) {
            piece = piece.substr(0, left);
            left -= piece.size();
            events.clear();
            upload.error = parser.feed(piece, events);
            for (const core::MultipartEvent& event : events) {
                if (event.kind == core::MultipartEventKind::PartBegin) {
                    upload.parts.push_back({event.head.fieldName, event.head.hasFileName,
                                            event.head.fileName, event.head.contentType, ""});
                } else if (event.kind == core::MultipartEventKind::PartData) {
                    upload.parts.back().data.append(event.bytes);
                }
            }
        };
        take(first);
        char buffer[16384];
        while (left > 0) {
            long count = receiveOn(client, buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            take(std::string_view(buffer, static_cast<std::size_t>(count)));
        }
        if (upload.error == core::MultipartError::None) {
            upload.error = parser.finish();
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_uploads.push_back(std::move(upload));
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
        std::size_t headEnd = request.find("\r\n\r\n") + 4;
        std::istringstream line(request.substr(0, request.find("\r\n")));
        std::string method, target;
        line >> method >> target;
        std::size_t question = target.find('?');
        std::string query = question == std::string::npos ? "" : target.substr(question);
        std::string path = core::decodePercentEscapes(target.substr(0, question));
        std::string status = "200 OK";
        std::string extra;
        std::string body;
        if (method == "POST") {
            receiveUpload(client, request.substr(0, headEnd),
                          std::string_view(request).substr(headEnd));
            status = "303 See Other";
            extra = "Location: " + core::percentEncodePath(path) + "\r\n";
        } else if (path == "/plain") {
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
        std::string whole = "HTTP/1.1 " + status + "\r\n" + extra +
                            "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)!sendOn(client, whole.data(), whole.size());
    }

    std::filesystem::path m_root;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<ReceivedUpload> m_uploads;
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

// The files the browser uploads, by name: lines that look like boundaries, bytes of every value
// over many receives, nothing at all, a name with a quote.
std::map<std::string, std::string> outgoingFiles() {
    std::string bytes(300 * 1024, '\0');
    std::mt19937 random(11);
    for (char& c : bytes) {
        c = static_cast<char>(random() % 7 == 0 ? "\r\n-"[random() % 3] : random() % 256);
    }
    return {
        {"a b#?&'.txt", "line one\r\n--\r\n------WebKitFormBoundary\r\n\r\n--x--\r\n"},
        {"bytes.bin", bytes},
        {"empty.txt", ""},
        {"\xC3\xA9t\xC3\xA9 \"q\".txt", "\xC3\xA9t\xC3\xA9"},
    };
}

// Makes the folder, serves it and drives the browser once for the whole suite: each test judges
// a part of what was measured, or of what the server received.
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
        const std::filesystem::path outgoing = s_folder->path() / "outgoing";
        std::filesystem::create_directories(outgoing);
        for (const auto& [name, content] : outgoingFiles()) {
            writeFile(outgoing / name, content);
        }
        s_server = std::make_unique<ListingServer>(s_folder->path());
        s_base = "http://127.0.0.1:" + std::to_string(s_server->port());
        // Without the background services the browser would try hosts this machine cannot
        // reach; it refuses to start as root with its sandbox, so only then is it turned off.
        std::string command = std::string("python3 ") + TOLVEX_SOURCE_DIR +
                              "/tests/core/visitor_browser.py " + kChromium + " " + s_base + " " +
                              TOLVEX_BINARY_DIR + " " + outgoing.string() +
                              " --headless --disable-gpu --disable-quic --no-first-run"
                              " --disable-background-networking --disable-component-update"
                              " --disable-sync --user-data-dir=profile" +
                              (::geteuid() == 0 ? " --no-sandbox" : "") + " > measures.txt";
        s_driverStatus = std::system(command.c_str());
        const std::string measured = readFile("measures.txt");
        s_measures = readMeasures(measured);
        const std::filesystem::path kept =
            kMeasuresFile.string() + "." + std::to_string(::getpid());
        writeFile(kept, measured);
        std::error_code ignored;
        std::filesystem::rename(kept, kMeasuresFile, ignored);
        s_browserErrors = readFile("chromium.err");
    }
    static void TearDownTestSuite() {
        s_server.reset();
        s_folder.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kChromium)) << "chromium is not installed";
        ASSERT_EQ(s_driverStatus, 0) << s_browserErrors;
    }

    static inline std::unique_ptr<WorkingFolder> s_folder;
    static inline std::unique_ptr<ListingServer> s_server;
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

// The parts a browser sends for the files, in order, and for a file input left empty.
void expectFiles(const ReceivedUpload& upload, const std::vector<std::string>& names,
                 bool emptyInputToo, const std::string& how) {
    const std::map<std::string, std::string> files = outgoingFiles();
    EXPECT_EQ(upload.error, core::MultipartError::None) << how;
    ASSERT_EQ(upload.parts.size(), names.size() + (emptyInputToo ? 1 : 0)) << how;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ReceivedPart& part = upload.parts[i];
        EXPECT_EQ(part.field, "files") << how;
        EXPECT_TRUE(part.hasFile) << how;
        // A browser writes a quote in a file name as "%22".
        std::string sent = names[i];
        for (std::size_t quote; (quote = sent.find('"')) != std::string::npos;) {
            sent.replace(quote, 1, "%22");
        }
        EXPECT_EQ(part.fileName, sent) << how;
        EXPECT_FALSE(part.contentType.empty()) << how;
        EXPECT_TRUE(part.data == files.at(names[i]))
            << how << ": " << names[i] << " came with " << part.data.size() << " bytes";
    }
    if (emptyInputToo) {
        EXPECT_EQ(upload.parts.back().field, "files") << how;
        EXPECT_TRUE(upload.parts.back().hasFile) << how;
        EXPECT_EQ(upload.parts.back().fileName, "") << how;
        EXPECT_EQ(upload.parts.back().data, "") << how;
    }
}

TEST_F(ListingBrowserTest, TheUploadFormPostsEveryFileWholeWithAndWithoutJavaScript) {
    std::vector<std::string> names;
    for (const auto& [name, content] : outgoingFiles()) {
        names.push_back(name);
    }
    std::vector<ReceivedUpload> uploads = s_server->uploads();
    ASSERT_EQ(uploads.size(), 3u);
    // The script sends the form (the folder picker left empty) and reloads the page it is on.
    expectFiles(uploads[0], names, true, "sent by the script");
    EXPECT_EQ(valuesOf(s_measures, "uploaded", "script"),
              std::vector<std::string>{"?sort=size&order=desc"});
    // A file dropped onto the page goes alone.
    expectFiles(uploads[1], {names.front()}, false, "dropped");
    EXPECT_EQ(valuesOf(s_measures, "uploaded", "dropped"),
              std::vector<std::string>{"?sort=size&order=desc"});
    // Without JavaScript the form is posted as it is, and the answer leads back to the folder.
    expectFiles(uploads[2], std::vector<std::string>(names.begin() + 1, names.end()), true,
                "posted");
    EXPECT_EQ(valuesOf(s_measures, "uploaded", "no-script"), std::vector<std::string>{""});
}

TEST_F(ListingBrowserTest, CurlsUploadsAreReadWhole) {
    const std::filesystem::path outgoing = s_folder->path() / "outgoing";
    const std::size_t before = s_server->uploads().size();
    const std::string command = "curl -s -o /dev/null -w '%{http_code}' -F note=hello -F 'files=@" +
                                (outgoing / "bytes.bin").string() + "' -F 'files=@" +
                                (outgoing / "a b#?&'\\''.txt").string() +
                                ";filename=dir/a.txt;type=text/plain' " + s_base + "/box/docs/";
    FILE* curl = ::popen(command.c_str(), "r");
    ASSERT_NE(curl, nullptr);
    char status[8] = {};
    const std::size_t read = std::fread(status, 1, sizeof status - 1, curl);
    EXPECT_EQ(::pclose(curl), 0);
    EXPECT_EQ(std::string(status, read), "303");
    std::vector<ReceivedUpload> uploads = s_server->uploads();
    ASSERT_EQ(uploads.size(), before + 1);
    const ReceivedUpload& upload = uploads.back();
    EXPECT_EQ(upload.error, core::MultipartError::None);
    ASSERT_EQ(upload.parts.size(), 3u);
    EXPECT_EQ(upload.parts[0].field, "note");
    EXPECT_FALSE(upload.parts[0].hasFile);
    EXPECT_EQ(upload.parts[0].data, "hello");
    EXPECT_EQ(upload.parts[1].fileName, "bytes.bin");
    EXPECT_TRUE(upload.parts[1].data == outgoingFiles().at("bytes.bin"));
    // The name as curl was told to send it, its folder left out.
    EXPECT_EQ(upload.parts[2].fileName, "a.txt");
    EXPECT_EQ(upload.parts[2].contentType, "text/plain");
    EXPECT_EQ(upload.parts[2].data, outgoingFiles().at("a b#?&'.txt"));
}

}  // namespace
}  // namespace tolvex::testing
