// Running an outside program (the batch interpreter, php-cgi) to its end, by argument vector.
//
// No shell ever parses a command line: each argument reaches the program as it is, so no text
// taken from a request can add a command, a redirection or an option of the runner itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvex::platform {

// The PHP interpreter, relative to the working directory.
#ifdef _WIN32
inline constexpr std::string_view kPhpInterpreterPath = "php\\php-cgi.exe";
#else
inline constexpr std::string_view kPhpInterpreterPath = "php/php-cgi";
#endif

enum class ProcessRun {
    Finished,      // the program started and has ended (its exit status is not examined)
    NotStarted,    // the program is missing or cannot be executed
    OutputFailed,  // the output file could not be created; the program was not started
};

// Runs arguments[0] (a path, never searched for in PATH) with the whole vector as its
// arguments, standard input from the null device, standard output into outputPath (created, or
// emptied when it exists; it exists afterwards even when the program could not be started), and
// standard error shared with this process (the null device on Windows). Waits for the program to
// end, however long it takes. The child inherits no other descriptor of this process and starts
// with default signal handling. Any thread; blocks only the caller. An empty vector gives
// NotStarted.
ProcessRun runProcessToFile(const std::vector<std::string>& arguments, std::string_view outputPath);

// Runs the batch file at scriptPath with one argument through the system's command interpreter
// (/bin/sh here; cmd /C on Windows, with the quoting cmd itself needs), as runProcessToFile
// does. On Windows an argument holding a line break cannot reach a batch file intact, so it
// gives NotStarted. Any thread; blocks only the caller.
ProcessRun runBatchFileToFile(std::string_view scriptPath, std::string_view argument,
                              std::string_view outputPath);

// The path made safe to stand where a program expects a file name: a path beginning with "-"
// gets "./" in front of it, so that no program takes it for an option. Pure.
std::string optionSafePath(std::string_view path);

// The argument vector that runs a batch file with one argument here: /bin/sh, the script (made
// option-safe) and the argument. Pure.
std::vector<std::string> batchCommand(std::string_view scriptPath, std::string_view argument);

// One command line for the Windows process creation call, quoted by the rules the Microsoft C
// runtime uses to split it again: each argument between double quotes when it is empty or holds
// a blank, a tab or a double quote; a double quote gets a backslash, and the backslashes before
// a double quote (or the closing one) are doubled. Compiled everywhere so that it is tested
// everywhere. Pure.
std::string windowsCommandLine(const std::vector<std::string>& arguments);

// The command line that makes cmd run a batch file with one argument, which cmd reads by rules
// of its own: "<interpreter> /e:ON /v:OFF /d /c ""<script>" <argument>"", the argument between
// double quotes when it holds a character cmd treats specially, an inner double quote doubled,
// and each "%" followed by an empty substitution so no "%NAME%" is ever expanded. Empty when
// the argument holds a line break, which cmd would take for the end of the command, or the
// script a double quote. Pure.
std::string windowsBatchCommandLine(std::string_view interpreter, std::string_view scriptPath,
                                    std::string_view argument);

}  // namespace tolvex::platform
