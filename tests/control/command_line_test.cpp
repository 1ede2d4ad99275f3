// Reading the program's command line, and the texts it prints before any window exists.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/command_line.h"

namespace tolvex {
namespace {

using control::CommandLine;
using control::CommandLineRequest;
using Request = CommandLineRequest;

struct ParseCase {
    const char* name;
    std::vector<std::string_view> arguments;
    bool headlessArgument;
    Request request;
    std::optional<std::string> port = std::nullopt;
    std::optional<std::string> folder = std::nullopt;
    std::string refused = {};
    bool headless = false;
};

TEST(CommandLineParse, EachArgumentVectorAsksForWhatItSays) {
    const ParseCase cases[] = {
        {"nothing: the window", {}, false, Request::Window},
        {"the crash restart's tail", {"-restore"}, false, Request::Restore},
        {"another letter case is refused",
         {"-Restore"},
         false,
         Request::Refused,
         {},
         {},
         "-Restore"},
        {"-restore with more is refused",
         {"-restore", "now"},
         false,
         Request::Refused,
         {},
         {},
         "-restore"},
        {"-restore after a folder is refused",
         {"www", "-restore"},
         false,
         Request::Refused,
         {},
         {},
         "-restore"},
        {"help", {"--help"}, false, Request::Help},
        {"short help", {"-h"}, false, Request::Help},
        {"help wins over what is wrong", {"-x", "--help"}, false, Request::Help},
        {"help after -- is a folder", {"--", "--help"}, false, Request::Serve, {}, "--help"},
        {"a port and a folder",
         {"--port", "8081", "/srv/www"},
         false,
         Request::Serve,
         "8081",
         "/srv/www"},
        {"the folder first",
         {"/srv/www", "--port", "8081"},
         false,
         Request::Serve,
         "8081",
         "/srv/www"},
        {"the port alone, joined by =", {"--port=1"}, false, Request::Serve, "1"},
        {"the highest port", {"--port", "65535"}, false, Request::Serve, "65535"},
        {"leading zeros read as the number", {"--port", "08080"}, false, Request::Serve, "8080"},
        {"the folder alone, with blanks and accents",
         {"Mes Données"},
         false,
         Request::Serve,
         {},
         "Mes Données"},
        {"a lone -- asks for nothing", {"--"}, false, Request::Window},
        {"a folder beginning with a dash after --",
         {"--", "-dir"},
         false,
         Request::Serve,
         {},
         "-dir"},
        {"port 0", {"--port", "0"}, false, Request::Refused, {}, {}, "0"},
        {"port 65536", {"--port", "65536"}, false, Request::Refused, {}, {}, "65536"},
        {"six digits", {"--port", "000080"}, false, Request::Refused, {}, {}, "000080"},
        {"a signed port", {"--port", "+80"}, false, Request::Refused, {}, {}, "+80"},
        {"letters", {"--port=80a"}, false, Request::Refused, {}, {}, "80a"},
        {"an empty port", {"--port="}, false, Request::Refused, {}, {}, ""},
        {"no port after --port", {"--port"}, false, Request::Refused, {}, {}, "--port"},
        {"a second port",
         {"--port", "80", "--port", "81"},
         false,
         Request::Refused,
         {},
         {},
         "--port"},
        {"a second folder", {"a", "b"}, false, Request::Refused, {}, {}, "b"},
        {"an empty folder", {""}, false, Request::Refused, {}, {}, ""},
        {"a lone dash", {"-"}, false, Request::Refused, {}, {}, "-"},
        {"an unknown option", {"--verbose"}, false, Request::Refused, {}, {}, "--verbose"},
        {"-headless where there is no such argument",
         {"-headless"},
         false,
         Request::Refused,
         {},
         {},
         "-headless"},
        {"-headless alone: no window, nothing asked",
         {"-headless"},
         true,
         Request::Window,
         {},
         {},
         {},
         true},
        {"-headless then the crash restart's tail",
         {"-headless", "-restore"},
         true,
         Request::Restore,
         {},
         {},
         {},
         true},
        {"-headless then a port",
         {"-headless", "--port", "81"},
         true,
         Request::Serve,
         "81",
         {},
         {},
         true},
        {"-headless later is refused",
         {"--port", "81", "-headless"},
         true,
         Request::Refused,
         {},
         {},
         "-headless",
         false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = control::parseCommandLine(c.arguments, c.headlessArgument);
        EXPECT_EQ(line.request, c.request);
        EXPECT_EQ(line.port, c.port);
        EXPECT_EQ(line.folder, c.folder);
        EXPECT_EQ(line.refusedArgument, c.refused);
        EXPECT_EQ(line.headless, c.headless);
    }
}

TEST(CommandLineTexts, TheUsageInEnglishThenFrenchAndTheHeadlessLineWhereItExists) {
    const std::string usage = control::usageText(false);
    const std::size_t french = usage.find("\nUtilisation : tolvex [--port PORT] [DOSSIER]\n");
    EXPECT_TRUE(usage.starts_with("Usage: tolvex [--port PORT] [FOLDER]\n")) << usage;
    ASSERT_NE(french, std::string::npos) << usage;
    EXPECT_EQ(usage.substr(french - 1, 2), "\n\n") << "a blank line between the languages";
    EXPECT_NE(usage.find("(1 à 65535)"), std::string::npos) << "UTF-8, accents whole";
    EXPECT_EQ(usage.find("-headless"), std::string::npos);

    const std::string withHeadless = control::usageText(true);
    const std::size_t english = withHeadless.find("  -headless    first:");
    const std::size_t frenchLine = withHeadless.find("  -headless    en premier :");
    EXPECT_NE(english, std::string::npos);
    EXPECT_NE(frenchLine, std::string::npos);
    EXPECT_LT(english, withHeadless.find("Utilisation"));
    EXPECT_GT(frenchLine, withHeadless.find("Utilisation"));
}

TEST(CommandLineTexts, ARefusalNamesTheArgumentAsGivenInBothLanguages) {
    CommandLine refused;
    refused.request = Request::Refused;
    refused.refusedArgument = "Été";
    EXPECT_EQ(control::refusalText(refused, false),
              "tolvex: argument not understood: Été\ntolvex : argument non compris : Été\n\n" +
                  control::usageText(false));
    EXPECT_TRUE(control::noWindowText(false).ends_with("\n\n" + control::usageText(false)));
}

}  // namespace
}  // namespace tolvex
