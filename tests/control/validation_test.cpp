// Start's validation of the fields, without a window: the exact lines logged for each input,
// and what stands in the settings once Start has stored what it read (the values read up to a
// refusal included).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control/server_control.h"
#include "core/server_settings.h"
#include "platform/process.h"
#include "platform/text_encoding.h"
#include "support/shared_state.h"

namespace tolvex {
namespace {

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
    bool rootExists = true;  // the root names an existing folder
};

const std::vector<std::string> kTimeoutWarning = {">Time Out is too low. Clients can",
                                                  "be disconnected.", ""};
const std::vector<std::string> kTimeoutRefused = {">Time Out must be 1 second at least.", ""};
const std::vector<std::string> kFolderInvalid = {">Folder invalid or not accessible", ""};
const std::vector<std::string> kFolderNotStorable = {">The folder path is too long or holds",
                                                     "a line end: it cannot be stored.", ""};
const std::vector<std::string> kMaxClientsRefused = {">One client is needed at least", ""};

std::vector<std::string> notDigits(const std::string& setting) {
    return {">The " + setting + " field must hold 1 to 9", "digits.", ""};
}

// Longer than the root folder capacity, so never made as a folder.
const std::string kOverlongRoot = "srv/" + std::string(1100, 'p');

// The interpreter's path as this system names it ("php\\php-cgi.exe" on Windows).
const std::string kPhpPathLine = " " + std::string(platform::kPhpInterpreterPath) + " ";
const std::vector<std::string> kPhpMissing = {">PHP was not found: ", kPhpPathLine,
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
     "www",
     "80",
     "30",
     false,
     true,
     true,
     {},
     5,
     80,
     30,
     "www"},
    {"time-out of 1 warns and starts", "1", "5", "srv", "80", "30", false, true, true,
     kTimeoutWarning, 1, 80, 30, std::nullopt},
    {"time-out of 2 is quiet", "2", "5", "srv", "80", "30", false, true, true, {}, 2},
    {"empty time-out refuses", "", "5", "srv", "80", "30", false, true, false, kTimeoutRefused, 0},
    {"time-out of 0 refuses", "0", "5", "srv", "80", "30", false, true, false, kTimeoutRefused, 0},
    {"negative time-out refuses", "-5", "5", "srv", "80", "30", false, true, false, kTimeoutRefused,
     -5},
    {"time-out of 0 refuses in French",
     "0",
     "5",
     "srv",
     "80",
     "30",
     true,
     true,
     false,
     {">Le time out doit être d'au moins", "1 seconde.", ""}},
    {"a blank before the time-out refuses naming it", " 5", "5", "srv", "80", "30", false, true,
     false, notDigits("TimeOut (s)"), 5},
    {"sleep of 0 warns in three English lines",
     "5",
     "0",
     "srv",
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
     "srv",
     "80",
     "30",
     true,
     true,
     true,
     {">Le temps de sommeil est très court cela", "permet une meilleure réactivité utilisez",
      "un chiffre plus grand pour économiser le", "processeur.", ""}},
    {"sleep of 500 is quiet", "5", "500", "srv", "80", "30", false, true, true, {}},
    {"sleep of 501 warns",
     "5",
     "501",
     "srv",
     "80",
     "30",
     false,
     true,
     true,
     {">The sleep time is too larger performance", "can be degraded.", ""}},
    {"sleep of 10000 warns and starts",
     "5",
     "10000",
     "srv",
     "80",
     "30",
     false,
     true,
     true,
     {">The sleep time is too larger performance", "can be degraded.", ""}},
    {"sleep above 10000 refuses",
     "5",
     "10001",
     "srv",
     "80",
     "30",
     false,
     true,
     false,
     {">The sleep time is above 10000 ms:", "the server would not answer.", ""}},
    {"sleep of nine nines refuses in French",
     "5",
     "999999999",
     "srv",
     "80",
     "30",
     true,
     true,
     false,
     {">Le temps de sommeil dépasse 10000 ms:", "le serveur ne répondrait plus.", ""}},
    {"negative sleep refuses naming it", "5", "-1", "srv", "80", "30", false, true, false,
     notDigits("Sleep (ms)")},
    {"sleep in letters warns as 0 then refuses naming it", "5", "abc", "srv", "80", "30", false,
     true, false,
     join({{">The sleep time is very short that allow", "a better reactivity, use a larger time",
            "to save the CPU.", ""},
           notDigits("Sleep (ms)")})},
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
    {"a folder that does not exist refuses", "5", "5", "missing", "80", "30", false, true, false,
     kFolderInvalid, std::nullopt, 0, std::nullopt, "missing", false},
    {"a file as the folder refuses", "5", "5", "config.ini", "80", "30", false, true, false,
     kFolderInvalid, std::nullopt, 0, std::nullopt, std::nullopt, false},
    {"a folder longer than the capacity refuses, whole", "5", "5", kOverlongRoot.c_str(), "80",
     "30", false, true, false, kFolderNotStorable, std::nullopt, 0, std::nullopt, kOverlongRoot,
     false},
    {"a folder holding a line end refuses", "5", "5", "www\rold", "80", "30", false, true, false,
     kFolderNotStorable},
    {"a lone slash stays",
     "5",
     "5",
     "/",
     "80",
     "30",
     false,
     true,
     true,
     {},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     "/"},
    {"one trailing slash is removed",
     "5",
     "5",
     "www/",
     "80",
     "30",
     false,
     true,
     true,
     {},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     "www"},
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
     "srv",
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
     "srv",
     "65536",
     "30",
     true,
     true,
     false,
     {">Le port n'est pas valide.", ""}},
    {"port 1 is accepted", "5", "5", "srv", "1", "30", false, true, true, {}, std::nullopt, 1},
    {"port 65535 is accepted",
     "5",
     "5",
     "srv",
     "65535",
     "30",
     false,
     true,
     true,
     {},
     std::nullopt,
     65535},
    {"ten characters refuse even when nine make a port", "5", "5", "srv", "0000080801", "30", false,
     true, false, notDigits("Port"), std::nullopt, 8080},
    {"letters after the port refuse naming it in French",
     "5",
     "5",
     "srv",
     "80a",
     "30",
     true,
     true,
     false,
     {">Le champ Port doit contenir de 1 à 9", "chiffres.", ""},
     std::nullopt,
     80},
    {"ten digits read as nine make a bad port",
     "5",
     "5",
     "srv",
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
     "srv",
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
     "srv",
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
     "srv",
     "80",
     "0",
     true,
     true,
     false,
     {">Il faut au minimum un client", ""}},
    {"negative max clients refuses", "5", "5", "srv", "80", "-1", false, true, false,
     kMaxClientsRefused, std::nullopt, 80, -1},
    {"empty max clients refuses", "5", "5", "srv", "80", "", false, true, false,
     kMaxClientsRefused},
    {"signed max clients refuses naming it", "5", "5", "srv", "80", "+5", false, true, false,
     notDigits("Max.Client"), std::nullopt, 80, 5},
    {"missing PHP logs three lines without an empty line", "5", "5", "srv", "80", "30", false,
     false, true, kPhpMissing},
    {"missing PHP in French",
     "5",
     "5",
     "srv",
     "80",
     "30",
     true,
     false,
     true,
     {">Module PHP non présent: ", kPhpPathLine, " Les fonctions PHP serons désactivés."}},
    {"warning then refusal each with its empty line", "1", "5", "srv", "0", "30", false, true,
     false, join({kTimeoutWarning, {">Invalid port.", ""}}), 1, 0, 1},
    {"every warning before the PHP lines", "1", "0", "srv", "80", "30", false, false, true,
     join({kTimeoutWarning,
           {">The sleep time is very short that allow", "a better reactivity, use a larger time",
            "to save the CPU.", ""},
           kPhpMissing}),
     1},
};

void PrintTo(const ValidationCase& c, std::ostream* out) {
    *out << c.name;
}

class Validation : public ::testing::TestWithParam<ValidationCase> {
protected:
    void SetUp() override { testing::resetSharedState(); }
    void TearDown() override { testing::resetSharedState(); }
};

control::StartFields startFields(const ValidationCase& c) {
    control::StartFields fields;
    fields.timeout = c.timeout;
    fields.sleep = c.sleep;
    fields.port = c.port;
    fields.maxClients = c.maxClients;
    fields.rootFolder = c.root;
    fields.rootIsFolder = c.rootExists;
    fields.phpInterpreterFound = c.phpPresent;
    return fields;
}

TEST_P(Validation, LogsExactLinesAndStoresValuesUpToTheRefusal) {
    const ValidationCase& c = GetParam();
    control::ValidationResult result = control::validateSettings(startFields(c));
    EXPECT_EQ(result.settings.has_value(), c.accepted);

    std::vector<std::string> expected;
    for (const std::string& line : c.lines) {
        expected.push_back(platform::utf8ToCp1252(line));
    }
    EXPECT_EQ(control::settingsMessageLines(result.messages, c.french), expected);
    core::setRootFolder(c.root);  // the root folder in force when Start stores what it read
    control::storeSettings(result);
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

TEST(Validation, TakesTheBoxesIntoTheSettings) {
    testing::resetSharedState();
    control::StartFields fields;
    fields.timeout = "5";
    fields.sleep = "5";
    fields.port = "80";
    fields.maxClients = "30";
    fields.rootFolder = "/srv";
    fields.rootIsFolder = true;
    fields.listingForbidden = true;
    fields.scriptsEnabled = true;
    control::ValidationResult result = control::validateSettings(fields);
    ASSERT_TRUE(result.settings);
    control::storeSettings(result);
    EXPECT_EQ(core::serverSettings().listingForbidden, 1);
    EXPECT_EQ(core::serverSettings().scriptsEnabled, 1);

    fields.listingForbidden = false;
    fields.scriptsEnabled = false;
    result = control::validateSettings(fields);
    ASSERT_TRUE(result.settings);
    control::storeSettings(result);
    EXPECT_EQ(core::serverSettings().listingForbidden, 0);
    EXPECT_EQ(core::serverSettings().scriptsEnabled, 0);
    testing::resetSharedState();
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
