// The one channel through which every part of the program tells the user what happens.
//
// Each line goes to the log file ("pelmora.log" in the working directory, each entry stamped with
// the date) and to every subscribed event list (the window's list box, a test's recorder). One
// lock is held around each whole line, so lines from different threads never interleave (the
// other locks of the program: docs/architecture.md).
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

class EventLog {
public:
    // Opens the log file for appending, creating it when missing; closes a file opened before.
    // Called by the entry point before any other thread exists (and by tests). A file that
    // cannot be opened drops every file entry silently.
    static void openFile(const char* path);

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

    // Closes the log file; later file entries are dropped while the lists still get lines.
    static void close();

    // The open log file's descriptor (kNoFile when none), for the crash handler, which closes it
    // with platform::closeDescriptor without taking the lock.
    static platform::FileDescriptor fileDescriptor();
    // Forgets the descriptor without closing it (the crash handler closed it). Signal-safe.
    static void forgetFileForCrash();

    // Subscribes or unsubscribes an event list. Any thread; the sink must outlive its
    // subscription.
    static void subscribe(EventListSink* sink);
    static void unsubscribe(EventListSink* sink);
};

}  // namespace tolvex::core
