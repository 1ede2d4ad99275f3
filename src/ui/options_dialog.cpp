#include "ui/options_dialog.h"

#include <string>
#include <variant>

#include "control/settings_file.h"
#include "core/server_settings.h"
#include "core/texts.h"
#include "ui/main_window.h"

namespace tolvex::ui {

namespace {

using core::TextId;

platform::OptionField fieldFor(const control::SettingRow& row, std::string_view text) {
    platform::OptionField field;
    field.label = std::string(core::text(*row.label));
    if (const auto* flag = std::get_if<control::FlagSetting>(&row.kind)) {
        const bool on = control::isFlagOn(*flag, text);
        if (flag->choice) {
            field.control = platform::OptionControl::Choice;
            field.choices = {std::string(core::text(flag->choice->on)),
                             std::string(core::text(flag->choice->off))};
            field.chosen = on ? 0 : 1;
        } else {
            field.control = platform::OptionControl::CheckBox;
            field.checked = on;
        }
    } else {
        field.control = std::holds_alternative<control::UrlPathSetting>(row.kind)
                            ? platform::OptionControl::Text
                            : platform::OptionControl::Number;
        field.text = std::string(text);
    }
    return field;
}

}  // namespace

platform::OptionsDialogDescription optionsDialogDescription(const control::SettingTexts& texts) {
    platform::OptionsDialogDescription description;
    description.title = std::string(core::text(TextId::CaptionOptions));
    // The button's "..." says a dialog follows; the dialog's own title goes without it.
    while (description.title.ends_with('.')) {
        description.title.pop_back();
    }
    description.acceptCaption = std::string(core::text(TextId::DialogOk));
    description.cancelCaption = std::string(core::text(TextId::DialogCancel));
    for (const control::SettingRow& row : control::kSettingRows) {
        if (row.home == control::SettingHome::OptionsDialog) {
            description.fields.push_back(fieldFor(row, control::textOrDefault(texts, row.id)));
        }
    }
    return description;
}

control::SettingTexts optionsDialogTexts(const std::vector<platform::OptionField>& fields) {
    control::SettingTexts texts;
    std::size_t next = 0;
    for (const control::SettingRow& row : control::kSettingRows) {
        if (row.home != control::SettingHome::OptionsDialog || next == fields.size()) {
            continue;
        }
        const platform::OptionField& field = fields[next++];
        if (const auto* flag = std::get_if<control::FlagSetting>(&row.kind)) {
            const bool on = flag->choice ? field.chosen == 0 : field.checked;
            texts[row.id] = std::string(control::flagText(*flag, on));
        } else {
            texts[row.id] = field.text;
        }
    }
    return texts;
}

void MainWindow::openOptionsDialog() {
    if (core::isRunning()) {
        return;
    }
    std::optional<std::vector<platform::OptionField>> edited =
        m_windowSystem.runOptionsDialog(optionsDialogDescription(m_optionsDialogTexts));
    if (!edited) {
        return;
    }
    const control::SettingTexts texts = optionsDialogTexts(*edited);
    for (const control::SettingRow& row : control::kSettingRows) {
        if (texts[row.id]) {
            m_optionsDialogTexts[row.id] = texts[row.id];
        }
    }
    // The flags take effect now, the language among them; a number waits for Start to read it.
    control::storeLoadedSettings(texts);
    applyCaptions();
    control::saveSettings(settingsFields());
}

}  // namespace tolvex::ui
