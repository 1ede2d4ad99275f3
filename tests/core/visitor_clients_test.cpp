// What a visitor's clients make of the whole server: curl, Python's zipfile and Info-ZIP's unzip
// against the process's real server on loopback. Which answers say that parts may be asked for;
// the listing styles; compressed text; a folder as one zip archive; uploads by form and by PUT.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/compression.h"
#include "platform/process.h"
#include "support/serving_fixture.h"

namespace tolvex::testing {
namespace {

class VisitorClientsTest : public ServingTest {
protected:
    void SetUp() override {
        ServingTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/curl")) << "curl is not installed";
    }
    void TearDown() override {
        ServingTest::TearDown();
        core::ServerSettings& settings = core::serverSettings();
        settings.listingModern = 0;
        settings.uploadsEnabled = 0;
        settings.uploadLimitMebibytes = core::kDefaultUploadLimitMebibytes;
        settings.listingForbidden = 0;
    }

    // Restarts the server with settings changed as Start would read them.
    template <typename Change>
    void restartWith(Change change) {
        stopServer();
        change(core::serverSettings());
        startServer();
    }

    std::string url(const std::string& urlPath) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + urlPath;
    }

    struct Fetched {
        std::string status;  // curl's %{http_code}
        std::string head;    // the answer's header lines as they came
        std::string body;    // as curl saved it (decoded when asked to)
    };

    // Runs curl on the URL path with the options; the head and body come from its files.
    Fetched fetch(const std::string& urlPath, std::vector<std::string> options = {}) {
        std::filesystem::remove("head.out");
        std::filesystem::remove("body.out");
        std::vector<std::string> arguments = {
            "/usr/bin/curl", "-s", "--max-time", "60", "-D",
            "head.out",      "-o", "body.out",   "-w", "%{http_code}"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(url(urlPath));
        EXPECT_EQ(platform::runProcessToFile(arguments, "status.out"),
                  platform::ProcessRun::Finished);
        return {readFile("status.out"), readFile("head.out"), readFile("body.out")};
    }

    // The names a modern listing's rows link, in order (a folder's with its "/").
    static std::vector<std::string> rowLinks(const std::string& page) {
        static const std::regex row("<tr class=\"e[^\"]*\"><td class=\"n\"><a href=\"([^\"]*)\"");
        std::vector<std::string> links;
        for (std::sregex_iterator at(page.begin(), page.end(), row), end; at != end; ++at) {
            links.push_back((*at)[1]);
        }
        return links;
    }

    static bool hasLine(const std::string& head, const std::string& line) {
        return head.find("\r\n" + line + "\r\n") != std::string::npos;
    }

    // The value of the head's field, or "" when it has none.
    static std::string fieldOf(const std::string& head, const std::string& name) {
        const std::size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) {
            return {};
        }
        const std::size_t begin = at + 4 + name.size();
        return head.substr(begin, head.find("\r\n", begin) - begin);
    }
};

// A stored file says that its parts may be asked for, in every answer about it; what the server
// makes itself (a page's output, a listing, an error page) does not.
TEST_F(VisitorClientsTest, StoredFilesSayTheyTakeRanges) {
    writeFile("a.txt", "some text");
    writeFile("docs/b.bin", std::string(3000, 'b'));
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> options;
        std::string status;
        bool acceptsRanges;
    };
    const Case cases[] = {
        {"a whole file", "/a.txt", {}, "200", true},
        {"its head", "/a.txt", {"-I"}, "200", true},
        {"a range", "/docs/b.bin", {"-r", "10-19"}, "206", true},
        {"a copy still current", "/a.txt", {"-z", "Fri, 31 Dec 9998 00:00:00 GMT"}, "304", true},
        {"a listing", "/docs/", {}, "200", false},
        {"a missing file", "/missing.txt", {}, "404", false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const Fetched got = fetch(each.path, each.options);
        EXPECT_EQ(got.status, each.status);
        EXPECT_EQ(hasLine(got.head, "Accept-Ranges: bytes"), each.acceptsRanges) << got.head;
    }
}

TEST_F(VisitorClientsTest, APagesOwnAnswerSaysWhatThePageSays) {
    ASSERT_TRUE(linkSystemPhpCgi());
    restartWith([](core::ServerSettings&) {});
    writeFile("plain.php", "<?php echo 'page';");
    writeFile("ranged.php", "<?php header('Accept-Ranges: bytes'); echo 'page';");
    EXPECT_FALSE(hasLine(fetch("/plain.php").head, "Accept-Ranges: bytes"));
    EXPECT_TRUE(hasLine(fetch("/ranged.php").head, "Accept-Ranges: bytes"));
}

// The classic listing is the one every earlier copy served, whatever the query; the modern one
// shows sizes and dates in the query's order, its zip link, and its upload form only while
// uploads are on.
TEST_F(VisitorClientsTest, EachListingStyleShowsTheFolder) {
    writeFile("docs/b.txt", std::string(2048, 'b'));
    writeFile("docs/a.txt", "a");
    writeFile("docs/c d#.txt", std::string(5000, 'c'));
    makeFolder("docs/sub");
    const std::string classic = fetch("/docs/?sort=size&order=desc").body;
    EXPECT_EQ(classic.rfind("<html><head></head><body><b>LIST OF FILES:</b><br>", 0), 0u);
    EXPECT_NE(classic.find("<br><a href=\"c%20d%23.txt\">c d#.txt</a>"), std::string::npos);
    EXPECT_EQ(fetch("/docs/").body, classic) << "the query changes nothing";

    restartWith([](core::ServerSettings& settings) { settings.listingModern = 1; });
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::string> links;
    };
    const Case cases[] = {
        {"by name", "", {"sub/", "a.txt", "b.txt", "c%20d%23.txt"}},
        {"by size, largest first",
         "?sort=size&order=desc",
         {"sub/", "c%20d%23.txt", "b.txt", "a.txt"}},
        {"an unknown key by name", "?sort=colour", {"sub/", "a.txt", "b.txt", "c%20d%23.txt"}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const Fetched got = fetch("/docs/" + each.query);
        EXPECT_EQ(got.status, "200");
        EXPECT_EQ(rowLinks(got.body), each.links);
    }
    const std::string modern = fetch("/docs/").body;
    EXPECT_NE(modern.find("name=\"viewport\""), std::string::npos);
    EXPECT_NE(modern.find("<title>Index of /docs/</title>"), std::string::npos);
    EXPECT_NE(modern.find(">2 KB</td>"), std::string::npos);
    EXPECT_NE(modern.find(">4.9 KB</td>"), std::string::npos);
    EXPECT_NE(modern.find("href=\"/docs/?zip\""), std::string::npos);
    EXPECT_EQ(modern.find("enctype=\"multipart/form-data\""), std::string::npos);

    restartWith([](core::ServerSettings& settings) { settings.uploadsEnabled = 1; });
    EXPECT_NE(fetch("/docs/").body.find("action=\"/docs/\""), std::string::npos);

    restartWith([](core::ServerSettings& settings) { settings.listingForbidden = 1; });
    EXPECT_EQ(fetch("/docs/").status, "403");
    EXPECT_EQ(fetch("/docs/?zip").status, "403");
}

// Served from the working folder, neither style lists the program's own files.
TEST_F(VisitorClientsTest, NeitherStyleListsTheProgramsOwnFiles) {
    writeFile("visible.txt", "v");
    restartWith([&](core::ServerSettings&) { core::setRootFolder(m_workDir.string()); });
    for (int modern : {0, 1}) {
        restartWith([&](core::ServerSettings& settings) { settings.listingModern = modern; });
        const std::string page = fetch("/").body;
        SCOPED_TRACE(page);
        EXPECT_NE(page.find("href=\"www/\""), std::string::npos);
        EXPECT_EQ(page.find("pelmora.log"), std::string::npos);
    }
}

// What an .htaccess keeps private is not listed either: a folder it denies, and the names
// never served.
TEST_F(VisitorClientsTest, NeitherStyleListsWhatAnHtaccessKeepsPrivate) {
    writeFile("open/a.txt", "a");
    writeFile("private/data.txt", "d");
    writeFile("private/.htaccess", "Require all denied\n");
    writeFile(".htpasswd", "anne:x");
    for (int modern : {0, 1}) {
        restartWith([&](core::ServerSettings& settings) { settings.listingModern = modern; });
        const std::string page = fetch("/").body;
        SCOPED_TRACE(page);
        EXPECT_NE(page.find("open/"), std::string::npos);
        EXPECT_EQ(page.find("private"), std::string::npos);
        EXPECT_EQ(page.find(".htpasswd"), std::string::npos);
    }
}

// A script of some 76 KB, as a site's would be: repeated but not trivially so.
std::string sampleScript() {
    std::string script;
    for (int line = 0; script.size() < 76 * 1024; ++line) {
        script += "function step" + std::to_string(line) + "(value) { return value * " +
                  std::to_string(line % 97) + " + 'é" + std::to_string(line * 7919 % 1000) +
                  "'; }\n";
    }
    return script;
}

// Text goes compressed in the coding the client asks for, decoded by curl to the very bytes of
// the file, with its own tag; a range, a small body, an archive or a client asking for nothing
// gets the bytes as they are.
TEST_F(VisitorClientsTest, TextGoesCompressedInTheCodingAskedFor) {
    const std::string script = sampleScript();
    writeFile("app.js", script);
    writeFile("small.css", "body { margin: 0 }");
    writeFile("packed.zip", script);
    const std::vector<std::string> gzipOnly = {"--compressed", "-H", "Accept-Encoding: gzip"};
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> options;
        std::string status;
        std::string coding;  // "" for none
        bool varies;
        std::string body;
    };
    const Case cases[] = {
        {"curl's own list takes brotli",
         "/app.js",
         {"--compressed"},
         "200",
         core::kBrotliAvailable ? "br" : "gzip",
         true,
         script},
        {"gzip alone", "/app.js", gzipOnly, "200", "gzip", true, script},
        {"nothing asked for", "/app.js", {}, "200", "", true, script},
        {"gzip refused",
         "/app.js",
         {"--compressed", "-H", "Accept-Encoding: gzip;q=0"},
         "200",
         "",
         true,
         script},
        {"a range is the identity's bytes",
         "/app.js",
         {"-r", "100-299", "-H", "Accept-Encoding: gzip, br"},
         "206",
         "",
         true,
         script.substr(100, 200)},
        {"a small body", "/small.css", gzipOnly, "200", "", false, "body { margin: 0 }"},
        {"an archive", "/packed.zip", gzipOnly, "200", "", false, script},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const Fetched got = fetch(each.path, each.options);
        EXPECT_EQ(got.status, each.status);
        EXPECT_EQ(fieldOf(got.head, "Content-Encoding"), each.coding) << got.head;
        EXPECT_EQ(hasLine(got.head, "Vary: Accept-Encoding"), each.varies) << got.head;
        EXPECT_TRUE(got.body == each.body) << got.body.size() << " bytes";
    }

    // Each coding has its own tag, and a copy is current only under the tag it was sent with.
    const std::string gzipTag = fieldOf(fetch("/app.js", gzipOnly).head, "ETag");
    const std::string identityTag = fieldOf(fetch("/app.js").head, "ETag");
    ASSERT_NE(gzipTag, identityTag);
    EXPECT_NE(gzipTag.find("gzip"), std::string::npos);
    struct Condition {
        const char* name;
        std::string tag;
        std::vector<std::string> options;
        std::string status;
    };
    const Condition conditions[] = {
        {"the gzip copy, asking for gzip", gzipTag, {"-H", "Accept-Encoding: gzip"}, "304"},
        {"the identity copy, asking for gzip", identityTag, {"-H", "Accept-Encoding: gzip"}, "200"},
        {"the gzip copy, asking for nothing", gzipTag, {}, "200"},
        {"the identity copy, asking for nothing", identityTag, {}, "304"},
    };
    for (const Condition& each : conditions) {
        SCOPED_TRACE(each.name);
        std::vector<std::string> options = each.options;
        options.insert(options.end(), {"-H", "If-None-Match: " + each.tag});
        const Fetched got = fetch("/app.js", options);
        EXPECT_EQ(got.status, each.status);
        EXPECT_TRUE(hasLine(got.head, "Vary: Accept-Encoding")) << got.head;
    }

    // A head says the compressed length; the file changed, its new bytes go compressed.
    const Fetched head = fetch("/app.js", {"-I", "-H", "Accept-Encoding: gzip"});
    EXPECT_LT(std::stoll(fieldOf(head.head, "Content-Length")),
              static_cast<long long>(script.size() / 3));
    writeFile("app.js", script + "// one more line\n");
    EXPECT_TRUE(fetch("/app.js", gzipOnly).body == script + "// one more line\n");
}

// The names in a zip archive as Python's zipfile reads them (UTF-8 names decoded), one a line,
// after a first line that says whether every member's CRC-32 holds ("ok", or the first bad
// member's name).
std::string zipfileListing(const std::string& archive) {
    const std::vector<std::string> arguments = {"/usr/bin/python3", "-c",
                                                "import sys, zipfile\n"
                                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                                "bad = z.testzip()\n"
                                                "print('ok' if bad is None else bad)\n"
                                                "for n in z.namelist(): print(n)\n",
                                                archive};
    EXPECT_EQ(platform::runProcessToFile(arguments, "zipfile.out"), platform::ProcessRun::Finished);
    return readFile("zipfile.out");
}

// The folder as one zip archive, which Python's zipfile and unzip -t read whole: every name as
// it is, deep folders, and nothing the server would not send as a file.
TEST_F(VisitorClientsTest, AFolderGoesAsOneZipOfWhatWouldBeServed) {
    restartWith([](core::ServerSettings& settings) { settings.listingModern = 1; });
    writeFile("outside.txt", "not under the folder");
    std::filesystem::create_directories(m_workDir / "beyond");
    writeFile("../beyond/secret.txt", "outside the served folder");
    struct Entry {
        const char* name;
        std::string path;  // under the zipped folder "share"
        bool inArchive;
    };
    const Entry entries[] = {
        {"a plain file", "plain.txt", true},
        {"a UTF-8 name", "été 日本.txt", true},
        {"blanks and a hash", "with space # hash.txt", true},
        {"deep folders", "a/b/c/d/e/deep.txt", true},
        {"a PHP page", "page.php", false},
        {"a page in capitals", "PAGE.PhP5", false},
        {"a batch file", "sub/run.BAT", false},
        {"a command file", "run.cmd", false},
        {"the folder's rules", ".htaccess", false},
        {"PHP's settings", "sub/.user.ini", false},
        {"a folder named like a page", "lib.php/readme.txt", true},
        {"a file still being uploaded", "sub/.upload-1-2-3.part", false},
        {"PHP's own settings file", "php.ini", false},
        {"a file of a folder its .htaccess denies", "private/data.txt", false},
    };
    for (const Entry& each : entries) {
        writeFile("share/" + each.path, std::string("content of ") + each.name);
    }
    writeFile("share/private/.htaccess", "Deny from all\n");
    const std::filesystem::path share = std::filesystem::path(m_root) / "share";
    std::filesystem::create_symlink(m_workDir / "beyond" / "secret.txt", share / "link-out.txt");
    std::filesystem::create_directory_symlink(m_workDir / "beyond", share / "folder-out");
    std::filesystem::create_symlink(std::filesystem::path(m_root) / "outside.txt",
                                    share / "link-in.txt");
    std::filesystem::create_directory_symlink(share / "a", share / "loop");

    const Fetched got = fetch("/share/?zip");
    ASSERT_EQ(got.status, "200");
    std::filesystem::rename("body.out", "share.zip");
    EXPECT_EQ(fieldOf(got.head, "Content-Type"), "application/zip");
    EXPECT_EQ(fieldOf(got.head, "Content-Length"),
              std::to_string(std::filesystem::file_size("share.zip")));
    EXPECT_NE(fieldOf(got.head, "Content-Disposition").find("filename=\"share.zip\""),
              std::string::npos);
    const std::string listing = zipfileListing("share.zip");
    EXPECT_EQ(listing.substr(0, 3), "ok\n") << listing;
    auto holds = [&](const std::string& name) {
        return listing.find("\n" + name + "\n") != std::string::npos;
    };
    for (const Entry& each : entries) {
        EXPECT_EQ(holds(each.path), each.inArchive) << each.name << "\n" << listing;
    }
    EXPECT_FALSE(holds("link-out.txt")) << listing;
    EXPECT_FALSE(holds("folder-out/secret.txt")) << listing;
    EXPECT_TRUE(holds("link-in.txt")) << "a link within the served folder is followed";
    EXPECT_EQ(listing.find("a/b/c/d/e/deep.txt"), listing.rfind("a/b/c/d/e/deep.txt"))
        << "a folder reached again through a link goes in once\n"
        << listing;
    EXPECT_EQ(listing.find("content of"), std::string::npos);

    std::vector<std::string> unzip = {"/usr/bin/unzip", "-t", "share.zip"};
    EXPECT_EQ(platform::runProcessToFile(unzip, "unzip.out"), platform::ProcessRun::Finished);
    EXPECT_NE(readFile("unzip.out").find("No errors detected"), std::string::npos)
        << readFile("unzip.out");

    // The whole served folder, from the working folder: none of the program's own files.
    restartWith([&](core::ServerSettings&) { core::setRootFolder(m_workDir.string()); });
    ASSERT_EQ(fetch("/?zip").status, "200");
    std::filesystem::rename("body.out", "all.zip");
    const std::string all = zipfileListing("all.zip");
    EXPECT_EQ(all.substr(0, 3), "ok\n") << all;
    EXPECT_NE(all.find("\nwww/share/plain.txt\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("pelmora.log"), std::string::npos) << all;

    // The classic style has no archive: the query is ignored.
    restartWith([](core::ServerSettings& settings) { settings.listingModern = 0; });
    EXPECT_EQ(fetch("/?zip").body.rfind("<html><head></head><body><b>LIST OF FILES:", 0), 0u);
}

// The names in a folder of the served one, sorted, with each file's size.
std::vector<std::string> folderContents(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string() + " " +
                        std::to_string(entry.is_regular_file() ? entry.file_size() : 0));
    }
    std::sort(names.begin(), names.end());
    return names;
}

class UploadsTest : public VisitorClientsTest {
protected:
    void SetUp() override {
        VisitorClientsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        makeFolder("up");
        m_up = std::filesystem::path(m_root) / "up";
        restartWith([](core::ServerSettings& settings) {
            settings.listingModern = 1;
            settings.uploadsEnabled = 1;
            settings.uploadLimitMebibytes = 1;
        });
    }
    // Whether a line of the event log ends with text.
    bool logged(const std::string& text) {
        for (const std::string& line : m_log.lines()) {
            if (line.ends_with(text)) {
                return true;
            }
        }
        ADD_FAILURE() << "not logged: " << text;
        return false;
    }

    std::filesystem::path m_up;
};

// Each file the form posts, under a hostile name or of an awkward size: what the answer was and
// what the folder holds afterwards. Nothing lands beside the folder.
TEST_F(UploadsTest, TheFormStoresOnlyWhatMayBeStored) {
    writeFile("../small.txt", "small");
    writeFile("../empty.txt", "");
    writeFile("../big.bin", std::string(1 << 20, 'b'));
    writeFile("../limit.bin", std::string((1 << 20) - 400, 'l'));
    struct Case {
        const char* name;
        std::string local;   // the file sent, in the working folder
        std::string sentAs;  // the name the form gives it
        std::string status;  // the answer
        std::string stored;  // the entry it makes, "" for none
    };
    const Case cases[] = {
        {"a plain name", "small.txt", "plain.txt", "303", "plain.txt 5"},
        {"the same name again", "small.txt", "plain.txt", "303", "plain (1).txt 5"},
        {"a UTF-8 name", "small.txt", "été 日本.txt", "303", "été 日本.txt 5"},
        {"an empty file", "empty.txt", "empty.txt", "303", "empty.txt 0"},
        {"up to the limit with the form's own bytes", "limit.bin", "limit.bin", "303",
         "limit.bin " + std::to_string((1 << 20) - 400)},
        {"past the limit", "big.bin", "big.bin", "413", ""},
        {"a path up and out", "small.txt", "../../out.txt", "303", "out.txt 5"},
        {"a Windows path", "small.txt", "C:\\Users\\me\\win.txt", "303", "win.txt 5"},
        {"a PHP page", "small.txt", "page.php", "403", ""},
        {"a page in capitals", "small.txt", "PAGE.PHTML", "403", ""},
        {"a batch file", "small.txt", "run.Bat", "403", ""},
        {"an HTML page", "small.txt", "index.html", "403", ""},
        {"an SVG image", "small.txt", "logo.svg", "403", ""},
        {"the folder's rules", "small.txt", ".htaccess", "403", ""},
        {"PHP's settings", "small.txt", "php.ini", "403", ""},
        {"the program's settings", "small.txt", "config.ini", "403", ""},
        {"a Windows device", "small.txt", "con.txt", "403", ""},
        {"a trailing dot", "small.txt", "note.txt.", "403", ""},
        {"the folder itself", "small.txt", "..", "403", ""},
    };
    std::vector<std::string> expected;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const Fetched got =
            fetch("/up/", {"-F", "files=@" + each.local + ";filename=\"" + each.sentAs + "\""});
        EXPECT_EQ(got.status, each.status) << got.body;
        if (each.status == "303") {
            EXPECT_EQ(fieldOf(got.head, "Location"), "/up/");
        }
        if (!each.stored.empty()) {
            expected.push_back(each.stored);
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(folderContents(m_up), expected);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_root) / "out.txt"));
    EXPECT_TRUE(
        logged("127.0.0.1 : File uploaded : " + (m_up / "plain (1).txt").string() + " (5 bytes)"));
    EXPECT_TRUE(logged("127.0.0.1 : /!\\ Uploaded file name refused : page.php"));

    // Several files in one post: each stored, or none of a body that ends before its close.
    const Fetched several =
        fetch("/up/", {"-F", "files=@small.txt;filename=one.txt", "-F",
                       "files=@small.txt;filename=two.txt", "-F", "note=not a file"});
    EXPECT_EQ(several.status, "303");
    EXPECT_TRUE(std::filesystem::exists(m_up / "one.txt"));
    EXPECT_TRUE(std::filesystem::exists(m_up / "two.txt"));
    const std::vector<std::string> before = folderContents(m_up);
    const std::string cut =
        "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"cut.txt\"\r\n\r\n"
        "half a file";
    EXPECT_EQ(
        fetch("/up/", {"-H", "Content-Type: multipart/form-data; boundary=b", "--data-binary", cut})
            .status,
        "400");
    EXPECT_EQ(folderContents(m_up), before) << "no file and no temporary one";
}

// curl -T sends a file by PUT, to a folder's URL (curl adds the name) or to a name: 201 with the
// stored file's Location, never over another file.
TEST_F(UploadsTest, PutStoresAFileUnderAFreeName) {
    writeFile("../notes.txt", "my notes");
    writeFile("../big.bin", std::string((1 << 20) + 1, 'b'));
    std::filesystem::create_directories(m_workDir / "beyond");
    std::filesystem::create_directory_symlink(m_workDir / "beyond", m_up / "out");
    struct Case {
        const char* name;
        std::string local;
        std::string path;
        std::string status;
        std::string location;  // "" when none
    };
    const Case cases[] = {
        {"to the folder", "notes.txt", "/up/", "201", "/up/notes.txt"},
        {"to the folder again", "notes.txt", "/up/", "201", "/up/notes%20%281%29.txt"},
        {"to a name", "notes.txt", "/up/renamed.txt", "201", "/up/renamed.txt"},
        {"to a page's name", "notes.txt", "/up/page.php", "403", ""},
        {"past the limit", "big.bin", "/up/big.bin", "413", ""},
        {"to a folder that is not there", "notes.txt", "/none/a.txt", "403", ""},
        {"through a link out of the served folder", "notes.txt", "/up/out/a.txt", "403", ""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const Fetched got = fetch(each.path, {"-T", each.local});
        EXPECT_EQ(got.status, each.status) << got.body;
        EXPECT_EQ(fieldOf(got.head, "Location"), each.location);
    }
    EXPECT_EQ(readFile(m_up / "notes (1).txt"), "my notes");
    EXPECT_EQ(folderContents(m_up), (std::vector<std::string>{"notes (1).txt 8", "notes.txt 8",
                                                              "out 0", "renamed.txt 8"}));
    EXPECT_TRUE(std::filesystem::is_empty(m_workDir / "beyond"));

    // A body cut by its client's close is no request: nothing is stored.
    {
        Client client(m_port);
        client.send("PUT /up/cut.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
                    std::string(30000, 'c'));
    }
    EXPECT_TRUE(eventually([] { return core::clientCount() == 0; }));
    EXPECT_FALSE(std::filesystem::exists(m_up / "cut.txt"));

    // Uploads refused while the listing is forbidden, and PUT not allowed while uploads are off.
    restartWith([](core::ServerSettings& settings) { settings.listingForbidden = 1; });
    EXPECT_EQ(fetch("/up/", {"-T", "notes.txt"}).status, "403");
    EXPECT_EQ(fetch("/up/", {"-F", "files=@notes.txt"}).status, "403");
    restartWith([](core::ServerSettings& settings) {
        settings.listingForbidden = 0;
        settings.uploadsEnabled = 0;
    });
    EXPECT_EQ(fetch("/up/", {"-T", "notes.txt"}).status, "405");
    EXPECT_EQ(folderContents(m_up).size(), 4u);
}

}  // namespace
}  // namespace tolvex::testing
