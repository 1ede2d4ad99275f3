// Names of served files in the scripts a user meets, as the file system holds them (the bytes the
// log writes) and as every display shows a line naming them (UTF-8): the same bytes when they are
// valid UTF-8, the Windows-1252 reading otherwise. The headless program's standard output and the
// Qt window's list are both held to it.
#pragma once

#include <array>
#include <string_view>

namespace tolvex::testing {

struct DisplayedName {
    const char* what;
    std::string_view bytes;  // as the file system and the log hold it
    std::string_view shown;  // UTF-8, as a display shows it
};

// The source is UTF-8, so a plain literal holds a name's UTF-8 bytes.
inline constexpr std::array<DisplayedName, 5> kDisplayedNames = {{
    {"ASCII", "plain", "plain"},
    {"Latin", "Été", "Été"},
    {"Cyrillic", "Документы", "Документы"},
    {"CJK", "日本語", "日本語"},
    // Not valid UTF-8: a name a Windows-1252 system wrote.
    {"Windows-1252", "caf\xE9", "café"},
}};

}  // namespace tolvex::testing
