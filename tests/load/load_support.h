// Helpers of the load and fault tests: an answer split into status line and body, the texts of
// the log's entries, the window driver's status line, and client threads that always end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program/child_process.h"
#include "support/eventually.h"
#include "support/working_folder.h"

namespace tolvex::testing {

struct Answer {
    std::string statusLine;  // without its line end; empty when nothing came
    std::string body;        // everything after the empty line that ends the header
};

inline Answer splitAnswer(const std::string& raw) {
    Answer answer;
    std::size_t lineEnd = raw.find("\r\n");
    std::size_t headerEnd = raw.find("\r\n\r\n");
    if (lineEnd == std::string::npos || headerEnd == std::string::npos) {
        return answer;
    }
    answer.statusLine = raw.substr(0, lineEnd);
    answer.body = raw.substr(headerEnd + 4);
    return answer;
}

// The text of every log entry, in file order: the lines after the date lines, without their
// three-space indent. Empty optional when the file is not a clean sequence of entries (a date
// line followed by an indented text line), which is what a torn or lost write would leave.
inline std::optional<std::vector<std::string>> logEntryTexts(const std::string& log) {
    std::vector<std::string> texts;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t dateEnd = log.find('\n', at);
        if (dateEnd == std::string::npos || dateEnd - at != 24) {
            return std::nullopt;
        }
        std::size_t textEnd = log.find('\n', dateEnd + 1);
        if (textEnd == std::string::npos || log.compare(dateEnd + 1, 3, "   ") != 0) {
            return std::nullopt;
        }
        texts.push_back(log.substr(dateEnd + 4, textEnd - dateEnd - 4));
        at = textEnd + 1;
    }
    return texts;
}

// Asks the window driver for its status line refreshed now and returns its text, or nullopt
// when no answer came within the limit.
inline std::optional<std::string> driverStatusLine(const ChildProcess& driver,
                                                   const std::filesystem::path& standardOutput,
                                                   std::chrono::milliseconds limit) {
    const std::string marker = "status:";
    std::size_t before = 0;
    std::string text = readFile(standardOutput);
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + 1)) {
        ++before;
    }
    driver.writeInput("status");
    std::optional<std::string> shown;
    eventually(
        [&] {
            text = readFile(standardOutput);
            std::size_t count = 0;
            std::size_t last = std::string::npos;
            for (std::size_t at = text.find(marker); at != std::string::npos;
                 at = text.find(marker, at + 1)) {
                ++count;
                last = at;
            }
            std::size_t end = last == std::string::npos ? last : text.find('\n', last);
            if (count > before && end != std::string::npos) {
                shown = text.substr(last + marker.size(), end - last - marker.size());
            }
            return shown.has_value();
        },
        limit);
    return shown;
}

// Threads that the owner joins on destruction, so that a failed assertion never leaves one
// running; each body must end by itself (bounded loops, socket time-outs).
class ClientThreads {
public:
    // stop, when given, is raised before the join, so that loops that watch it end even when a
    // failed assertion leaves the test early.
    explicit ClientThreads(std::atomic<bool>* stop = nullptr) : m_stop(stop) {}
    ~ClientThreads() {
        if (m_stop) {
            m_stop->store(true);
        }
        join();
    }
    void run(std::function<void()> body) { m_threads.emplace_back(std::move(body)); }
    void join() {
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        m_threads.clear();
    }

private:
    std::atomic<bool>* m_stop;
    std::vector<std::thread> m_threads;
};

// Failures seen by many client threads, kept as a count and the first few descriptions.
class FailureList {
public:
    void add(std::string description) {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_count;
        if (m_first.size() < 5) {
            m_first.push_back(std::move(description));
        }
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_count;
    }
    std::string describe() const {
        std::lock_guard<std::mutex> hold(m_lock);
        std::string text;
        for (const std::string& one : m_first) {
            text += one + "\n";
        }
        return text;
    }

private:
    mutable std::mutex m_lock;
    std::size_t m_count = 0;
    std::vector<std::string> m_first;
};

}  // namespace tolvex::testing
