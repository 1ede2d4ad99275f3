// Fuzzes the reading of user-dirs.dirs: whatever the text, a folder it gives is absolute and never
// the home folder itself; CR LF line ends read as LF ones; and a line written as xdg-user-dirs
// writes it, put after any text, is read back as the folder it names.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/user_defaults.h"

namespace {

constexpr std::string_view kName = "XDG_PUBLICSHARE_DIR";

std::string withoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// A path under the home folder as xdg-user-dirs writes it: the characters the shell would read
// otherwise are escaped with a backslash.
std::string writtenLine(std::string_view relative) {
    std::string line = std::string(kName) + "=\"$HOME/";
    for (char c : relative) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') {
            line += '\\';
        }
        line += c;
    }
    return line + "\"";
}

}  // namespace

// The input: a home folder on the first line (one not absolute stands for "/home/ada"), a path
// relative to it on the second, then any user-dirs.dirs text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto takeLine = [&input] {
        std::size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        return line;
    };
    std::string_view home = takeLine();
    if (!home.starts_with('/')) {
        home = "/home/ada";
    }
    const std::string_view relative = takeLine();
    const std::string_view text = input;
    const std::string homeFolder = withoutTrailingSlashes(std::string(home));

    const std::optional<std::string> folder = tolvex::platform::userDirsFolder(text, kName, home);
    if (folder && !folder->empty()) {
        TOLVEX_FUZZ_CHECK(folder->starts_with('/'));
        TOLVEX_FUZZ_CHECK(folder->size() == 1 || !folder->ends_with('/'));
        TOLVEX_FUZZ_CHECK(*folder != homeFolder);
    }

    if (text.find('\r') == std::string_view::npos) {
        std::string crlf;
        for (char c : text) {
            if (c == '\n') {
                crlf += '\r';
            }
            crlf += c;
        }
        TOLVEX_FUZZ_CHECK(tolvex::platform::userDirsFolder(crlf, kName, home) == folder);
    }

    if (relative.find('\r') == std::string_view::npos) {
        const std::string written = std::string(text) + "\n" + writtenLine(relative) + "\n";
        std::string expected =
            withoutTrailingSlashes(std::string(home) + "/" + std::string(relative));
        if (expected == homeFolder) {
            expected.clear();
        }
        TOLVEX_FUZZ_CHECK(tolvex::platform::userDirsFolder(written, kName, home) == expected);
    }
    return 0;
}
