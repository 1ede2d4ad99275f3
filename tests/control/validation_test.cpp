// Start's validation of the fields, without a window: the exact lines logged for each input,
// and what stands in the settings once Start has stored what it read (the values read up to a
// refusal included).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control/server_control.h"
#include "control/settings_table.h"
#include "core/server_settings.h"
#include "platform/process.h"
#include "platform/text_encoding.h"
#include "support/shared_state.h"

namespace tolvex {
namespace {

using control::SettingId;
using enum control::SettingId;

// A setting's text in a field.
struct FieldText {
    SettingId setting;
    std::string text;
};

// A group of lines Start logs (UTF-8 here, logged as Windows-1252) in one language: a warning,
// or a refusal, which ends the validation.
struct Group {
    std::vector<std::string> lines;
    bool refusal;
    bool french = false;
};

Group warning(std::vector<std::string> lines, bool french = false) {
    return {std::move(lines), false, french};
}
Group refusal(std::vector<std::string> lines, bool french = false) {
    return {std::move(lines), true, french};
}
constexpr bool kFr = true;

// What a case runs under, besides its fields.
enum Condition : unsigned { kAsPlain = 0, kNoPhp = 1, kNoFolder = 2 };

// Start refuses when the last group is a refusal, and the lines are in the groups' language.
struct ValidationCase {
    const char* name;
    std::vector<FieldText> fields;  // over the plain fields (below)
    std::vector<Group> groups;
    // What the first field's setting holds once Start stored what it read, as a field shows
    // it; nullopt: not checked.
    std::optional<std::string> stored = std::nullopt;
    unsigned conditions = kAsPlain;
};

const Group kTimeoutLow = warning({">Time Out is too low. Clients can", "be disconnected.", ""});
const Group kTimeoutRefused = refusal({">Time Out must be 1 second at least.", ""});
const Group kTimeoutRefusedFr =
    refusal({">Le time out doit être d'au moins", "1 seconde.", ""}, kFr);
const Group kSleepShort =
    warning({">The sleep time is very short that allow", "a better reactivity, use a larger time",
             "to save the CPU.", ""});
const Group kSleepShortFr =
    warning({">Le temps de sommeil est très court cela", "permet une meilleure réactivité utilisez",
             "un chiffre plus grand pour économiser le", "processeur.", ""},
            kFr);
const Group kSleepLong =
    warning({">The sleep time is too larger performance", "can be degraded.", ""});
const Group kSleepRefused =
    refusal({">The sleep time is above 10000 ms:", "the server would not answer.", ""});
const Group kSleepRefusedFr =
    refusal({">Le temps de sommeil dépasse 10000 ms:", "le serveur ne répondrait plus.", ""}, kFr);
const Group kFolderInvalid = refusal({">Folder invalid or not accessible", ""});
const Group kFolderInvalidFr = refusal({">Dossier non valide ou non accessible.", ""}, kFr);
// A folder that is not one is named on a line of its own, in either language.
Group folderNamed(const std::string& shown, bool french = false) {
    return refusal(
        {french ? ">Dossier non valide ou non accessible." : ">Folder invalid or not accessible",
         shown, ""},
        french);
}
const Group kNotStorable =
    refusal({">The folder path is too long or holds", "a line end: it cannot be stored.", ""});
const Group kPortInvalid = refusal({">Invalid port.", ""});
const Group kPortInvalidFr = refusal({">Le port n'est pas valide.", ""}, kFr);
const Group kOneClient = refusal({">One client is needed at least", ""});
const Group kOneClientFr = refusal({">Il faut au minimum un client", ""}, kFr);

Group notDigits(const std::string& setting) {
    return refusal({">The " + setting + " field must hold 1 to 9", "digits.", ""});
}
const Group kTimeoutDigits = notDigits("TimeOut (s)");
const Group kSleepDigits = notDigits("Sleep (ms)");
const Group kPortDigits = notDigits("Port");
const Group kPortDigitsFr =
    refusal({">Le champ Port doit contenir de 1 à 9", "chiffres.", ""}, kFr);
const Group kClientsDigits = notDigits("Max.Client");

// Longer than the root folder capacity, so never made as a folder.
const std::string kLongRoot = "srv/" + std::string(1100, 'p');

// The interpreter's path as this system names it ("php\\php-cgi.exe" on Windows).
const std::string kPhpPathLine = " " + std::string(platform::kPhpInterpreterPath) + " ";
const Group kNoPhpLines =
    warning({">PHP was not found: ", kPhpPathLine, " PHP won't be supported."});
const Group kNoPhpLinesFr = warning(
    {">Module PHP non présent: ", kPhpPathLine, " Les fonctions PHP serons désactivés."}, kFr);

// A stored form as the password hash makes it (its salt and hash all zero bytes).
const std::string kStoredPassword =
    "pbkdf2-sha256$600000$AAAAAAAAAAAAAAAAAAAAAA==$" + std::string(43, 'A') + "=";
const Group kPasswordNotSet = refusal(
    {">The password is asked, but the user", "name or the password is missing", "(Options).", ""});
const Group kUserNameInvalid =
    refusal({">The user name: at most 256", "characters, no \":\" and no control.", ""});
const Group kStoredPasswordInvalid =
    refusal({">The stored password cannot be", "read: set it again (Options).", ""});

const Group kHttpsPortInvalid =
    refusal({">The HTTPS port must be 1 to 65535", "and differ from the port.", ""});
const Group kCertificatePaths =
    refusal({">Give the certificate and its key, or", "neither (a certificate made here).", ""});

// Where the build has no TLS (Windows), HTTPS asked for is refused before anything else of it.
const Group kHttpsUnavailable =
    refusal({">This build serves no HTTPS", "(Windows: no server-side TLS).", ""});
std::vector<Group> withHttps(std::vector<Group> groups) {
    return TOLVEX_HAVE_TLS ? groups : std::vector<Group>{kHttpsUnavailable};
}

const ValidationCase kCases[] = {
    {"plain values start quietly", {{Folder, "www"}}, {}, "www"},
    {"time-out of 1 warns and starts", {{Timeout, "1"}}, {kTimeoutLow}, "1"},
    {"time-out of 2 is quiet", {{Timeout, "2"}}, {}, "2"},
    {"empty time-out refuses", {{Timeout, ""}}, {kTimeoutRefused}, "0"},
    {"time-out of 0 refuses", {{Timeout, "0"}}, {kTimeoutRefused}, "0"},
    {"negative time-out refuses", {{Timeout, "-5"}}, {kTimeoutRefused}, "-5"},
    {"time-out of 0 refuses in French", {{Timeout, "0"}}, {kTimeoutRefusedFr}},
    {"a blank before the time-out refuses naming it", {{Timeout, " 5"}}, {kTimeoutDigits}, "5"},
    {"sleep of 0 warns in three English lines", {{Sleep, "0"}}, {kSleepShort}},
    {"sleep of 0 warns in four French lines", {{Sleep, "0"}}, {kSleepShortFr}},
    {"sleep of 500 is quiet", {{Sleep, "500"}}, {}},
    {"sleep of 501 warns", {{Sleep, "501"}}, {kSleepLong}},
    {"sleep of 10000 warns and starts", {{Sleep, "10000"}}, {kSleepLong}},
    {"sleep above 10000 refuses", {{Sleep, "10001"}}, {kSleepRefused}},
    {"sleep of nine nines refuses in French", {{Sleep, "999999999"}}, {kSleepRefusedFr}},
    {"negative sleep refuses naming it", {{Sleep, "-1"}}, {kSleepDigits}},
    {"sleep in letters warns as 0 and refuses", {{Sleep, "abc"}}, {kSleepShort, kSleepDigits}},
    {"empty root folder refuses", {{Folder, ""}}, {kFolderInvalid}, ""},
    {"empty root folder refuses in French", {{Folder, ""}}, {kFolderInvalidFr}},
    {"a missing folder refuses naming it",
     {{Folder, "missing"}},
     {folderNamed("missing")},
     "missing",
     kNoFolder},
    {"a missing folder refuses naming it in French",
     {{Folder, platform::utf8ToCp1252("/srv/données")}},
     {folderNamed("/srv/données", kFr)},
     {},
     kNoFolder},
    {"a file as the folder refuses naming it",
     {{Folder, "config.ini"}},
     {folderNamed("config.ini")},
     {},
     kNoFolder},
    {"a refused folder's controls are escaped as in every log line",
     {{Folder, "gone\x1b[2J\x85"}},
     {folderNamed("gone%1B[2J%85")},
     {},
     kNoFolder},
    {"a folder over the capacity refuses, whole", {{Folder, kLongRoot}}, {kNotStorable}, kLongRoot},
    {"a folder holding a line end refuses", {{Folder, "www\rold"}}, {kNotStorable}},
    {"a lone slash stays", {{Folder, "/"}}, {}, "/"},
    {"one trailing slash is removed", {{Folder, "www/"}}, {}, "www"},
    {"of two trailing separators one stays", {{Folder, "c:\\www\\\\"}}, {}, "c:\\www\\"},
    {"port 0 refuses", {{Port, "0"}}, {kPortInvalid}, "0"},
    {"port 65536 refuses in French", {{Port, "65536"}}, {kPortInvalidFr}},
    {"port 1 is accepted", {{Port, "1"}}, {}, "1"},
    {"port 65535 is accepted", {{Port, "65535"}}, {}, "65535"},
    {"ten characters refuse though nine are a port", {{Port, "0000080801"}}, {kPortDigits}, "8080"},
    {"letters after the port refuse naming it in French", {{Port, "80a"}}, {kPortDigitsFr}, "80"},
    {"ten digits read as nine: a bad port", {{Port, "1234567890"}}, {kPortInvalid}, "123456789"},
    {"max clients 1 is stored as 2", {{MaxClients, "1"}}, {}, "2"},
    {"max clients 0 refuses", {{MaxClients, "0"}}, {kOneClient}, "0"},
    {"max clients 0 refuses in French", {{MaxClients, "0"}}, {kOneClientFr}},
    {"negative max clients refuses", {{MaxClients, "-1"}}, {kOneClient}, "-1"},
    {"empty max clients refuses", {{MaxClients, ""}}, {kOneClient}},
    {"signed max clients refuses naming it", {{MaxClients, "+5"}}, {kClientsDigits}, "5"},
    {"65 workers refuse", {{PhpWorkers, "65"}}, {refusal({">PHP workers: 1 to 64.", ""})}, "65"},
    {"the password asked with a user and a stored password starts",
     {{PasswordRequired, "true"}, {UserName, "anne"}, {PasswordHash, kStoredPassword}},
     {},
     "true"},
    {"the password asked without a stored password refuses",
     {{PasswordRequired, "true"}, {UserName, "anne"}},
     {kPasswordNotSet}},
    {"the password asked without a user refuses",
     {{PasswordRequired, "true"}, {PasswordHash, kStoredPassword}},
     {kPasswordNotSet}},
    {"a user name holding a colon refuses", {{UserName, "an:ne"}}, {kUserNameInvalid}},
    {"a user name holding a tab refuses", {{UserName, "an\tne"}}, {kUserNameInvalid}},
    {"a user name past 256 bytes refuses", {{UserName, std::string(257, 'u')}}, {kUserNameInvalid}},
    {"a stored password of another form refuses",
     {{PasswordHash, "md5$" + std::string(32, '0')}},
     {kStoredPasswordInvalid}},
    {"a stored password cut short refuses",
     {{PasswordHash, kStoredPassword.substr(0, 40)}},
     {kStoredPasswordInvalid}},
    {"HTTPS on its own port starts",
     {{HttpsEnabled, "true"}, {HttpsPort, "8443"}},
     withHttps({}),
     "true"},
    {"HTTPS on the plain port refuses",
     {{HttpsEnabled, "true"}, {Port, "8443"}, {HttpsPort, "8443"}},
     withHttps({kHttpsPortInvalid})},
    {"HTTPS instead of plain HTTP may take its port",
     {{HttpsEnabled, "true"}, {Port, "8443"}, {HttpsPort, "8443"}, {PlainHttpKept, "false"}},
     withHttps({})},
    {"an HTTPS port of 0 refuses", {{HttpsPort, "0"}}, {kHttpsPortInvalid}},
    {"a certificate without its key refuses",
     {{HttpsEnabled, "true"}, {CertificatePath, "/etc/own.pem"}},
     withHttps({kCertificatePaths})},
    {"a certificate path holding a line end refuses",
     {{CertificatePath, "own\n.pem"}},
     {kCertificatePaths}},
    {"a fallback page is stored", {{FallbackPage, "/index.php"}}, {}, "/index.php"},
    {"a fallback page without its slash refuses naming it",
     {{FallbackPage, "index.php"}},
     {refusal({">Fallback page: a path beginning with /, or nothing.", "index.php", ""})}},
    {"a fallback page with a line end refuses",
     {{FallbackPage, "/a\nb.php"}},
     {refusal({">Fallback page: a path beginning with /, or nothing.", "/a%0Ab.php", ""})}},
    {"missing PHP logs three lines without an empty line", {}, {kNoPhpLines}, {}, kNoPhp},
    {"missing PHP in French", {}, {kNoPhpLinesFr}, {}, kNoPhp},
    {"a warning, then a refusal", {{Timeout, "1"}, {Port, "0"}}, {kTimeoutLow, kPortInvalid}, "1"},
    {"every warning before the PHP lines", {{Sleep, "0"}}, {kSleepShort, kNoPhpLines}, {}, kNoPhp},
    {"warnings in the fields' order", {{Timeout, "1"}, {Sleep, "0"}}, {kTimeoutLow, kSleepShort}},
};

void PrintTo(const ValidationCase& c, std::ostream* out) {
    *out << c.name;
}

// The plain fields: every setting's default, and a folder that exists.
control::SettingTexts plainFields() {
    control::SettingTexts texts;
    texts[Folder] = "srv";
    return texts;
}

control::SettingFacts plainFacts() {
    control::SettingFacts facts;
    facts[Folder] = true;
    facts[PhpAvailable] = true;
    return facts;
}

class Validation : public ::testing::TestWithParam<ValidationCase> {
protected:
    void SetUp() override { testing::resetSharedState(); }
    void TearDown() override { testing::resetSharedState(); }
};

TEST_P(Validation, LogsExactLinesAndStoresValuesUpToTheRefusal) {
    const ValidationCase& c = GetParam();
    control::SettingTexts texts = plainFields();
    for (const FieldText& field : c.fields) {
        texts[field.setting] = field.text;
    }
    control::SettingFacts facts = plainFacts();
    facts[Folder] = (c.conditions & kNoFolder) == 0;
    facts[PhpAvailable] = (c.conditions & kNoPhp) == 0;
    const bool refuses = !c.groups.empty() && c.groups.back().refusal;
    bool french = false;
    std::vector<std::string> expected;
    for (const Group& group : c.groups) {
        french = french || group.french;
        for (const std::string& line : group.lines) {
            expected.push_back(platform::utf8ToCp1252(line));
        }
    }

    control::ValidationResult result = control::validateSettings(texts, facts);
    EXPECT_EQ(result.accepted, !refuses);
    EXPECT_EQ(control::settingsMessageLines(result.messages, french), expected);
    core::setRootFolder(*texts[Folder]);  // the root folder in force when Start stores
    control::storeSettings(result);
    const core::ServerSettings& settings = core::serverSettings();
    if (c.stored) {
        EXPECT_EQ(control::settingValueText(settings, c.fields.front().setting), *c.stored);
    }
    EXPECT_EQ(settings.phpAvailable, result.accepted && facts[PhpAvailable] ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Validation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ValidationCase>& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// Each setting Start reads is refused in turn by an empty field: what was read before it is
// stored, the refused number too, and nothing after it changes.
TEST(Validation, ARefusalStoresWhatWasReadBeforeItAndNothingAfter) {
    const core::ServerSettings untouched = [] {
        core::ServerSettings seed;
        seed.rootFolder = "/before";
        seed.port = seed.sleepMilliseconds = seed.maximumClients = 4242;
        seed.timeoutSeconds = 4242;
        return seed;
    }();
    for (const control::SettingRow& refused : control::kSettingRows) {
        const bool numberOrFolder = std::holds_alternative<control::NumberSetting>(refused.kind) ||
                                    std::holds_alternative<control::FolderSetting>(refused.kind);
        if (!numberOrFolder) {
            continue;
        }
        SCOPED_TRACE(refused.key);
        core::serverSettings() = untouched;
        control::SettingTexts texts = plainFields();
        texts[refused.id] = "";
        control::ValidationResult result = control::validateSettings(texts, plainFacts());
        ASSERT_FALSE(result.accepted);
        control::storeSettings(result);
        for (const control::SettingRow& row : control::kSettingRows) {
            const std::string held = control::settingValueText(core::serverSettings(), row.id);
            if (row.id < refused.id) {
                EXPECT_EQ(held, control::textOrDefault(texts, row.id)) << row.key;
            } else if (row.id == refused.id) {
                const bool number = std::holds_alternative<control::NumberSetting>(row.kind);
                EXPECT_EQ(held, number ? "0" : "/before") << row.key;
            } else {
                EXPECT_EQ(held, control::settingValueText(untouched, row.id)) << row.key;
            }
        }
    }
    testing::resetSharedState();
}

// An accepted Start stores every setting it reads as its field holds it (the folder in force
// without a trailing separator), the boxes and the language either way.
TEST(Validation, AnAcceptedStartStoresEverySetting) {
    for (const char* box : {"true", "false"}) {
        SCOPED_TRACE(box);
        testing::resetSharedState();
        control::SettingTexts texts = plainFields();
        texts[Folder] = "/srv/";
        texts[ListingForbidden] = box;
        texts[ScriptsEnabled] = box;
        texts[Language] = std::string_view(box) == "true" ? "FR" : "EN";
        control::ValidationResult result = control::validateSettings(texts, plainFacts());
        ASSERT_TRUE(result.accepted);
        control::storeSettings(result);
        for (const control::SettingRow& row : control::kSettingRows) {
            std::string expected = row.id == Folder ? "/srv"
                                   : row.id == PhpAvailable
                                       ? "1"
                                       : std::string(control::textOrDefault(texts, row.id));
            EXPECT_EQ(control::settingValueText(core::serverSettings(), row.id), expected)
                << row.key;
        }
    }
    EXPECT_EQ(core::serverSettings().listingForbidden, 0);
    EXPECT_EQ(core::serverSettings().scriptsEnabled, 0);
    EXPECT_EQ(core::serverSettings().french, 0);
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
