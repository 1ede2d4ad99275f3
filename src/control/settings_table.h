// The settings table: one row per setting, in the order config.ini lists them and Start reads
// them. A row holds everything the program does with its setting: its config.ini key, where
// its control is, the label that names it and the warnings and refusals Start may give, its
// limits, its default text and the member of core::ServerSettings it lives in. The settings
// file, Start's validation and storing, the crash save, the -restore start-up and the window
// all go through it, so a setting added here reaches every one of them.
//
// Everything here is constant data and pure functions, any thread, but for the defaults the
// user's system decides (settingDefault, and textOrDefault for a missing text).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/server_settings.h"
#include "core/texts.h"
#include "platform/process.h"
#include "platform/user_defaults.h"

namespace tolvex::control {

// The most characters a number field holds (what Start accepts: 1 to 9 digits).
inline constexpr std::size_t kNumberFieldCapacity = 9;

// Above this sleep period the accept loop would answer too seldom to serve in practice.
inline constexpr std::int32_t kSleepLimitMilliseconds = 10000;

// The settings in table order: a setting's row is kSettingRows[its value].
enum class SettingId {
    Timeout,
    Sleep,
    Folder,
    Port,
    MaxClients,
    ListingForbidden,
    ScriptsEnabled,
    Language,
    // A later setting goes here: its line comes after the eight of today's config.ini, which
    // older copies of the program read as they always did, and Start checks it before it looks
    // for PHP, whose lines are the last it logs.
    PhpWorkers,
    ListingStyle,
    Uploads,
    UploadLimit,
    PasswordRequired,
    UserName,
    PasswordHash,
    HttpsEnabled,
    HttpsPort,
    PlainHttpKept,
    RedirectToHttps,
    CertificatePath,
    KeyPath,
    FallbackPage,
    PhpAvailable,
    Count
};

inline constexpr std::size_t kSettingCount = static_cast<std::size_t>(SettingId::Count);

// Where the control that edits a setting is.
enum class SettingHome {
    MainWindow,  // a control of the main window's layout (ui/window_layout.cpp) holds it
    // A field of the options dialog (ui/options_dialog.cpp), made from the row: a number field,
    // a check box, or a choice between the two captions of a flag that has them. The settings
    // past the main window's controls live there.
    OptionsDialog,
    None,  // no control and no config.ini line: Start finds it
};

using NumberMember = std::variant<std::int32_t core::ServerSettings::*,
                                  core::CopyableAtomic<std::int32_t> core::ServerSettings::*>;

struct NumberLimit {
    std::int32_t bound;
    core::TextId refusal;
};

// A warning for the values from..to, both included.
struct NumberWarning {
    std::int32_t from;
    std::int32_t to;
    core::TextId warning;
};

// A value Start reads as another one (a single client would leave no room for a second).
struct NumberReading {
    std::int32_t read;
    std::int32_t storedAs;
};

// A number field. Start reads it as fieldNumber does, turns readAs's value into its other one
// and stores it whatever follows; then it refuses a value below atLeast or above atMost, gives
// each warning whose range holds the value, and last refuses a field that is not 1 to 9 digits,
// naming the row's label.
struct NumberSetting {
    NumberMember member;
    std::optional<NumberLimit> atLeast = std::nullopt;
    std::optional<NumberLimit> atMost = std::nullopt;
    std::array<std::optional<NumberWarning>, 2> warnings = {};
    std::optional<NumberReading> readAs = std::nullopt;
};

// A folder. Start refuses it empty (invalid), longer than capacity or holding a line end, which
// config.ini and the crash save could not hold whole (notStorable), then when it names no
// existing folder (invalid, naming the folder on a line of its own); it stores it without one
// trailing separator, only once accepted.
struct FolderSetting {
    std::string core::ServerSettings::*member;
    core::TextId invalid;
    core::TextId notStorable;
    std::size_t capacity;
    // Where the system has no folder to name before one is set (platform/user_defaults.h), the
    // caption that asks for one: the control shows it, in the language of the moment, while no
    // folder is set, and config.ini then keeps no folder. Without it the control's creation
    // caption stands for the folder and config.ini keeps that caption as its text.
    std::optional<core::TextId> requestWhileUnset = std::nullopt;
};

// The captions of a flag shown as a choice between two entries rather than as a check box.
struct FlagChoice {
    core::TextId on;
    core::TextId off;
};

// A check box (or the language): its text is one of two forms, the one for 1 first. A loaded
// line counts when its value begins with a form, the 1 form tested first. In the options dialog
// it is a check box captioned with the row's label, or with choice a choice of two captions
// after the label.
struct FlagSetting {
    std::int32_t core::ServerSettings::*member;
    std::string_view on;
    std::string_view off;
    std::optional<FlagChoice> choice = std::nullopt;
};

// A file Start looks for and stores as 1 or 0. Its absence is a warning naming the path, with
// no empty line after it; it never refuses.
struct FoundSetting {
    std::int32_t core::ServerSettings::*member;
    std::string_view path;
    core::TextId missing;
};

// A line of text: the user name, the password's stored form, a file's path, a URL path. Start
// refuses one longer than capacity or holding a control byte (a line end would split its
// config.ini line, a request could not name it), or one its rule refuses, with refusal. In the
// options dialog it is a text field; a secret one is a password field that shows nothing of what is
// stored and hands back what the user typed, in clear, once: the dialog makes it the stored form at
// once (core::hashPassword), and a field left empty keeps the stored form as it was.
enum class TextRule {
    UserName,        // no ":", which would end it in the Basic credentials
    StoredPassword,  // empty, or a stored form core::isStoredPasswordForm reads; secret
    Path,            // a file's path, or empty
    UrlPath,         // a URL path on the served site ("/" first), or empty
};
struct TextSetting {
    std::string core::ServerSettings::*member;
    std::size_t capacity;
    core::TextId refusal;
    TextRule rule;
    bool secret() const { return rule == TextRule::StoredPassword; }
};

using SettingKind =
    std::variant<NumberSetting, FolderSetting, FlagSetting, FoundSetting, TextSetting>;

struct SettingRow {
    SettingId id;
    // config.ini's key, its trailing blank included, which the value follows; empty: no line.
    // No key may begin with another one, or a copy that knows only the shorter key would read
    // the longer one's line as its own.
    std::string_view key = {};
    SettingHome home;
    SettingKind kind;
    // The label of the setting's control, which names it in a refusal.
    std::optional<core::TextId> label = std::nullopt;
    // The text the setting's control starts with, and what config.ini gets when given none.
    std::string_view defaultText = {};
    // Where the user's system decides that text (platform/user_defaults.h), what gives it, in
    // place of defaultText, which stays empty; asked afresh each time the default is wanted.
    std::string (*systemDefault)() = nullptr;
    // The -restore start-up refuses to serve when config.ini lacks the setting's line, rather
    // than serve the default in its place.
    bool neededToRestore = false;
};

namespace settings_table_rows {

using core::ServerSettings;
using T = core::TextId;
constexpr std::int32_t kNoLimit = std::numeric_limits<std::int32_t>::max();

// In SettingId's order.
inline constexpr std::array<SettingRow, kSettingCount> kRows = {{
    // Below 1 s every request would time out at once.
    {.id = SettingId::Timeout,
     .key = "timeout ",
     .home = SettingHome::MainWindow,
     .kind = NumberSetting{.member = &ServerSettings::timeoutSeconds,
                           .atLeast = NumberLimit{1, T::TimeoutBelowOne},
                           .warnings = {NumberWarning{1, 1, T::TimeoutTooLow}}},
     .label = T::CaptionTimeoutLabel,
     .defaultText = "5",
     .neededToRestore = true},
    {.id = SettingId::Sleep,
     .key = "sommeil ",
     .home = SettingHome::MainWindow,
     .kind = NumberSetting{.member = &ServerSettings::sleepMilliseconds,
                           .atMost = NumberLimit{kSleepLimitMilliseconds, T::SleepRefused},
                           .warnings = {NumberWarning{0, 0, T::SleepTooShort},
                                        NumberWarning{501, kNoLimit, T::SleepTooLong}}},
     .label = T::CaptionSleepLabel,
     .defaultText = "5",
     .neededToRestore = true},
    // The user's public folder where the system has one; otherwise the root folder starts
    // empty, which Start refuses, and the folder button's caption stands for the folder (or asks
    // for one) until one is loaded or chosen.
    {.id = SettingId::Folder,
     .key = "defaud path ",
     .home = SettingHome::MainWindow,
     .kind = FolderSetting{.member = &ServerSettings::rootFolder,
                           .invalid = T::FolderInvalid,
                           .notStorable = T::FolderNotStorable,
                           .capacity = core::kRootFolderCapacity,
                           .requestWhileUnset = platform::kNamesAFolderWhileNoneIsSet
                                                    ? std::nullopt
                                                    : std::optional(T::CaptionChooseFolder)},
     .label = T::CaptionPathLabel,
     .systemDefault = &platform::defaultServedFolder,
     .neededToRestore = true},
    {.id = SettingId::Port,
     .key = "port ",
     .home = SettingHome::MainWindow,
     .kind = NumberSetting{.member = &ServerSettings::port,
                           .atLeast = NumberLimit{1, T::PortInvalid},
                           .atMost = NumberLimit{65535, T::PortInvalid}},
     .label = T::CaptionPortLabel,
     // 80, or 8080 for a user who may not open it.
     .systemDefault = [] { return std::to_string(platform::defaultListeningPort()); },
     .neededToRestore = true},
    {.id = SettingId::MaxClients,
     .key = "max clients ",
     .home = SettingHome::MainWindow,
     .kind = NumberSetting{.member = &ServerSettings::maximumClients,
                           .atLeast = NumberLimit{1, T::MaxClientsZero},
                           .readAs = NumberReading{1, 2}},
     .label = T::CaptionMaxClientsLabel,
     .defaultText = "30",
     .neededToRestore = true},
    {.id = SettingId::ListingForbidden,
     .key = "list forbidden ",
     .home = SettingHome::MainWindow,
     .kind = FlagSetting{&ServerSettings::listingForbidden, "true", "false"},
     .label = T::CaptionListingBox,
     .defaultText = "false"},
    {.id = SettingId::ScriptsEnabled,
     .key = "scripts ",
     .home = SettingHome::MainWindow,
     .kind = FlagSetting{&ServerSettings::scriptsEnabled, "true", "false"},
     .label = T::CaptionScriptsBox,
     .defaultText = "false"},
    // Asked at the first start too, before there is a window to hold the dialog.
    {.id = SettingId::Language,
     .key = "language ",
     .home = SettingHome::OptionsDialog,
     .kind = FlagSetting{&ServerSettings::french, "FR", "EN",
                         FlagChoice{T::LanguageFrench, T::LanguageEnglish}},
     .label = T::CaptionLanguageLabel,
     .defaultText = "EN"},
    {.id = SettingId::PhpWorkers,
     .key = "php workers ",
     .home = SettingHome::OptionsDialog,
     .kind = NumberSetting{.member = &ServerSettings::phpWorkers,
                           .atLeast = NumberLimit{1, T::PhpWorkersInvalid},
                           .atMost = NumberLimit{64, T::PhpWorkersInvalid}},
     .label = T::CaptionPhpWorkersLabel,
     .defaultText = "4"},  // core::kDefaultPhpWorkers
    // The classic listing is the one every earlier copy served; the modern page is chosen.
    {.id = SettingId::ListingStyle,
     .key = "listing style ",
     .home = SettingHome::OptionsDialog,
     .kind = FlagSetting{&ServerSettings::listingModern, "modern", "classic",
                         FlagChoice{T::ListingStyleModern, T::ListingStyleClassic}},
     .label = T::CaptionListingStyleLabel,
     .defaultText = "classic"},
    // Off unless chosen: an upload writes into the served folder.
    {.id = SettingId::Uploads,
     .key = "uploads ",
     .home = SettingHome::OptionsDialog,
     .kind = FlagSetting{&ServerSettings::uploadsEnabled, "true", "false"},
     .label = T::CaptionUploadsBox,
     .defaultText = "false"},
    {.id = SettingId::UploadLimit,
     .key = "upload size limit ",
     .home = SettingHome::OptionsDialog,
     .kind = NumberSetting{.member = &ServerSettings::uploadLimitMebibytes,
                           .atLeast = NumberLimit{1, T::UploadLimitInvalid},
                           .atMost =
                               NumberLimit{core::kUploadLimitMostMebibytes, T::UploadLimitInvalid}},
     .label = T::CaptionUploadLimitLabel,
     .defaultText = "1024"},  // core::kDefaultUploadLimitMebibytes
    // Every request asks for the user name and password (HTTP Basic); Start refuses it on
    // without a user name and a stored password.
    {.id = SettingId::PasswordRequired,
     .key = "password asked ",
     .home = SettingHome::OptionsDialog,
     .kind = FlagSetting{&ServerSettings::passwordRequired, "true", "false"},
     .label = T::CaptionPasswordBox,
     .defaultText = "false"},
    // A user name cannot hold ":", which ends it in the Basic credentials.
    {.id = SettingId::UserName,
     .key = "user name ",
     .home = SettingHome::OptionsDialog,
     .kind = TextSetting{&ServerSettings::userName, core::kUserNameCapacity, T::UserNameInvalid,
                         TextRule::UserName},
     .label = T::CaptionUserNameLabel},
    // Only the stored form (core/password_hash.h): the clear password is never kept.
    {.id = SettingId::PasswordHash,
     .key = "password hash ",
     .home = SettingHome::OptionsDialog,
     .kind = TextSetting{&ServerSettings::passwordHash, core::kPasswordHashCapacity,
                         T::PasswordHashInvalid, TextRule::StoredPassword},
     .label = T::CaptionPasswordLabel},
    // HTTPS on a port of its own, with a certificate made for this machine (kept in the working
    // folder) or the user's own; Start refuses it where the build has no TLS.
    {.id = SettingId::HttpsEnabled,
     .key = "https on ",
     .home = SettingHome::OptionsDialog,
     .kind = FlagSetting{&ServerSettings::httpsEnabled, "true", "false"},
     .label = T::CaptionHttpsBox,
     .defaultText = "false"},
    {.id = SettingId::HttpsPort,
     .key = "https port ",
     .home = SettingHome::OptionsDialog,
     .kind = NumberSetting{.member = &ServerSettings::httpsPort,
                           .atLeast = NumberLimit{1, T::HttpsPortInvalid},
                           .atMost = NumberLimit{65535, T::HttpsPortInvalid}},
     .label = T::CaptionHttpsPortLabel,
     .defaultText = "8443"},
    // Off, HTTPS is served instead of plain HTTP, not beside it.
    {.id = SettingId::PlainHttpKept,
     .key = "plain http ",
     .home = SettingHome::OptionsDialog,
     .kind = FlagSetting{&ServerSettings::plainHttpKept, "true", "false"},
     .label = T::CaptionPlainHttpBox,
     .defaultText = "true"},
    {.id = SettingId::RedirectToHttps,
     .key = "redirect to https ",
     .home = SettingHome::OptionsDialog,
     .kind = FlagSetting{&ServerSettings::redirectToHttps, "true", "false"},
     .label = T::CaptionRedirectBox,
     .defaultText = "false"},
    // Both empty: the certificate made on the spot.
    {.id = SettingId::CertificatePath,
     .key = "certificate file ",
     .home = SettingHome::OptionsDialog,
     .kind = TextSetting{&ServerSettings::certificatePath, core::kRootFolderCapacity,
                         T::CertificatePathInvalid, TextRule::Path},
     .label = T::CaptionCertificateLabel},
    {.id = SettingId::KeyPath,
     .key = "key file ",
     .home = SettingHome::OptionsDialog,
     .kind = TextSetting{&ServerSettings::keyPath, core::kRootFolderCapacity,
                         T::CertificatePathInvalid, TextRule::Path},
     .label = T::CaptionKeyLabel},
    // Empty: a path that names nothing gets the 404 page.
    {.id = SettingId::FallbackPage,
     .key = "fallback page ",
     .home = SettingHome::OptionsDialog,
     .kind =
         TextSetting{&ServerSettings::fallbackPage, 255, T::FallbackPageInvalid, TextRule::UrlPath},
     .label = T::CaptionFallbackPageLabel},
    {.id = SettingId::PhpAvailable,
     .home = SettingHome::None,
     .kind = FoundSetting{&ServerSettings::phpAvailable, platform::kPhpInterpreterPath,
                          T::PhpNotFound}},
}};

}  // namespace settings_table_rows

inline constexpr const std::array<SettingRow, kSettingCount>& kSettingRows =
    settings_table_rows::kRows;

constexpr const SettingRow& settingRow(SettingId id) {
    return kSettingRows[static_cast<std::size_t>(id)];
}

// The workers' default text is the number a ServerSettings starts with, which the tests' servers
// and a settings file without the workers' line both run.
static_assert([] {
    std::int32_t value = 0;
    for (char digit : settingRow(SettingId::PhpWorkers).defaultText) {
        value = value * 10 + (digit - '0');
    }
    return value == core::kDefaultPhpWorkers;
}());
static_assert([] {
    std::int32_t value = 0;
    for (char digit : settingRow(SettingId::UploadLimit).defaultText) {
        value = value * 10 + (digit - '0');
    }
    return value == core::kDefaultUploadLimitMebibytes;
}());

// A visitor of a row's kind made of one handler per kind (lambdas), for std::visit.
template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Clang before 17 deduces no aggregate's template arguments by itself.
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// Values by setting, one for each row.
template <typename Value>
class BySetting {
public:
    const Value& operator[](SettingId id) const { return m_values[static_cast<std::size_t>(id)]; }
    Value& operator[](SettingId id) { return m_values[static_cast<std::size_t>(id)]; }
    bool operator==(const BySetting& other) const = default;

private:
    std::array<Value, kSettingCount> m_values{};
};

// What the controls and config.ini hold, by setting: a field's text, a box's form ("true" or
// "false"), the language's ("FR" or "EN"). None where config.ini lacks the setting's line.
using SettingTexts = BySetting<std::optional<std::string>>;

// What the file system says at Start, by setting: a folder setting names an existing folder,
// a found setting's file exists.
using SettingFacts = BySetting<bool>;

// The setting's default text: its row's defaultText, or what its systemDefault gives. Reads the
// system for a system default; window thread (the window's defaults, Start, a save).
std::string settingDefault(SettingId id);

// The text of the setting, or its default (settingDefault) when there is none.
std::string textOrDefault(const SettingTexts& texts, SettingId id);

// A flag's form for the value, and whether a text is the 1 form. Pure.
std::string_view flagText(const FlagSetting& flag, bool on);
bool isFlagOn(const FlagSetting& flag, std::string_view text);

// The value the settings hold for the setting, as its control would show it: a number in
// decimal, the folder as it stands, a flag's form. Pure.
std::string settingValueText(const core::ServerSettings& settings, SettingId id);

// Copies one setting's member from one settings value to another. Whoever calls it is the only
// writer of `to`.
void copySetting(SettingId id, const core::ServerSettings& from, core::ServerSettings& to);

// The key without its trailing blank, as a refusal names it. Pure.
constexpr std::string_view keyName(const SettingRow& row) {
    std::string_view name = row.key;
    if (name.ends_with(' ')) {
        name.remove_suffix(1);
    }
    return name;
}

// The longest text Start accepts for the setting, what the crash save must keep whole.
constexpr std::size_t acceptedTextCapacity(const SettingRow& row) {
    // std::get rather than std::get_if: GCC's sanitizers take a pointer's test against null
    // out of constant expressions.
    if (std::holds_alternative<NumberSetting>(row.kind)) {
        return kNumberFieldCapacity;
    }
    if (std::holds_alternative<FolderSetting>(row.kind)) {
        return std::get<FolderSetting>(row.kind).capacity;
    }
    if (std::holds_alternative<TextSetting>(row.kind)) {
        return std::get<TextSetting>(row.kind).capacity;
    }
    if (std::holds_alternative<FlagSetting>(row.kind)) {
        const FlagSetting& flag = std::get<FlagSetting>(row.kind);
        return std::max(flag.on.size(), flag.off.size());
    }
    return 0;
}

// The length of the longest settings file text whose every value Start accepts, with line
// ends of lineEndSize characters.
constexpr std::size_t longestAcceptedSettingsFileText(std::size_t lineEndSize) {
    std::size_t length = 0;
    for (const SettingRow& row : kSettingRows) {
        if (!row.key.empty()) {
            length += row.key.size() + acceptedTextCapacity(row) + lineEndSize;
        }
    }
    return length;
}

}  // namespace tolvex::control
