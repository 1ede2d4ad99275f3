// The program's own files (config.ini and its copies, pelmora.log, blacklist.txt, the php folder
// and all it holds) are never served, run or listed, by any name that reaches them, against
// the real server on loopback.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/serving_fixture.h"

namespace tolvex::testing {
namespace {

namespace fs = std::filesystem;

class OwnFilesTest : public ServingTest {
protected:
    void SetUp() override {
        ServingTest::SetUp();
        writeFile("ok.txt", "fine");
        // pelmora.log is the fixture's own log; the others as the program leaves them.
        for (const char* name :
             {"config.ini", "blacklist.txt", "config.ini.tmp", "config.ini.crash"}) {
            writeWorking(name, std::string("secret of ") + name);
        }
        writeWorking("php/php.ini", "secret of php.ini");
        writeWorking("php/ext/module.so", "secret of the module");
    }

    void writeWorking(const std::string& relative, const std::string& content) {
        fs::path path = m_workDir / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    void serve(const fs::path& folder) {
        stopServer();
        core::setRootFolder(folder.string());
        m_root = folder.string();
        startServer();
    }

    std::string get(const std::string& urlPath) {
        return exchange("GET " + urlPath + " HTTP/1.1\r\nHost: x\r\n\r\n");
    }

    // The path is refused with the 403 page and its log line, and nothing of the program's
    // files is in the answer.
    void expectRefused(const std::string& urlPath, const std::string& localPath) {
        std::string answer = get(urlPath);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << urlPath << "\n" << answer;
        EXPECT_EQ(answer.find("secret"), std::string::npos) << urlPath;
        EXPECT_TRUE(eventually([&] {
            return m_log.contains("127.0.0.1 : /!\\ File of the program refused : " + localPath);
        })) << urlPath;
    }
};

TEST_F(OwnFilesTest, AServedWorkingFolderOrOneAboveItServesNoneOfThemNorListsThem) {
    const std::string working = m_workDir.string();
    const std::vector<std::string> own = {
        "/config.ini", "/pelmora.log", "/blacklist.txt", "/config.ini.tmp", "/config.ini.crash",
        "/php",        "/php/",        "/php/php.ini",   "/php/ext/",       "/php/ext/module.so"};
    serve(m_workDir);
    for (const std::string& path : own) {
        expectRefused(path, working + path);
    }
    std::string listing = get("/");
    EXPECT_NE(listing.find("href=\"www/\""), std::string::npos) << listing;
    for (const char* name : {"config.ini", "pelmora.log", "blacklist.txt", "config.ini.tmp",
                             "config.ini.crash", "php"}) {
        EXPECT_EQ(listing.find(std::string(">") + name + "<"), std::string::npos) << name;
    }

    // The folder above: the working folder is one of its entries.
    serve(m_workDir.parent_path());
    const std::string above = "/" + m_workDir.filename().string();
    for (const std::string& path : own) {
        expectRefused(above + path, working + path);
    }
    EXPECT_TRUE(get(above + "/www/ok.txt").ends_with("\r\n\r\nfine"));
}

// Links in the served folder reach the files under other names: each is refused, as a file, a
// folder, a page and an index page, and none is listed; the other entries are served as ever.
TEST_F(OwnFilesTest, LinksInTheServedFolderReachNoneOfThem) {
    const fs::path www = m_root;
    fs::create_symlink(m_workDir / "config.ini", www / "settings.txt");
    fs::create_symlink(m_workDir / "php", www / "tools");
    fs::create_symlink(m_workDir / "config.ini", www / "show.php");
    fs::create_directory(www / "home");
    fs::create_symlink(m_workDir / "blacklist.txt", www / "home" / "index.htm");
    fs::create_hard_link(m_workDir / "pelmora.log", www / "copy.log");
    expectRefused("/settings.txt", m_root + "/settings.txt");
    expectRefused("/tools/", m_root + "/tools/");
    expectRefused("/tools/ext/module.so", m_root + "/tools/ext/module.so");
    expectRefused("/show.php", m_root + "/show.php");
    expectRefused("/home/", m_root + "/home/index.htm");
    expectRefused("/copy.log", m_root + "/copy.log");
    std::string listing = get("/");
    EXPECT_NE(listing.find(">ok.txt<"), std::string::npos) << listing;
    EXPECT_NE(listing.find(">home<"), std::string::npos) << listing;
    for (const char* name : {"settings.txt", "tools", "show.php", "copy.log"}) {
        EXPECT_EQ(listing.find(std::string(">") + name + "<"), std::string::npos) << name;
    }
    EXPECT_TRUE(get("/ok.txt").ends_with("\r\n\r\nfine"));
}

// What changes among them is seen: a file added to php/ after the first look, and a config.ini
// replaced by another file (as every save does), are refused through a link too.
TEST_F(OwnFilesTest, FilesAddedOrReplacedAfterTheFirstLookAreRefusedToo) {
    EXPECT_TRUE(get("/ok.txt").ends_with("\r\n\r\nfine"));  // the first look
    writeWorking("php/later.txt", "secret added later");
    writeWorking("config.ini.new", "secret of the new config.ini");
    fs::rename(m_workDir / "config.ini.new", m_workDir / "config.ini");
    fs::create_symlink(m_workDir / "php" / "later.txt", fs::path(m_root) / "later.txt");
    fs::create_symlink(m_workDir / "config.ini", fs::path(m_root) / "new.txt");
    for (const char* name : {"/later.txt", "/new.txt"}) {
        EXPECT_TRUE(eventually([&] { return get(name).starts_with("HTTP/1.1 403 Forbidden\r\n"); }))
            << name;
    }
}

}  // namespace
}  // namespace tolvex::testing
