// The one channel through which every part of the program tells the user what happens.
//
// Each line goes to the log file ("pelmora.log" in the working directory, each entry stamped with
// the date) and to every subscribed event list (the window's list box, a test's recorder). One
// lock is held around each whole line, so lines from different threads never interleave (the
// other locks of the program: docs/architecture.md).
//
// The program has its file entries written by a thread of its own (LogFileWrites::OnOwnThread):
// a caller only copies its entry into a fixed buffer of bytes, and the writer thread writes out
// whatever has gathered there in one write, so a busy accept loop never waits for the disk. The
// buffer is plain memory the crash handler can reach: a fault writes out what the writer thread
// has not (writeOutForCrash), so an entry whose write returned is in the file after a crash, in
// its place among the others.
#pragma once

#include <string>
#include <string_view>

#include "platform/raw_file.h"

namespace tolvex::core {

// An event list that shows the log's lines: the window's list box, or a test's recorder.
class EventListSink {
public:
    virtual ~EventListSink() = default;
    // Appends a line and selects it (the empty text is a blank line). Called with the log's lock
    // held, from any thread: it must hand the line over without waiting for the window thread.
    virtual void appendLine(const std::string& line) = 0;
    // Selects the first line and scrolls it into view (EventLog::selectFirstLine). Called with
    // the log's lock held, from any thread, like appendLine.
    virtual void selectFirstLine() = 0;
};

// Who writes the file entries: the thread that logs, before write returns, or the log's writer
// thread soon after (the order of the entries is the same either way).
enum class LogFileWrites { OnCallingThread, OnOwnThread };

class EventLog {
public:
    // Opens the log file for appending, creating it when missing; closes a file opened before,
    // once every entry for it is written. Called by the entry point before any other thread
    // exists (and by tests). A file that cannot be opened drops every file entry silently. With
    // OnOwnThread the writer thread starts on first use; when it cannot be started the entries
    // are written on the calling thread.
    static void openFile(const char* path, LogFileWrites writes = LogFileWrites::OnCallingThread);

    // Adds one line: the empty text adds a blank line to the lists only; any other text becomes
    // a dated file entry (ctime date line, then "   " and the text) and a list line. Any
    // thread.
    static void write(std::string_view text);

    // Selects the first line of every event list and scrolls it into view; writes nothing to
    // the file. In order with the lines written before it. Any thread (the window, after the
    // read-me).
    static void selectFirstLine();

    // Writes each line of a "\n"-separated group with write(). Any thread.
    static void writeLines(std::string_view lines);

    // Reports the description of the calling thread's last error: nothing for "No error" and
    // "Result too large"; otherwise write(description) and a second, direct file entry (date
    // line, "   ", the description, "   "), both under one hold of the lock. Any thread.
    static void reportErrno(std::string_view description);

    // Reports the calling thread's last recorded file error (platform/file_error.h) as
    // reportErrno does, then forgets it, so the failure is told once, by the step that reports
    // after the operation that failed, and never again by a later refresh of the same thread.
    // Any thread.
    static void reportLastFileError();

    // Closes the log file once every entry written so far is in it; later file entries are
    // dropped while the lists still get lines. Any thread; the entry point before the process
    // ends, so that no entry still waiting for the writer thread is lost.
    static void close();

    // For the crash handler, which may not take the lock: stops the writer thread, writes out
    // every entry it has not written yet (after the write it may be making, which it lets
    // finish for a moment, or whose part already in the file it tells from the file's size),
    // then closes the file. A lastText that is not empty goes in after them as one more entry,
    // dated by the clock (platform::crashDateText): the crash line, so that the log tells of
    // the crash and not only standard output. Signal-safe; called once, by the first faulting
    // thread.
    static void writeOutForCrash(std::string_view lastText = {});

    // Subscribes or unsubscribes an event list. Any thread; the sink must outlive its
    // subscription.
    static void subscribe(EventListSink* sink);
    static void unsubscribe(EventListSink* sink);
};

}  // namespace tolvex::core
