// A first start as a normal user makes it, from nothing: no config.ini, the defaults, the Start
// button. The tests run as root, so the program runs as nobody (setpriv, every capability
// dropped); the defaults' start listens on 8080, which is made surely free by a network namespace
// of the program's own (unshare), reached with curl through nsenter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "program/program_fixture.h"
#include "ui/window_layout.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;

// Runs what follows as nobody, with no capability: a user who may not open ports below 1024.
const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=nobody",
                                            "--regid=nogroup",  "--clear-groups",
                                            "--inh-caps=-all",  "--"};

class FirstStart : public testing::ProgramFixture {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "running the program as another user needs root";
        }
        ProgramFixture::SetUp();
        std::filesystem::remove("config.ini");
        // nobody writes its config.ini, pelmora.log and blacklist.txt here.
        ::chmod(folder.path().c_str(), 0777);
        home = folder.path() / "home";
        std::filesystem::create_directories(home);
    }

    // The program's environment: the home folder of the test, no XDG_CONFIG_HOME.
    std::vector<std::string> environment() const {
        return {"HOME=" + home.string(), "XDG_CONFIG_HOME="};
    }

    // What curl gets from the program's own network namespace.
    std::string fetchInside(pid_t program, const std::string& url) const {
        const std::string command = "nsenter --net=/proc/" + std::to_string(program) +
                                    "/ns/net curl -s --max-time 2 '" + url + "'";
        std::string answer;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
                answer.append(buffer, got);
            }
            ::pclose(pipe);
        }
        return answer;
    }

    std::filesystem::path home;
};

// The language question answered on the terminal, then the Start button: the public folder
// (~/Public, or the one user-dirs.dirs names) is served on 8080, in the language chosen, and no
// file error of the missing config.ini is reported.
TEST_F(FirstStart, TheDefaultsServeTheUsersPublicFolderOn8080InEitherLanguage) {
    struct Case {
        const char* name;
        const char* answer;
        std::string publicFolder;  // under the home folder
        const char* userDirs;      // user-dirs.dirs, or none
        const char* started;
    };
    const Case cases[] = {
        {"English, ~/Public", "n", "Public", nullptr, "   Server started\n"},
        {"French, the folder user-dirs.dirs names", "o", "Öffentlich",
         "# written by xdg-user-dirs-update\nXDG_PUBLICSHARE_DIR=\"$HOME/Öffentlich\"\n",
         "   Serveur demarr\xE9\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("config.ini");
        std::filesystem::remove("pelmora.log");
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home / c.publicFolder);
        writeFile(home / c.publicFolder / "index.html", std::string("public page: ") + c.name);
        if (c.userDirs) {
            std::filesystem::create_directories(home / ".config");
            writeFile(home / ".config" / "user-dirs.dirs", c.userDirs);
        }
        std::vector<std::string> arguments = {
            "--net", "--", "/bin/sh", "-c", "ip link set lo up && exec \"$@\"", "sh"};
        arguments.insert(arguments.end(), kAsNobody.begin(), kAsNobody.end());
        arguments.push_back(TOLVEX_WINDOW_DRIVER);
        auto driver =
            start(arguments, "/usr/bin/unshare", testing::ChildInput::Terminal, environment());
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (standardOutput().find("Mettre ce logiciel") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        driver->writeInput(c.answer);
        driver->writeInput("click " +
                           std::to_string(ui::controlHandle(&ui::WindowControls::startButton)));

        std::string answer;
        deadline = std::chrono::steady_clock::now() + 10s;
        while (answer.find("public page") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            answer = fetchInside(driver->pid(), "http://127.0.0.1:8080/");
        }
        EXPECT_EQ(answer, std::string("public page: ") + c.name) << log();
        EXPECT_TRUE(waitForLog(c.started, 1, 10s)) << log();
        EXPECT_EQ(log().find("No such file or directory"), std::string::npos) << log();

        driver->signal(SIGTERM);
        EXPECT_EQ(driver->waitForExit(10s), 1);
        const std::string saved = readFile("config.ini");
        EXPECT_NE(saved.find("defaud path " + (home / c.publicFolder).string() + "\n"),
                  std::string::npos)
            << saved;
        EXPECT_NE(saved.find("port 8080\n"), std::string::npos) << saved;
    }
}

// Port 80, given on the command line or kept in config.ini: not "the port is taken" but what
// keeps a normal user from it, in the language of config.ini.
TEST_F(FirstStart, Port80AsANormalUserNamesPermissionInEitherLanguage) {
    struct Case {
        const char* language;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"EN",
         {">Port 80 cannot be opened:", "ports below 1024 need administrator",
          "rights; try 8080."}},
        {"FR",
         {">Le port 80 ne peut pas \xEAtre ouvert:", "les ports sous 1024 demandent les",
          "droits d'administrateur; essayez 8080."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        std::filesystem::remove("pelmora.log");
        writeFile("config.ini", testing::configFor(www, 80, "5", "1", "30", c.language));
        std::vector<std::string> arguments(kAsNobody.begin() + 1, kAsNobody.end());
        arguments.push_back(TOLVEX_PROGRAM);
        arguments.push_back("-restore");
        auto program =
            start(arguments, kAsNobody.front().c_str(), testing::ChildInput::Null, environment());
        EXPECT_EQ(program->waitForExit(20s), 2);
        for (const std::string& line : c.lines) {
            EXPECT_NE(log().find("   " + line + "\n"), std::string::npos) << line << "\n" << log();
        }
        EXPECT_EQ(log().find("already used"), std::string::npos) << log();
        EXPECT_EQ(log().find("d\xE9ja utilis\xE9"), std::string::npos) << log();
    }
    // The same from the command line, on the terminal too (a first start: in English).
    std::filesystem::remove("pelmora.log");
    std::filesystem::remove("config.ini");
    std::vector<std::string> arguments(kAsNobody.begin() + 1, kAsNobody.end());
    arguments.insert(arguments.end(), {TOLVEX_PROGRAM, "--port", "80", "www"});
    auto program =
        start(arguments, kAsNobody.front().c_str(), testing::ChildInput::Null, environment());
    EXPECT_EQ(program->waitForExit(20s), 2);
    EXPECT_NE(standardOutput().find(">Port 80 cannot be opened:\nports below 1024 need "
                                    "administrator\nrights; try 8080.\n"),
              std::string::npos)
        << standardOutput();
}

}  // namespace
}  // namespace tolvex
