// The program's command line: what the person (or the crash restart) who started the program
// asks of it, and the texts it prints about that before any window exists.
//
//   tolvex                      the window, with config.ini's settings
//   tolvex [--port N] [FOLDER]  the window (or, without a display, the terminal), serving at once
//   tolvex -restore             the crash restart's start: serving at once with config.ini's
//   tolvex -h | --help          the usage
//
// Where the program has a window of its own (Windows), a leading "-headless" asks for none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::control {

// The leading argument that asks for no window where the program has one of its own.
inline constexpr std::string_view kHeadlessWord = "-headless";

enum class CommandLineRequest {
    Window,   // no argument: the window as the user left it, nothing started
    Restore,  // exactly "-restore": serve at once with the saved settings
    Serve,    // a port, a folder or both: put them in the window and serve at once
    Help,     // "-h" or "--help" anywhere: print the usage and end
    Refused,  // anything else: print the refusal and the usage and end
};

struct CommandLine {
    CommandLineRequest request = CommandLineRequest::Window;
    // A leading "-headless" was given (only where parseCommandLine is told it exists).
    bool headless = false;
    // Serve: the port, as its decimal text (1 to 65535, no leading zero), and the folder, as
    // given (never empty); at least one of them.
    std::optional<std::string> port;
    std::optional<std::string> folder;
    // Refused: the first argument that could not be read, as given.
    std::string refusedArgument;
};

// Reads the arguments after the program's name. "--port N" (or "--port=N") takes a port of 1 to
// 5 digits from 1 to 65535; one argument that does not begin with "-" is the folder, and after
// "--" every argument is one (a folder beginning with "-"). "-restore" counts only alone (the
// crash restart gives it so; "-Restore" or "-restore" with more is refused), as "-headless"
// counts only first and only when headlessArgument is true. An empty argument, a second folder
// or port, a port out of range and any other argument beginning with "-" are refused. Pure.
CommandLine parseCommandLine(const std::vector<std::string_view>& arguments, bool headlessArgument);

// The usage, in English then in French, UTF-8, each line ended with "\n" (a blank line between
// the languages); with the "-headless" line where that argument exists. Pure.
std::string usageText(bool headlessArgument);

// What a refused command line prints: the argument not understood, in English then in French,
// then the usage. UTF-8, lines ended with "\n". Pure.
std::string refusalText(const CommandLine& refused, bool headlessArgument);

// What a start without a display and without anything to serve prints instead of waiting for
// ever: that no window can be shown, in English then in French, then the usage. Pure.
std::string noWindowText(bool headlessArgument);

}  // namespace tolvex::control
