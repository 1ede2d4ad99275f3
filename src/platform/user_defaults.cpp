// The pure rules behind a first start's defaults, the same on every system; what the system
// says comes from user_defaults_posix.cpp or user_defaults_win32.cpp.
#include "platform/user_defaults.h"

#include <charconv>

namespace tolvex::platform {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kHomeVariable = "$HOME";
constexpr int kClassicUnprivilegedPortStart = 1024;
constexpr int kWebPort = 80;
constexpr int kUnprivilegedWebPort = 8080;

std::string_view skipBlanks(std::string_view text) {
    std::size_t start = text.find_first_not_of(kBlanks);
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// The value between the opening double quote (already taken off) and the first plain double
// quote, each backslash dropped and the character after it kept; nullopt when no quote closes
// it.
std::optional<std::string> quotedValue(std::string_view rest) {
    std::string value;
    for (std::size_t at = 0; at < rest.size(); ++at) {
        if (rest[at] == '"') {
            return value;
        }
        if (rest[at] == '\\' && at + 1 < rest.size()) {
            ++at;
        }
        value += rest[at];
    }
    return std::nullopt;
}

// The folder one line names, or nullopt when the line is not of the form.
std::optional<std::string> lineFolder(std::string_view line, std::string_view name,
                                      std::string_view home) {
    line = skipBlanks(line);
    if (!line.starts_with(name)) {
        return std::nullopt;
    }
    line = skipBlanks(line.substr(name.size()));
    if (!line.starts_with('=')) {
        return std::nullopt;
    }
    line = skipBlanks(line.substr(1));
    if (!line.starts_with('"')) {
        return std::nullopt;
    }
    std::optional<std::string> value = quotedValue(line.substr(1));
    if (!value) {
        return std::nullopt;
    }
    std::string folder;
    if (value->starts_with(kHomeVariable) &&
        (value->size() == kHomeVariable.size() || (*value)[kHomeVariable.size()] == '/')) {
        folder = std::string(home) + value->substr(kHomeVariable.size());
    } else if (value->starts_with('/')) {
        folder = std::move(*value);
    } else {
        return std::nullopt;  // xdg-user-dirs writes no other form
    }
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

}  // namespace

std::optional<std::string> userDirsFolder(std::string_view userDirsText, std::string_view name,
                                          std::string_view home) {
    std::optional<std::string> named;
    while (!userDirsText.empty()) {
        std::size_t end = userDirsText.find('\n');
        std::string_view line = userDirsText.substr(0, end);
        userDirsText =
            end == std::string_view::npos ? std::string_view() : userDirsText.substr(end + 1);
        if (std::optional<std::string> folder = lineFolder(line, name, home)) {
            named = std::move(folder);
        }
    }
    if (named) {
        std::string_view homeFolder = home;
        while (homeFolder.size() > 1 && homeFolder.ends_with('/')) {
            homeFolder.remove_suffix(1);
        }
        // Serving the whole home folder is never what a switched-off public folder meant.
        if (*named == homeFolder) {
            named->clear();
        }
    }
    return named;
}

int firstStartPort(bool mayBindAnyPort, std::string_view unprivilegedPortStartText) {
    if (mayBindAnyPort) {
        return kWebPort;
    }
    std::string_view text = skipBlanks(unprivilegedPortStartText);
    int start = kClassicUnprivilegedPortStart;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), start);
    if (error != std::errc() || start < 0 ||
        std::string_view(end, static_cast<std::size_t>(text.data() + text.size() - end))
                .find_first_not_of(" \t\r\n") != std::string_view::npos) {
        start = kClassicUnprivilegedPortStart;
    }
    return start <= kWebPort ? kWebPort : kUnprivilegedWebPort;
}

}  // namespace tolvex::platform
