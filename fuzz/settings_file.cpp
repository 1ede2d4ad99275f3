// Fuzzes the settings loader on any text, and its agreement with the writer: a file the writer
// made reads back as the fields it was made from, whatever lines come before it, and a file
// reads the same with CR LF line ends as with LF ones.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "control/settings_file.h"
#include "control/settings_table.h"
#include "fuzz_check.h"

namespace {

using tolvex::control::FlagSetting;
using tolvex::control::kSettingRows;
using tolvex::control::SettingRow;
using tolvex::control::SettingTexts;

bool holdsLineEnd(const std::optional<std::string>& value) {
    return value && value->find('\n') != std::string::npos;
}

// The window's fields hold one line each, so a field text never has a line end: a value with
// one cannot come back from a line-based file (see the report on folder names holding a LF).
std::string fieldText(FuzzedDataProvider& provider) {
    std::string text = provider.ConsumeRandomLengthString(160);
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// The text's lines, without their line ends and without the CRs they end with.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line(text.substr(start, end == std::string_view::npos ? end : end - start));
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end == std::string_view::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, std::string_view lineEnd) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size()) {
            text += lineEnd;
        }
    }
    return text;
}

}  // namespace

// The input is a settings file's text, then optionally a zero byte and the bytes that make the
// fields to save, so that a plain config.ini is a seed as it stands.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t zero = std::min(input.find('\0'), input.size());
    const std::string before(input.substr(0, zero));
    FuzzedDataProvider provider(data + std::min(zero + 1, size), size - std::min(zero + 1, size));
    // A text for every setting with a line: a field's any single line, a flag's either form.
    SettingTexts fields;
    for (const SettingRow& row : kSettingRows) {
        if (row.key.empty()) {
            continue;
        }
        if (const auto* flag = std::get_if<FlagSetting>(&row.kind)) {
            fields[row.id] = std::string(tolvex::control::flagText(*flag, provider.ConsumeBool()));
        } else {
            fields[row.id] = fieldText(provider);
        }
    }

    // Any text: values are single lines.
    const SettingTexts loaded = tolvex::control::parseSettingsText(before);
    for (const SettingRow& row : kSettingRows) {
        TOLVEX_FUZZ_CHECK(!holdsLineEnd(loaded[row.id]));
    }

    // The same lines with LF or CR LF ends read alike.
    const std::vector<std::string> lines = linesOf(before);
    TOLVEX_FUZZ_CHECK(tolvex::control::parseSettingsText(joined(lines, "\n")) ==
                      tolvex::control::parseSettingsText(joined(lines, "\r\n")));

    // A saved file read alone gives every text back whole (a cut number would be another
    // value, a cut folder another folder), a setting it has no line for (one past the design's
    // eight, at its default) as its default; after any lines, its own lines win.
    const std::string saved = tolvex::control::settingsFileText(fields);
    const SettingTexts alone = tolvex::control::parseSettingsText(saved);
    const SettingTexts back = tolvex::control::parseSettingsText(before + "\n" + saved);
    for (const SettingRow& row : kSettingRows) {
        if (row.key.empty()) {
            continue;
        }
        TOLVEX_FUZZ_CHECK(tolvex::control::textOrDefault(alone, row.id) ==
                          tolvex::control::textOrDefault(fields, row.id));
        if (alone[row.id]) {
            TOLVEX_FUZZ_CHECK(back[row.id] == fields[row.id]);
        }
    }
    return 0;
}
