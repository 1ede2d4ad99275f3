// What a visitor's clients make of the whole server: curl, Python's zipfile and Info-ZIP's unzip
// against the process's real server on loopback. Which answers say that parts may be asked for;
// the listing styles; compressed text; a folder as one zip archive; uploads by form and by PUT.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

    static bool hasLine(const std::string& head, const std::string& line) {
        return head.find("\r\n" + line + "\r\n") != std::string::npos;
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

}  // namespace
}  // namespace tolvex::testing
