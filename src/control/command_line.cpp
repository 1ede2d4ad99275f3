#include "control/command_line.h"

#include "control/crash_recovery.h"
#include "core/texts.h"
#include "platform/text_encoding.h"

namespace tolvex::control {

namespace {

constexpr std::string_view kPortOption = "--port";
constexpr std::string_view kEndOfOptions = "--";
constexpr std::size_t kMostPortDigits = 5;
constexpr int kHighestPort = 65535;

// The decimal text of a port of 1 to 65535 written with 1 to 5 digits, else nullopt.
std::optional<std::string> portText(std::string_view text) {
    if (text.empty() || text.size() > kMostPortDigits ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int port = 0;
    for (char digit : text) {
        port = port * 10 + (digit - '0');
    }
    if (port < 1 || port > kHighestPort) {
        return std::nullopt;
    }
    return std::to_string(port);
}

CommandLine refused(CommandLine line, std::string_view argument) {
    line.request = CommandLineRequest::Refused;
    line.port.reset();
    line.folder.reset();
    line.refusedArgument = std::string(argument);
    return line;
}

// Both languages' lines of a text, English first, each ended with "\n".
std::string inBothLanguages(core::TextId id, std::initializer_list<std::string_view> arguments) {
    std::string lines;
    for (bool french : {false, true}) {
        lines += platform::displayUtf8(core::formatText(core::text(id, french), arguments));
        lines += '\n';
    }
    return lines;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string_view>& arguments,
                             bool headlessArgument) {
    CommandLine line;
    std::size_t at = 0;
    if (headlessArgument && !arguments.empty() && arguments[0] == kHeadlessWord) {
        line.headless = true;
        at = 1;
    }
    if (arguments.size() == at + 1 && arguments[at] == kRestoreArgument) {
        line.request = CommandLineRequest::Restore;
        return line;
    }
    for (std::size_t look = at; look < arguments.size() && arguments[look] != kEndOfOptions;
         ++look) {
        if (arguments[look] == "-h" || arguments[look] == "--help") {
            line.request = CommandLineRequest::Help;
            return line;
        }
    }
    bool optionsEnded = false;
    for (; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        if (!optionsEnded && argument == kEndOfOptions) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument.starts_with('-')) {
            std::optional<std::string_view> value;
            if (argument == kPortOption && at + 1 < arguments.size()) {
                value = arguments[++at];
            } else if (argument.starts_with(std::string(kPortOption) + "=")) {
                value = argument.substr(kPortOption.size() + 1);
            }
            std::optional<std::string> port = value ? portText(*value) : std::nullopt;
            if (!port || line.port) {
                return refused(line, value && !line.port ? *value : argument);
            }
            line.port = std::move(port);
            continue;
        }
        if (argument.empty() || line.folder) {
            return refused(line, argument);
        }
        line.folder = std::string(argument);
    }
    if (line.port || line.folder) {
        line.request = CommandLineRequest::Serve;
    }
    return line;
}

std::string usageText(bool headlessArgument) {
    std::string usage;
    for (bool french : {false, true}) {
        if (french) {
            usage += '\n';
        }
        usage += platform::displayUtf8(core::text(core::TextId::Usage, french));
        usage += '\n';
        if (headlessArgument) {
            usage += platform::displayUtf8(core::text(core::TextId::UsageHeadless, french));
            usage += '\n';
        }
    }
    return usage;
}

std::string refusalText(const CommandLine& refused, bool headlessArgument) {
    return inBothLanguages(core::TextId::ArgumentNotUnderstood, {refused.refusedArgument}) + "\n" +
           usageText(headlessArgument);
}

std::string noWindowText(bool headlessArgument) {
    return inBothLanguages(core::TextId::NoWindowHere, {}) + "\n" + usageText(headlessArgument);
}

}  // namespace tolvex::control
