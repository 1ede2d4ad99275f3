// Start's validation of the window's fields: the exact lines logged for each input, and what
// stands in the settings afterwards (the values read up to a refusal included).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "control/server_control.h"
#include "core/server_settings.h"
#include "platform/text_encoding.h"
#include "support/window_fixture.h"

namespace tolvex {
namespace {

using testing::WindowTest;

struct ValidationCase {
    const char* name;
    const char* timeout;
    const char* sleep;
    const char* root;
    const char* port;
    const char* maxClients;
    bool french;
    bool phpPresent;
    bool accepted;
    std::vector<std::string> lines;  // UTF-8 here; logged as Windows-1252
    // What stands in the settings afterwards; nullopt: not checked.
    std::optional<int> storedTimeout = std::nullopt;
    std::optional<int> storedPort = std::nullopt;
    std::optional<int> storedMaxClients = std::nullopt;
    std::optional<std::string> storedRoot = std::nullopt;
};

const std::vector<std::string> kTimeoutWarning = {">Time Out is too low. Clients can",
                                                  "be disconnected.", ""};
const std::vector<std::string> kPhpMissing = {">PHP was not found: ", " php\\php-cgi.exe ",
                                              " PHP won't be supported."};

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> groups) {
    std::vector<std::string> all;
    for (const auto& group : groups) {
        all.insert(all.end(), group.begin(), group.end());
    }
    return all;
}

const ValidationCase kCases[] = {
    {"plain values start quietly",
     "5",
     "5",
     "/srv/www",
     "80",
     "30",
     false,
     true,
     true,
     {},
     5,
     80,
     30,
     "/srv/www"},
    {"time-out of 1 warns and starts", "1", "5", "/srv", "80", "30", false, true, true,
     kTimeoutWarning, 1, 80, 30, std::nullopt},
    {"time-out of 2 is quiet", "2", "5", "/srv", "80", "30", false, true, true, {}, 2},
    {"empty time-out reads 0 and warns", "", "5", "/srv", "80", "30", false, true, true,
     kTimeoutWarning, 0},
    {"sleep of 0 warns in three English lines",
     "5",
     "0",
     "/srv",
     "80",
     "30",
     false,
     true,
     true,
     {">The sleep time is very short that allow", "a better reactivity, use a larger time",
      "to save the CPU.", ""}},
    {"sleep of 0 warns in four French lines",
     "5",
     "0",
     "/srv",
     "80",
     "30",
     true,
     true,
     true,
     {">Le temps de sommeil est très court cela", "permet une meilleure réactivité utilisez",
      "un chiffre plus grand pour économiser le", "processeur.", ""}},
    {"sleep of 500 is quiet", "5", "500", "/srv", "80", "30", false, true, true, {}},
    {"sleep of 501 warns",
     "5",
     "501",
     "/srv",
     "80",
     "30",
     false,
     true,
     true,
     {">The sleep time is too larger performance", "can be degraded.", ""}},
    {"empty root folder refuses after storing time-out",
     "7",
     "5",
     "",
     "80",
     "30",
     false,
     true,
     false,
     {">Folder invalid or not accessible", ""},
     7,
     0,
     1,
     ""},
    {"empty root folder refuses in French",
     "5",
     "5",
     "",
     "80",
     "30",
     true,
     true,
     false,
     {">Dossier non valide ou non accessible.", ""}},
    {"one trailing slash is removed",
     "5",
     "5",
     "/srv/www/",
     "80",
     "30",
     false,
     true,
     true,
     {},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     "/srv/www"},
    {"of two trailing separators one stays",
     "5",
     "5",
     "c:\\www\\\\",
     "80",
     "30",
     false,
     true,
     true,
     {},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     "c:\\www\\"},
    {"port 0 refuses",
     "5",
     "5",
     "/srv",
     "0",
     "30",
     false,
     true,
     false,
     {">Invalid port.", ""},
     std::nullopt,
     0,
     1},
    {"port 65536 refuses in French",
     "5",
     "5",
     "/srv",
     "65536",
     "30",
     true,
     true,
     false,
     {">Le port n'est pas valide.", ""}},
    {"port 1 is accepted", "5", "5", "/srv", "1", "30", false, true, true, {}, std::nullopt, 1},
    {"port 65535 is accepted",
     "5",
     "5",
     "/srv",
     "65535",
     "30",
     false,
     true,
     true,
     {},
     std::nullopt,
     65535},
    {"only the first nine digits count",
     "5",
     "5",
     "/srv",
     "0000080801",
     "30",
     false,
     true,
     true,
     {},
     std::nullopt,
     8080},
    {"ten digits read as nine make a bad port",
     "5",
     "5",
     "/srv",
     "1234567890",
     "30",
     false,
     true,
     false,
     {">Invalid port.", ""},
     std::nullopt,
     123456789},
    {"max clients 1 is stored as 2",
     "5",
     "5",
     "/srv",
     "80",
     "1",
     false,
     true,
     true,
     {},
     std::nullopt,
     std::nullopt,
     2},
    {"max clients 0 refuses",
     "5",
     "5",
     "/srv",
     "80",
     "0",
     false,
     true,
     false,
     {">One client is needed at least", ""},
     std::nullopt,
     80,
     0},
    {"max clients 0 refuses in French",
     "5",
     "5",
     "/srv",
     "80",
     "0",
     true,
     true,
     false,
     {">Il faut au minimum un client", ""}},
    {"missing PHP logs three lines without an empty line", "5", "5", "/srv", "80", "30", false,
     false, true, kPhpMissing},
    {"missing PHP in French",
     "5",
     "5",
     "/srv",
     "80",
     "30",
     true,
     false,
     true,
     {">Module PHP non présent: ", " php\\php-cgi.exe ", " Les fonctions PHP serons désactivés."}},
    {"warning then refusal each with its empty line", "1", "5", "/srv", "0", "30", false, true,
     false, join({kTimeoutWarning, {">Invalid port.", ""}}), 1, 0, 1},
    {"every warning before the PHP lines", "0", "0", "/srv", "80", "30", false, false, true,
     join({kTimeoutWarning,
           {">The sleep time is very short that allow", "a better reactivity, use a larger time",
            "to save the CPU.", ""},
           kPhpMissing}),
     0},
};

void PrintTo(const ValidationCase& c, std::ostream* out) {
    *out << c.name;
}

class Validation : public WindowTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(Validation, LogsExactLinesAndStoresValuesUpToTheRefusal) {
    const ValidationCase& c = GetParam();
    createWindow(std::string(c.french ? "language FR\n" : "language EN\n"));
    if (c.phpPresent) {
        std::filesystem::create_directory("php");
        testing::writeFile("php/php-cgi", "");
    }
    core::setRootFolder(c.root);
    platform::HeadlessWindowSystem& ws = *windowSystem;
    ws.setControlText(controls().timeoutField, c.timeout);
    ws.setControlText(controls().sleepField, c.sleep);
    ws.setControlText(controls().portField, c.port);
    ws.setControlText(controls().maxClientsField, c.maxClients);
    std::size_t mark = listLines().size();

    EXPECT_EQ(control::validateSettings(controls()), c.accepted);

    std::vector<std::string> expected;
    for (const std::string& line : c.lines) {
        expected.push_back(platform::utf8ToCp1252(line));
    }
    EXPECT_EQ(linesSince(mark), expected);
    const core::ServerSettings& settings = core::serverSettings();
    if (c.storedTimeout) {
        EXPECT_EQ(settings.timeoutSeconds.load(), *c.storedTimeout);
    }
    if (c.storedPort) {
        EXPECT_EQ(settings.port, *c.storedPort);
    }
    if (c.storedMaxClients) {
        EXPECT_EQ(settings.maximumClients, *c.storedMaxClients);
    }
    if (c.storedRoot) {
        EXPECT_EQ(settings.rootFolder, *c.storedRoot);
    }
    EXPECT_EQ(settings.phpAvailable, c.accepted && c.phpPresent ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Validation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ValidationCase>& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST_F(WindowTest, ValidationTakesTheBoxesIntoTheSettings) {
    createWindow(std::string("language EN\n"));
    core::setRootFolder("/srv");
    windowSystem->setChecked(controls().listingBox, true);
    windowSystem->setChecked(controls().scriptsBox, true);
    ASSERT_TRUE(control::validateSettings(controls()));
    EXPECT_EQ(core::serverSettings().listingAllowed, 0);
    EXPECT_EQ(core::serverSettings().scriptsEnabled, 1);

    windowSystem->setChecked(controls().listingBox, false);
    windowSystem->setChecked(controls().scriptsBox, false);
    ASSERT_TRUE(control::validateSettings(controls()));
    EXPECT_EQ(core::serverSettings().listingAllowed, 1);
    EXPECT_EQ(core::serverSettings().scriptsEnabled, 0);
}

TEST(FieldNumber, ReadsLikeAtoiOverTheFirstNineCharacters) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"", 0},
                 {"abc", 0},
                 {"12ab", 12},
                 {" 42", 42},
                 {"-3", -3},
                 {"+7", 7},
                 {"999999999", 999999999},
                 {"9999999999", 999999999},
                 {"12345678 9", 12345678}};
    for (const Case& c : cases) {
        EXPECT_EQ(control::fieldNumber(c.text), c.value) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace tolvex
