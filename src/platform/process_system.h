// What the process runner (process.cpp) needs of the system, and what it offers the system's side
// in return: process_posix.cpp and process_win32.cpp each implement the os functions below, and
// CMake compiles the one of the system built for. Not a public header: only the runner's own files
// and the long-lived workers' (worker_process_posix.cpp, worker_process_win32.cpp) include it.
//
// The runner itself (the bookkeeping of running runs, the pump that moves the streams, the limits
// checks) is written once in process.cpp over these calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace tolvex::platform {

// A run's place among the runs in progress, which endRunningChildren ends: taken when the run is
// asked for, released on every way out. Used by the run's own thread only.
class RecordedRun {
public:
    RecordedRun();
    ~RecordedRun() { release(); }
    RecordedRun(const RecordedRun&) = delete;
    RecordedRun& operator=(const RecordedRun&) = delete;

    // False when kMaximumRecordedRuns runs are in progress: this one must not start.
    bool reserved() const { return m_slot >= 0; }

    // Opens the window in which endRunningChildren waits for this run to record its group. False
    // when the program is ending: the run must not start. The system's side calls it just
    // before it creates the program.
    bool beginStart();
    // Records the started group (0: none, the program could not be started) and closes the
    // window. The system's side calls it once the group holds the program, before the program
    // can start anything of its own.
    void endStart(std::intptr_t group);
    // Frees the place; before the group's leader is reaped, so its id is never reused while
    // recorded.
    void release();

private:
    int m_slot = -1;
    bool m_starting = false;
};

namespace os {

// A program as the system is asked to start it. Each system's side defines it (an argument
// vector here, an application and its command line on Windows); the runner only passes it on.
struct ProgramCommand;

// The system's own handles of a started program, each held as a number: descriptors and a process
// id on POSIX, HANDLEs on Windows. -1 stands for none on both.
struct RunningProgram {
    std::intptr_t process = -1;  // the program itself
    std::intptr_t group = -1;    // what holds its whole tree: its process group, its job
    std::intptr_t output = -1;   // the runner's end of the pipe of its standard output
    std::intptr_t error = -1;    // of its standard error, when the streams take it
    std::intptr_t input = -1;    // of its standard input, when the streams feed it
};

// The whole environment of a program given one of its own: the entries, then what the program
// needs of this process's to start at all and to find the programs it starts in turn (PATH; on
// Windows also SystemRoot, windir, TEMP and TMP), as "NAME=value" entries.
std::vector<std::string> environmentWithSystemEntries(const std::vector<std::string>& entries);

// Starts the command with pipes for the standard streams the caller takes (ProcessStreams: a
// standard input without readInput is the null device, a standard error without takeError is
// shared, or the null device on Windows) and the environment they name, in a group of its own,
// calling record.beginStart() and record.endStart() around the creation. The program inherits no
// other handle and starts with default signal handling. Nothing when it could not be started
// (an empty command, a missing program, the program ending): every handle opened on the way is
// then closed again. The runner's thread.
std::optional<RunningProgram> startProgram(const ProgramCommand& command,
                                           const ProcessStreams& streams, RecordedRun& record);

// Reads what the pipe holds now into buffer without waiting for more: the count (> 0), 0 when
// nothing is there, -1 once the pipe is closed or broken.
std::int64_t readPipe(std::intptr_t pipe, char* buffer, std::size_t capacity);

// Writes what the pipe takes now without waiting: the count (> 0), 0 when the pipe is full, -1
// when the program has closed its end (it wants no more input).
std::int64_t writePipe(std::intptr_t pipe, const char* data, std::size_t size);

// Closes the runner's end of a pipe.
void closePipe(std::intptr_t pipe);

// True once the program has ended. It stays unreaped, so its id (its group's) is its own until
// finishProgram.
bool programHasEnded(const RunningProgram& program);

// What the pause between two passes over a run wakes up for, besides the program's end where the
// system can wait for it (Windows) and the end of the pause.
struct ProgressWaits {
    bool output = false;     // bytes on the standard output's pipe
    bool error = false;      // bytes on the standard error's pipe
    bool inputRoom = false;  // room in the standard input's pipe
    // Bytes on this socket, the source of the standard input (kInvalidSocket: none).
    Socket inputSource = kInvalidSocket;
    // Room on this socket, where kept output waits to go (kInvalidSocket: none).
    Socket outputRoom = kInvalidSocket;
};

// Pauses at most pauseMilliseconds, or until one of waits happens.
void waitForProgress(const RunningProgram& program, const ProgressWaits& waits,
                     std::int64_t pauseMilliseconds);

// Kills every process left in the program's group. Signal-safe for a recorded group, which
// endRunningChildren passes: no lock, no allocation.
void endGroup(std::intptr_t group);

// Reaps the ended program and closes its handles but the input pipe's, which the runner closes.
void finishProgram(const RunningProgram& program);

// Kills the descendants of ended runs that the system handed to this process (on Linux, which
// makes the process their reaper: a descendant that left its run's group with setsid would
// otherwise outlive the run), and reaps them; those still in the group of a run in progress
// (inRunInProgress) are that run's. Never a program this process started and has not reaped
// (a run's own, or a kept child). Nothing where a run's whole tree ends with it (Windows: the
// job). The runner's thread, after a run ends.
void endOrphans();

// Kills every child this process has, orphans and kept children alike, for the program's last
// moments (endRunningChildren). Signal-safe.
void endEveryChild();

// Creates the file a run's output goes to, private to this user (0600) where the system says so:
// when exclusive only if nothing exists at the path (a link there is not followed), else emptied
// when it exists. Nothing, with the thread's last file error recorded, when it cannot be created.
std::optional<std::intptr_t> createOutputFile(std::string_view path, bool exclusive);

// Writes all size bytes (true at once for none); false when the system refused.
bool writeOutputFile(std::intptr_t file, const char* data, std::size_t size);

void closeOutputFile(std::intptr_t file);

}  // namespace os

// True when group is the recorded group of a run in progress. Any thread.
bool inRunInProgress(std::intptr_t group);

// Runs the command as runProcess describes: the before-blocking step, the run's place, the start,
// the pump under the limits and the group's end. Any thread; blocks only the caller.
ProcessRun runCommand(const os::ProgramCommand& command, const ProcessStreams& streams,
                      const ProcessLimits& limits);

// Runs the command as runProcessToFile describes, its standard output copied into the file at
// outputPath under the output cap.
ProcessRun runCommandToFile(const os::ProgramCommand& command, std::string_view outputPath,
                            const ProcessLimits& limits);

}  // namespace tolvex::platform
