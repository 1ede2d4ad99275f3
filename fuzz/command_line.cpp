// Fuzzes the command line's reading: any argument vector asks for exactly one thing, by rules
// checked here without the reader's code, and what it gives to serve reads back the same when
// written as a command line again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/command_line.h"
#include "fuzz_check.h"
#include "platform/text_encoding.h"

namespace {

using tolvex::control::CommandLine;
using tolvex::control::CommandLineRequest;
using tolvex::control::parseCommandLine;

bool isPortText(const std::string& text) {
    if (text.empty() || text.size() > 5 || text[0] == '0' ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    return std::stoi(text) <= 65535;
}

// Whether one of the arguments, or the value of a "--port=" one, is the text.
bool namedAmong(const std::vector<std::string_view>& arguments, std::string_view text) {
    for (std::string_view argument : arguments) {
        if (argument == text || (argument.starts_with("--port=") && argument.substr(7) == text)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The input's first byte says whether "-headless" is an argument; the rest is the arguments,
// split at each zero byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool headlessArgument = (data[0] & 1) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string_view> arguments;
    for (std::size_t start = 0; start <= rest.size() && !rest.empty();) {
        std::size_t end = rest.find('\0', start);
        if (end == std::string_view::npos) {
            end = rest.size();
        }
        arguments.push_back(rest.substr(start, end - start));
        start = end + 1;
    }

    const CommandLine line = parseCommandLine(arguments, headlessArgument);
    const bool headlessGiven =
        headlessArgument && !arguments.empty() && arguments[0] == "-headless";
    TOLVEX_FUZZ_CHECK(line.headless == headlessGiven);
    const std::vector<std::string_view> tail(arguments.begin() + (headlessGiven ? 1 : 0),
                                             arguments.end());

    bool helpAsked = false;
    for (std::string_view argument : tail) {
        if (argument == "--") {
            break;
        }
        helpAsked = helpAsked || argument == "-h" || argument == "--help";
    }
    const bool restore = tail.size() == 1 && tail[0] == "-restore";
    TOLVEX_FUZZ_CHECK((line.request == CommandLineRequest::Restore) == restore);
    TOLVEX_FUZZ_CHECK((line.request == CommandLineRequest::Help) == (helpAsked && !restore));

    switch (line.request) {
        case CommandLineRequest::Window:
            TOLVEX_FUZZ_CHECK(!line.port && !line.folder);
            for (std::string_view argument : tail) {
                TOLVEX_FUZZ_CHECK(argument == "--");
            }
            break;
        case CommandLineRequest::Serve: {
            TOLVEX_FUZZ_CHECK(line.port || line.folder);
            TOLVEX_FUZZ_CHECK(!line.port || isPortText(*line.port));
            TOLVEX_FUZZ_CHECK(!line.folder || !line.folder->empty());
            TOLVEX_FUZZ_CHECK(!line.folder || namedAmong(tail, *line.folder));
            // Written again as a command line, it reads the same.
            std::vector<std::string_view> again;
            if (line.port) {
                again.insert(again.end(), {"--port", *line.port});
            }
            if (line.folder) {
                again.insert(again.end(), {"--", *line.folder});
            }
            const CommandLine reread = parseCommandLine(again, false);
            TOLVEX_FUZZ_CHECK(reread.request == CommandLineRequest::Serve);
            TOLVEX_FUZZ_CHECK(reread.port == line.port && reread.folder == line.folder);
            break;
        }
        case CommandLineRequest::Refused: {
            TOLVEX_FUZZ_CHECK(!line.port && !line.folder);
            TOLVEX_FUZZ_CHECK(namedAmong(tail, line.refusedArgument));
            // The refusal is whole UTF-8 whenever what it names is.
            const std::string said = tolvex::control::refusalText(line, headlessArgument);
            TOLVEX_FUZZ_CHECK(!tolvex::platform::isValidUtf8(line.refusedArgument) ||
                              tolvex::platform::isValidUtf8(said));
            break;
        }
        case CommandLineRequest::Restore:
        case CommandLineRequest::Help:
            TOLVEX_FUZZ_CHECK(!line.port && !line.folder);
            break;
    }
    return 0;
}
