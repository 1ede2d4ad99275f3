// Standard output as the headless program uses it: an echo of lines (the event list's lines, the
// "New client" line) that never holds up the thread that echoes, and broken pipes ignored.
//
// Lines go into a bounded queue that a thread of its own writes out. Whoever reads standard
// output may be slow or may never read (a pipe nobody drains): the serving threads and the window
// thread must go on regardless. When the queue is full a line is dropped and counted; once the
// queue takes lines again, the notice for the count goes out first, in the dropped lines' place.
// A closed standard output (a broken pipe) ends the echo: later lines are dropped silently.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvex::platform {

// Forms the notice that stands for dropped lines (UTF-8, without a line end).
using DroppedLinesNotice = std::string (*)(std::uint64_t dropped);

// The most lines the queue holds before it drops.
inline constexpr std::size_t kEchoQueueCapacity = 1024;

// Makes a write to a closed pipe or socket fail with EPIPE instead of ending the process with
// SIGPIPE. Process-wide; the entry point, first thing. The process runner gives its children the
// default handling back.
void ignoreBrokenPipes();

// Gives standard output, standard input and standard error a place before a run that talks on
// them (headless, the usage, a refused command line). On Windows the program is a window
// program, which the system starts without a console: the console of the program that started
// it (a terminal's cmd) is joined, or, started alone, a console of its own is opened, hidden when
// whoever started it redirected standard output (it then only brings Ctrl+C and the console's
// other events); streams that a caller redirected (a file, a pipe) stay as they are. The output
// code page is UTF-8, as the lines are. Nothing on POSIX, whose terminal is always there. The entry
// point, before the first line; once is enough, later calls do nothing.
void prepareConsoleOutput();

// Sets what forms the notice of dropped lines; without one, dropped lines leave no notice. Set
// by the entry point before the first echo.
void setDroppedLinesNotice(DroppedLinesNotice notice);

// Queues the text and a line end for standard output and returns at once: the text is dropped
// when the queue is full or the echo has ended. Starts the writing thread on first use. Any
// thread; never waits for standard output.
void echoLine(std::string_view text);

// Waits until every queued line has been written, the echo has ended, or no line has gone out
// for stallLimit (standard output is full and nobody reads it). The entry point before the
// process ends, so that lines a reader would still take are not lost; tests. Any thread.
void drainEcho(std::chrono::milliseconds stallLimit);

}  // namespace tolvex::platform
