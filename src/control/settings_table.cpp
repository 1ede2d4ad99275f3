#include "control/settings_table.h"

namespace tolvex::control {

namespace {

consteval bool rowsFollowTheirIds() {
    for (std::size_t index = 0; index < kSettingRows.size(); ++index) {
        if (kSettingRows[index].id != static_cast<SettingId>(index)) {
            return false;
        }
    }
    return true;
}

consteval bool noKeyBeginsAnother() {
    for (const SettingRow& row : kSettingRows) {
        for (const SettingRow& other : kSettingRows) {
            if (&row != &other && !row.key.empty() && other.key.starts_with(row.key)) {
                return false;
            }
        }
    }
    return true;
}

// What a row's other columns rely on: a key ends with its blank, a setting the -restore
// start-up needs has a line, a found setting is the only kind without a line and a control, a
// setting of the options dialog is one it can make a field for.
consteval bool rowsAreWhole() {
    for (const SettingRow& row : kSettingRows) {
        const bool found = std::holds_alternative<FoundSetting>(row.kind);
        if (found != row.key.empty() || found != (row.home == SettingHome::None) ||
            (!row.key.empty() && !row.key.ends_with(' ')) ||
            (row.neededToRestore && row.key.empty())) {
            return false;
        }
        if (std::holds_alternative<NumberSetting>(row.kind) && !row.label) {
            return false;  // its refusal of a field that is not digits names it
        }
        // The options dialog makes a number field, a text field or a flag's control, and
        // labels it.
        if (row.home == SettingHome::OptionsDialog &&
            (!row.label || !(std::holds_alternative<NumberSetting>(row.kind) ||
                             std::holds_alternative<UrlPathSetting>(row.kind) ||
                             std::holds_alternative<FlagSetting>(row.kind)))) {
            return false;
        }
    }
    return true;
}

static_assert(rowsFollowTheirIds(), "kSettingRows must be in SettingId's order");
static_assert(noKeyBeginsAnother(), "a config.ini key must not begin with another one");
static_assert(rowsAreWhole());

}  // namespace

std::string settingDefault(SettingId id) {
    const SettingRow& row = settingRow(id);
    return row.systemDefault != nullptr ? row.systemDefault() : std::string(row.defaultText);
}

std::string textOrDefault(const SettingTexts& texts, SettingId id) {
    const std::optional<std::string>& text = texts[id];
    return text ? *text : settingDefault(id);
}

std::string_view flagText(const FlagSetting& flag, bool on) {
    return on ? flag.on : flag.off;
}

bool isFlagOn(const FlagSetting& flag, std::string_view text) {
    return text == flag.on;
}

std::string settingValueText(const core::ServerSettings& settings, SettingId id) {
    return std::visit(
        Overloaded{
            [&settings](const NumberSetting& number) {
                return std::visit(
                    [&settings](auto member) {
                        return std::to_string(static_cast<std::int32_t>(settings.*member));
                    },
                    number.member);
            },
            [&settings](const FolderSetting& folder) { return settings.*folder.member; },
            [&settings](const FlagSetting& flag) {
                return std::string(flagText(flag, settings.*flag.member != 0));
            },
            [&settings](const FoundSetting& found) {
                return std::to_string(settings.*found.member);
            },
            [&settings](const UrlPathSetting& path) { return settings.*path.member; },
        },
        settingRow(id).kind);
}

void copySetting(SettingId id, const core::ServerSettings& from, core::ServerSettings& to) {
    std::visit(Overloaded{
                   [&](const NumberSetting& number) {
                       std::visit([&](auto member) { to.*member = from.*member; }, number.member);
                   },
                   [&](const FolderSetting& folder) { to.*folder.member = from.*folder.member; },
                   [&](const FlagSetting& flag) { to.*flag.member = from.*flag.member; },
                   [&](const FoundSetting& found) { to.*found.member = from.*found.member; },
                   [&](const UrlPathSetting& path) { to.*path.member = from.*path.member; },
               },
               settingRow(id).kind);
}

}  // namespace tolvex::control
