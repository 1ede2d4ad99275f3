// An event list that records the lines the event log gives it, for tests that look at what was
// logged (and in which order) without a window.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/event_log.h"

namespace tolvex::testing {

// Any thread: the log calls it from whichever thread writes a line.
class LineRecorder : public core::EventListSink {
public:
    void appendLine(const std::string& line) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(line);
    }
    void selectFirstLine() override {}
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    bool contains(const std::string& line) {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const std::string& each : m_lines) {
            if (each == line) {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

}  // namespace tolvex::testing
