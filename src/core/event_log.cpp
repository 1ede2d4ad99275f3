#include "core/event_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/before_blocking.h"
#include "platform/clock.h"
#include "platform/crash_support.h"
#include "platform/file_error.h"

namespace tolvex::core {

namespace {

std::mutex logLock;
std::atomic<platform::FileDescriptor> logFile{platform::kNoFile};  // changed under logLock
std::vector<EventListSink*> sinks;                                 // guarded by logLock
bool writesOnOwnThread = false;                                    // guarded by logLock
bool writerStarted = false;                                        // guarded by logLock

// Where the writer thread sleeps while nothing waits to be written. A lock of its own, never
// logLock: a caller that holds logLock while it waits for the writer (close) must not keep a
// woken writer from going on. The conditions are never destroyed: the writer thread still waits
// on one while the process ends, and destroying a condition with a waiter hangs the end.
std::mutex wakeLock;
std::condition_variable& entryQueued = *new std::condition_variable;
std::atomic<bool> writerAsleep{false};

// The entries waiting for the writer thread. Bytes go in at queuedEnd and out at writtenEnd,
// both counts since the start that only grow; a byte's place is its count modulo the size. Plain
// static memory, so the crash handler can write it out without allocating or locking.
constexpr std::size_t kBufferSize = 256 * 1024;
char entryRing[kBufferSize];
std::atomic<std::uint64_t> queuedEnd{0};   // raised under logLock, after the bytes are in
std::atomic<std::uint64_t> writtenEnd{0};  // raised by the writer thread, after its write

// Callers that wait for the writer: for room in the buffer, or for the file to catch up. A lock
// of their own, so the writer never needs logLock while there is something to write.
std::mutex progressLock;
std::condition_variable& writerProgressed = *new std::condition_variable;
std::atomic<int> progressWaiters{0};

// The writer's write against the crash handler: the writer claims each write (Idle to Writing)
// and gives it back after; the handler takes the buffer for good (Taken). A write the handler
// finds under way either lands (the writer says so, and writes no more) or, when the handler
// runs on the writer thread itself, is measured against the file's size.
enum Flight : int { kIdle, kWriting, kTaken };
std::atomic<int> flight{kIdle};
std::atomic<bool> flightLanded{false};
std::atomic<std::uint64_t> flightEnd{0};
std::atomic<long> writerThread{0};
// The file's size and writtenEnd when the file was opened: without another program appending,
// the file then holds exactly the bytes up to writtenEnd.
std::atomic<long long> sizeAtOpen{0};
std::atomic<std::uint64_t> writtenAtOpen{0};

// A run of entries: kRunLength writes or more, each begun within kRunGap of the one before. While
// one lasts the writer pauses kGatherPause after each write.
constexpr int kRunLength = 16;
constexpr std::chrono::milliseconds kRunGap{2};
constexpr std::chrono::milliseconds kGatherPause{1};

// The handler waits this long for a write under way before it measures the file instead.
constexpr int kLandingWaitMilliseconds = 1000;

// Writes the buffer's bytes [from, to) with write() only. Signal-safe.
void writeBuffered(platform::FileDescriptor file, std::uint64_t from, std::uint64_t to) {
    while (from < to) {
        std::size_t at = static_cast<std::size_t>(from % kBufferSize);
        std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kBufferSize - at));
        platform::writeAll(file, entryRing + at, length);
        from += length;
    }
}

void wakeProgressWaiters() {
    if (progressWaiters.load() > 0) {
        { std::lock_guard<std::mutex> hold(progressLock); }
        writerProgressed.notify_all();
    }
}

// Waits, with or without logLock held, until the condition holds; the writer thread makes it
// true without logLock.
template <typename Condition>
void waitForWriter(Condition condition) {
    std::unique_lock<std::mutex> hold(progressLock);
    progressWaiters.fetch_add(1);
    writerProgressed.wait(hold, condition);
    progressWaiters.fetch_sub(1);
}

// Every entry queued so far is in the file and no write is under way. Called with logLock held,
// which keeps new entries out.
void waitUntilWrittenOut() {
    waitForWriter(
        [] { return writtenEnd.load() == queuedEnd.load() && flight.load() != kWriting; });
}

[[noreturn]] void parkForever() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// Writes out whatever has gathered in the buffer, in one write, as soon as there is any; the
// entries that come while it writes go out together in the next write. During a long run of
// entries (a busy server logs two per client) it also pauses briefly after each write, so that
// more gather and no caller has to wake it. Outside such a run an entry is written at once: a
// quiet server's line is in the file a moment after it is logged, not a pause later.
void writerMain() {
    writerThread.store(platform::currentThreadNumber());
    std::chrono::steady_clock::time_point lastWriteEnded;
    int writesInRun = 0;
    bool gatherFirst = false;
    for (;;) {
        std::uint64_t from = writtenEnd.load();
        std::uint64_t to = queuedEnd.load();
        if (from == to && gatherFirst) {
            gatherFirst = false;
            std::this_thread::sleep_for(kGatherPause);
            continue;
        }
        if (from == to) {
            std::unique_lock<std::mutex> hold(wakeLock);
            writerAsleep.store(true);
            entryQueued.wait(hold, [] { return queuedEnd.load() != writtenEnd.load(); });
            writerAsleep.store(false);
            continue;
        }
        auto began = std::chrono::steady_clock::now();
        flightEnd.store(to);
        int expected = kIdle;
        if (!flight.compare_exchange_strong(expected, kWriting)) {
            parkForever();  // the crash handler has the buffer
        }
        writeBuffered(logFile.load(), from, to);
        writtenEnd.store(to);
        expected = kWriting;
        if (!flight.compare_exchange_strong(expected, kIdle)) {
            flightLanded.store(true);
            parkForever();
        }
        writesInRun = began - lastWriteEnded < kRunGap ? writesInRun + 1 : 0;
        gatherFirst = writesInRun >= kRunLength;
        lastWriteEnded = std::chrono::steady_clock::now();
        wakeProgressWaiters();
    }
}

// Queues the entry for the writer thread, waiting for room when the buffer is full (the disk is
// behind); logLock held all along, so another thread's entry never cuts into it.
void queueEntry(std::string_view entry) {
    while (!entry.empty()) {
        std::uint64_t end = queuedEnd.load();
        std::uint64_t room = kBufferSize - (end - writtenEnd.load());
        if (room == 0) {
            // The disk is behind and this may wait long: a poller serving here hands its
            // polling on first (the step takes no lock of the log's).
            platform::runBeforeBlocking();
            waitForWriter([end] { return writtenEnd.load() + kBufferSize > end; });
            continue;
        }
        std::size_t at = static_cast<std::size_t>(end % kBufferSize);
        std::size_t length = static_cast<std::size_t>(
            std::min<std::uint64_t>({room, entry.size(), kBufferSize - at}));
        std::memcpy(entryRing + at, entry.data(), length);
        queuedEnd.store(end + length);
        entry.remove_prefix(length);
        if (writerAsleep.load()) {
            { std::lock_guard<std::mutex> wake(wakeLock); }
            entryQueued.notify_one();
        }
    }
}

// Called with logLock held.
void appendToFile(std::string_view entry) {
    platform::FileDescriptor file = logFile.load();
    if (file == platform::kNoFile) {
        return;
    }
    if (writesOnOwnThread) {
        queueEntry(entry);
    } else {
        platform::writeAll(file, entry.data(), entry.size());
    }
}

// Starts the writer thread once; false when no thread could be had. Called with logLock held.
bool startWriter() {
    if (!writerStarted) {
        try {
            std::thread(writerMain).detach();
        } catch (const std::system_error&) {
            return false;
        }
        writerStarted = true;
    }
    return true;
}

std::string datedEntry(const std::string& date, std::string_view text, std::string_view tail) {
    std::string entry;
    entry.reserve(date.size() + text.size() + 16);
    entry.append(date).append(platform::kTextLineEnd);
    entry.append("   ").append(text).append(tail).append(platform::kTextLineEnd);
    return entry;
}

void writeLocked(const std::string& date, std::string_view text) {
    if (!text.empty()) {
        appendToFile(datedEntry(date, text, ""));
    }
    std::string line(text);
    for (EventListSink* sink : sinks) {
        sink->appendLine(line);
    }
}

// Closes the file once its last entry is out. Called with logLock held.
void closeLocked() {
    waitUntilWrittenOut();
    platform::closeDescriptor(logFile.exchange(platform::kNoFile));
}

}  // namespace

void EventLog::openFile(const char* path, LogFileWrites writes) {
    std::lock_guard<std::mutex> hold(logLock);
    closeLocked();
    platform::FileDescriptor file = platform::openAppendDescriptor(path);
    writesOnOwnThread =
        writes == LogFileWrites::OnOwnThread && file != platform::kNoFile && startWriter();
    sizeAtOpen.store(platform::descriptorSize(file));
    writtenAtOpen.store(writtenEnd.load());
    logFile.store(file);
}

void EventLog::write(std::string_view text) {
    const std::string& date = platform::localDateText();
    std::lock_guard<std::mutex> hold(logLock);
    writeLocked(date, text);
}

void EventLog::selectFirstLine() {
    std::lock_guard<std::mutex> hold(logLock);
    for (EventListSink* sink : sinks) {
        sink->selectFirstLine();
    }
}

void EventLog::writeLines(std::string_view lines) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = lines.find('\n', start);
        write(lines.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return;
        }
        start = end + 1;
    }
}

void EventLog::reportErrno(std::string_view description) {
    std::string copy(description.substr(0, 1023));
    if (copy == "No error" || copy == "Result too large") {
        return;
    }
    const std::string& date = platform::localDateText();
    std::lock_guard<std::mutex> hold(logLock);
    writeLocked(date, copy);
    appendToFile(datedEntry(date, copy, "   "));
}

void EventLog::reportLastFileError() {
    int error = platform::lastFileError();
    if (error == 0) {
        return;
    }
    platform::setLastFileError(0);
    reportErrno(platform::describeFileError(error));
}

void EventLog::close() {
    std::lock_guard<std::mutex> hold(logLock);
    closeLocked();
}

void EventLog::writeOutForCrash(std::string_view lastText) {
    platform::FileDescriptor file = logFile.load();
    if (flight.exchange(kTaken) == kWriting) {
        // The writer thread is in its write: unless this is that thread, it finishes in a
        // moment and then writes no more.
        bool onWriter = platform::currentThreadNumber() == writerThread.load();
        for (int waited = 0; !onWriter && !flightLanded.load() && waited < kLandingWaitMilliseconds;
             ++waited) {
            platform::pauseForCrash(1);
        }
        if (!flightLanded.load()) {
            // Stopped inside it: whatever part reached the file is not written twice.
            long long size = platform::descriptorSize(file);
            std::uint64_t inFile = writtenAtOpen.load() + static_cast<std::uint64_t>(std::max(
                                                              0LL, size - sizeAtOpen.load()));
            writtenEnd.store(std::clamp(inFile, writtenEnd.load(), flightEnd.load()));
        }
    }
    writeBuffered(file, writtenEnd.load(), queuedEnd.load());
    if (!lastText.empty() && file != platform::kNoFile) {
        // One entry in a buffer of the stack, in one write, as datedEntry lays it out.
        char entry[640];
        char date[25];
        platform::crashDateText(date);
        std::size_t length = 0;
        auto append = [&entry, &length](std::string_view piece) {
            std::size_t taken = std::min(piece.size(), sizeof entry - length);
            std::memcpy(entry + length, piece.data(), taken);
            length += taken;
        };
        append(std::string_view(date, 24));
        append(platform::kTextLineEnd);
        append("   ");
        append(lastText.substr(0, 512));
        append(platform::kTextLineEnd);
        platform::writeAll(file, entry, length);
    }
    platform::closeDescriptor(file);
    logFile.store(platform::kNoFile);
}

void EventLog::subscribe(EventListSink* sink) {
    std::lock_guard<std::mutex> hold(logLock);
    sinks.push_back(sink);
}

void EventLog::unsubscribe(EventListSink* sink) {
    std::lock_guard<std::mutex> hold(logLock);
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

}  // namespace tolvex::core
