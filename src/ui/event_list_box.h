// The window's list box as an event list of the log: lines from any thread reach it in each
// thread's order, and no thread but the window thread ever waits for the window thread.
#pragma once

#include <string>
#include <thread>

#include "core/event_log.h"
#include "platform/window/window_system.h"

namespace tolvex::ui {

class EventListBox : public core::EventListSink {
public:
    // Constructed on the window thread, which it remembers. Does not subscribe itself.
    EventListBox(platform::WindowSystem& windowSystem, platform::ControlHandle list);

    // On the window thread the line is added at once. From any other thread it is handed over
    // with postToWindowThreadSoon, so it reaches the window thread in its timed batch: the caller
    // never waits (Stop holds the window thread while workers log), each thread's order is kept,
    // and a busy server wakes the window thread once per batch rather than once per line.
    void appendLine(const std::string& line) override;
    void selectFirstLine() override;

private:
    bool onWindowThread() const { return std::this_thread::get_id() == m_windowThread; }

    platform::WindowSystem& m_windowSystem;
    platform::ControlHandle m_list;
    std::thread::id m_windowThread;
};

}  // namespace tolvex::ui
