// The options dialog as the settings table makes it: one field for each setting whose row says
// SettingHome::OptionsDialog, in table order (a number field, a check box, or a choice for a
// flag that has its two captions), and the texts its fields hand back.
#pragma once

#include <vector>

#include "control/settings_table.h"
#include "platform/window/window_system.h"

namespace tolvex::ui {

// The dialog for these texts (a setting without one shows its default), its title, buttons
// and labels in the language of the moment. Any thread.
platform::OptionsDialogDescription optionsDialogDescription(const control::SettingTexts& texts);

// The texts of the fields as the dialog handed them back, by setting: one for each of the
// dialog's settings (fields in optionsDialogDescription's order), none for the others. A flag's
// text is its 1 or 0 form; a number or text field's text is taken as it is, for Start to judge
// as it judges the main window's fields; a password typed becomes its stored form
// (core::hashPassword, some 140 ms), one left empty gives no text (the stored one stays). Pure
// but for the hash's random salt; the caller wipes the clear text.
control::SettingTexts optionsDialogTexts(const std::vector<platform::OptionField>& fields);

}  // namespace tolvex::ui
