#include "core/event_log.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/file_error.h"

namespace tolvex::core {

namespace {

std::mutex logLock;
std::atomic<platform::FileDescriptor> logFile{platform::kNoFile};
std::vector<EventListSink*> sinks;  // guarded by logLock

void appendToFile(std::string_view entry) {
    platform::writeAll(logFile.load(), entry.data(), entry.size());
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

}  // namespace

void EventLog::openFile(const char* path) {
    std::lock_guard<std::mutex> hold(logLock);
    platform::closeDescriptor(logFile.exchange(platform::kNoFile));
    logFile.store(platform::openAppendDescriptor(path));
}

void EventLog::write(std::string_view text) {
    std::string date = platform::localDateText();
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
    std::string date = platform::localDateText();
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
    platform::closeDescriptor(logFile.exchange(platform::kNoFile));
}

platform::FileDescriptor EventLog::fileDescriptor() {
    return logFile.load();
}

void EventLog::forgetFileForCrash() {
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
