// The program's command line as a person at a terminal without a display meets it: the help, a
// port and a folder served at once, what config.ini keeps of them, the arguments refused, and a
// start with nothing to do, which says so instead of waiting for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "program/program_fixture.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;

using CommandLine = testing::ProgramFixture;

constexpr const char* kEnglishUsage = "Usage: tolvex [--port PORT] [FOLDER]\n";
constexpr const char* kFrenchUsage = "Utilisation : tolvex [--port PORT] [DOSSIER]\n";

// Both usages whole, English first, in UTF-8.
void expectBothUsages(const std::string& text) {
    const std::size_t english = text.find(kEnglishUsage);
    const std::size_t french = text.find(kFrenchUsage);
    ASSERT_NE(english, std::string::npos) << text;
    ASSERT_NE(french, std::string::npos) << text;
    EXPECT_LT(english, french);
    EXPECT_NE(text.find("  -h, --help   print this help.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("servir sur PORT (1 à 65535) au lieu du port enregistré.\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("  -h, --help   afficher cette aide.\n")) << text;
}

TEST_F(CommandLine, HelpPrintsTheUsageInEnglishThenFrenchAndTouchesNoFile) {
    for (const char* asked : {"--help", "-h"}) {
        SCOPED_TRACE(asked);
        auto program = start({asked}, TOLVEX_PROGRAM, testing::ChildInput::Null, {}, true);
        EXPECT_EQ(program->waitForExit(10s), 0);
        EXPECT_TRUE(standardOutput().starts_with(kEnglishUsage)) << standardOutput();
        expectBothUsages(standardOutput());
        EXPECT_EQ(standardError(), "");
        EXPECT_FALSE(std::filesystem::exists("pelmora.log"));
        EXPECT_EQ(readFile("config.ini"), config);
    }
}

TEST_F(CommandLine, WithoutADisplayOrAnArgumentItSaysWhatToDoAndEnds) {
    auto program = start({}, TOLVEX_PROGRAM, testing::ChildInput::Null, {}, true);
    EXPECT_EQ(program->waitForExit(10s), 2) << "it must not wait for ever";
    const std::string said = standardError();
    EXPECT_TRUE(
        said.starts_with("tolvex: no window can be shown here (no display): give a port "
                         "or a folder to serve without one.\n"
                         "tolvex : aucune fenêtre ne peut s'afficher ici (pas d'écran) : "
                         "donnez un port ou un dossier pour servir sans elle.\n\n"))
        << said;
    expectBothUsages(said);
    EXPECT_EQ(standardOutput(), "");
    EXPECT_FALSE(std::filesystem::exists("pelmora.log"));
    EXPECT_EQ(readFile("config.ini"), config) << "a quit that never was saves nothing";
}

TEST_F(CommandLine, ArgumentsThatCannotBeFollowedPrintTheUsageAndEndWithTwo) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* named;  // the argument the refusal names
    };
    const Case cases[] = {
        {"an unknown option", {"-x"}, "-x"},
        {"a port without its number", {"--port"}, "--port"},
        {"port 0", {"--port", "0"}, "0"},
        {"a port above 65535", {"--port=65536"}, "65536"},
        {"a second port", {"--port", "81", "--port", "82"}, "--port"},
        {"a second folder", {"www", "more"}, "more"},
        {"an empty folder", {""}, ""},
        {"-restore with more", {"-restore", "www"}, "-restore"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto program = start(c.arguments, TOLVEX_PROGRAM, testing::ChildInput::Null, {}, true);
        EXPECT_EQ(program->waitForExit(10s), 2);
        const std::string said = standardError();
        EXPECT_TRUE(said.starts_with("tolvex: argument not understood: " + std::string(c.named) +
                                     "\ntolvex : argument non compris : " + c.named + "\n\n"))
            << said;
        expectBothUsages(said);
        EXPECT_FALSE(std::filesystem::exists("pelmora.log"));
        EXPECT_FALSE(serves());
    }
}

// config.ini names another folder and port; the command line's serve at once, and config.ini
// gets them only when the program quits as a confirmed Quit does.
TEST_F(CommandLine, APortAndAFolderServeAtOnceAndAQuitSavesThem) {
    std::filesystem::create_directory("other");
    const std::string before = testing::configFor("other", testing::freePort());
    writeFile("config.ini", before);
    auto program = start({"--port", std::to_string(port), "www"});
    ASSERT_TRUE(waitUntilServing(10s)) << standardOutput();
    EXPECT_TRUE(waitForLog("Server started", 1, 10s));
    EXPECT_NE(standardOutput().find("Server started\n"), std::string::npos)
        << "the events are printed where there is no window";
    EXPECT_EQ(readFile("config.ini"), before);

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(10s), 1);
    EXPECT_EQ(readFile("config.ini"), testing::configFor("www", port));
}

TEST_F(CommandLine, EitherArgumentAloneTakesTheOtherFromConfigIni) {
    struct Case {
        const char* name;
        std::string configured;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"the port alone",
         testing::configFor(www, testing::freePort()),
         {"--port=" + std::to_string(port)}},
        {"the folder alone", testing::configFor("missing", port), {"www"}},
        {"a folder beginning with a dash, after --",
         testing::configFor("www", port),
         {"--", "-dash"}},
    };
    std::filesystem::create_directory("-dash");
    writeFile("-dash/index.html", "<html>hello from -dash</html>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("config.ini", c.configured);
        auto program = start(c.arguments);
        EXPECT_TRUE(waitUntilServing(10s)) << standardOutput();
        program->signal(SIGTERM);
        EXPECT_EQ(program->waitForExit(10s), 1);
    }
}

TEST_F(CommandLine, AFolderThatIsNoneIsNamedAndEndsAHeadlessStart) {
    auto program = start({"--port", std::to_string(port), "gone"});
    EXPECT_EQ(program->waitForExit(10s), 2) << "without a window nobody could choose another";
    EXPECT_NE(standardOutput().find(">Folder invalid or not accessible\ngone\n"), std::string::npos)
        << standardOutput();
    EXPECT_NE(log().find("   >Folder invalid or not accessible\n"), std::string::npos) << log();
    EXPECT_NE(log().find("   gone\n"), std::string::npos) << log();
    EXPECT_EQ(readFile("config.ini"), config);
}

}  // namespace
}  // namespace tolvex
