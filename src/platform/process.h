// Running an outside program (the batch interpreter, php-cgi) to its end, by argument vector.
//
// No shell ever parses a command line: each argument reaches the program as it is, so no text
// taken from a request can add a command, a redirection or an option of the runner itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net.h"

namespace tolvex::platform {

// The PHP interpreter, relative to the working directory. A constant the layers above use as
// one, whose value differs between the systems: the header itself chooses it.
#ifdef _WIN32
inline constexpr std::string_view kPhpInterpreterPath = "php\\php-cgi.exe";
#else
inline constexpr std::string_view kPhpInterpreterPath = "php/php-cgi";
#endif

enum class ProcessRun {
    Finished,      // the program started and has ended (its exit status is not examined)
    NotStarted,    // the program is missing or cannot be executed
    OutputFailed,  // the output file could not be created; the program was not started
    TimedOut,      // ended by the runner: the time limit passed
    OutputCut,     // ended by the runner: the output reached its cap, or could not be stored
    ClientGone,    // ended by the runner: the watched socket's peer has gone
    Stopped,       // ended by the runner: keepRunning answered false
    InputFailed,   // ended by the runner: the standard input's source failed (runProcess)
};

// What ends a run before the program ends by itself. Each limit is checked at least every
// 50 ms; the output cap holds to the byte.
struct ProcessLimits {
    std::int64_t timeLimitMilliseconds = -1;  // from the start; negative: no limit
    std::int64_t outputCapBytes = -1;         // the output file never grows past it; negative: none
    Socket watchedSocket = kInvalidSocket;    // its peer gone (peerHasGone) ends the run
    std::function<bool()> keepRunning;        // answering false ends the run; empty: never asked
    bool exclusiveOutput = false;             // the output file must not exist yet (never followed
                                              // through a link); otherwise it is emptied
    // The time limit counts from the run's last progress (output taken, input fed) instead of
    // its start: a program that keeps working within it is never cut.
    bool timeLimitFromLastProgress = false;
    // The watched socket's peer gone ends only the wait for the run to start (for a worker of
    // a pool), not the run itself: a page whose client left runs on to its end.
    bool runsOnWithoutClient = false;
};

// What readInput returns besides a byte count.
inline constexpr std::int64_t kInputPending = -1;  // nothing now; asked again after a wait
inline constexpr std::int64_t kInputFailed = -2;   // the source broke: the run ends (InputFailed)

// What ProcessStreams::sendKeptOutput found.
enum class OutputKept {
    None,     // nothing is kept any more
    Pending,  // some is kept, waiting for room on the output socket
    Failed,   // it cannot be sent: the run ends (OutputCut)
};

// The standard streams of a run that its caller feeds and takes as they come (runProcess).
struct ProcessStreams {
    // Fills at most capacity bytes of the program's standard input and returns their count,
    // 0 once the input is whole (the program then sees its end), kInputPending or
    // kInputFailed. Empty: standard input is the null device.
    std::function<std::int64_t(char* buffer, std::size_t capacity)> readInput;
    // While readInput is pending, the runner also wakes when this socket has bytes to read.
    Socket inputSocket = kInvalidSocket;
    // Takes each piece of standard output as it comes; false ends the run with OutputCut. It
    // may block (the program then waits on its full pipe).
    std::function<bool(const char* data, std::size_t size)> takeOutput;
    // Moves on, without waiting, what takeOutput kept for later (output its client could not
    // take yet), and tells whether some is still kept; false from it ends the run with
    // OutputCut. Called at every pass of the run while it answers Pending. Empty: takeOutput
    // keeps nothing.
    std::function<OutputKept()> sendKeptOutput;
    // While output is kept, the runner also wakes when this socket has room for more.
    Socket outputSocket = kInvalidSocket;
    // Takes each piece of standard error; empty: shared with this process (the null device on
    // Windows).
    std::function<void(const char* data, std::size_t size)> takeError;
    // When given, the program's whole environment: these "NAME=value" entries, plus PATH and
    // what the system needs to start a process (on Windows SystemRoot, windir, TEMP and TMP)
    // from this process's. Otherwise this process's environment is inherited.
    std::optional<std::vector<std::string>> environment;
};

// Runs arguments[0] as runProcessToFile does (argument vector, process group or job, limits,
// inherited descriptors, the group killed at the end), its standard streams those of streams.
// Standard input is fed without ever blocking the runner, so a program that writes before it
// reads, or reads before it writes, never deadlocks against it. The output cap of the limits
// plays no part (the taker decides). Any thread; blocks only the caller, which the three
// callbacks run on.
ProcessRun runProcess(const std::vector<std::string>& arguments, const ProcessStreams& streams,
                      const ProcessLimits& limits = {});

// Runs arguments[0] (a path, never searched for in PATH) with the whole vector as its
// arguments, standard input from the null device, standard output into outputPath, and standard
// error shared with this process (the null device on Windows). The output file is created
// private to this user (0600) or, unless the limits ask for an exclusive one, emptied when it
// exists; it exists afterwards even when the program could not be started. The runner copies
// the output into the file itself, so the cap is exact: the file then holds the first cap bytes.
//
// The program runs in a process group of its own (a job object on Windows) that is recorded
// for endRunningChildren. The run ends when the program ends, or earlier when a limit says so;
// in both cases every process left in its group is then killed, so no descendant outlives the
// run. One that left the group on purpose (setsid) is followed too: on Linux this process is
// the reaper of its descendants (PR_SET_CHILD_SUBREAPER, from the first run on), so such a
// descendant becomes its child once its own parent is gone, and after each run every child
// that is neither a run's program nor a kept child (startKeptChild), nor in the group of a run
// still going, nor in this process's own group (where only what was started outside the runner
// stands: a run always leads a new group), is killed with its group; on Windows no descendant
// can leave the job (it allows
// no breakaway) and the job's end kills every process in it. The result says which ended it.
// The child inherits no other descriptor of this process and starts with default signal
// handling. Any thread; blocks only the caller, after running its before-blocking step
// (before_blocking.h) first, whatever comes of the run. An empty vector, or a run asked for after
// endRunningChildren, gives NotStarted, as does one beyond kMaximumRecordedRuns at a time.
ProcessRun runProcessToFile(const std::vector<std::string>& arguments, std::string_view outputPath,
                            const ProcessLimits& limits = {});

// Runs the batch file at scriptPath with one argument through the system's command interpreter
// (/bin/sh here; cmd /C on Windows, with the quoting cmd itself needs), as runProcessToFile
// does, under the same limits. On Windows an argument holding a line break cannot reach a batch
// file intact, so it gives NotStarted. Any thread; blocks only the caller.
ProcessRun runBatchFileToFile(std::string_view scriptPath, std::string_view argument,
                              std::string_view outputPath, const ProcessLimits& limits = {});

// True when the argument reaches a batch file as plain text through runBatchFileToFile: always
// on POSIX. On Windows not when it holds a line break (cmd takes it for the end of the
// command), a zero byte (the command line ends there) or a "%": what cmd expands of "%" forms
// differs between its versions (Wine's expands "%PATH%" even between double quotes), and a
// value brought in so may hold a double quote that ends the quoting. The script runner refuses
// the others before it runs anything. Given the script's path, also not on Windows when the
// script names its argument without its double quotes ("%~1", "%~nx1" and the other forms of
// "%~") and the argument holds a character that cmd reads as a command's part outside double
// quotes (& | < > ^ ( ) "): the text of such a line would run as commands. Reads the script
// then (a plain search of its text, before it runs); pure otherwise. Any thread.
bool reachesBatchFileIntact(std::string_view argument, std::string_view scriptPath = {});

// This process's id. Any thread.
std::int64_t currentProcessId();

// The program's arguments after its own name, as UTF-8: argv as it is on POSIX; on Windows read
// from the wide command line, as argv there holds the system code page's bytes, in which a
// folder's name may have been lost. The entry point, first thing.
std::vector<std::string> programArguments(int argc, char** argv);

// How many processors this process may run on (its affinity, where the system has one), at
// least 1. Any thread.
int usableProcessors();

// Starts a child the program keeps beyond any run (a FastCGI worker, say): start creates it
// and returns its process id (-1 when it could not), while the sweep of orphans after each run
// is held off, so the child is known as kept before any sweep could take it for an orphan. The
// caller owns the child; once it has reaped it, forgetKeptChild. Only endRunningChildren ends
// a kept child. Any thread.
std::int64_t startKeptChild(const std::function<std::int64_t()>& start);
// The kept child is reaped: its id may now be given to another process. Any thread.
void forgetKeptChild(std::int64_t processId);

// Runs at the same time beyond this many are not started.
inline constexpr int kMaximumRecordedRuns = 4096;

// Kills every process group (job) of a run still in progress, and every child of this process
// (orphans of runs, kept children), and keeps any later run from starting: for the program's
// last moments (the quit, Stop's forced end, the crash handler), just before the process ends. A
// run being started at that moment is waited for, at most 100 ms. Signal-safe (no lock, no
// allocation); any thread.
void endRunningChildren();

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
// the argument holds a line break, which cmd would take for the end of the command, or a zero
// byte, or the script a double quote. Pure.
std::string windowsBatchCommandLine(std::string_view interpreter, std::string_view scriptPath,
                                    std::string_view argument);

}  // namespace tolvex::platform
