// The window's list box as an event list of the log: lines from any thread reach it in each
// thread's order, and no thread but the window thread ever waits for the window thread.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "core/event_log.h"
#include "platform/window/window_system.h"

namespace tolvex::ui {

class EventListBox : public core::EventListSink {
public:
    // Constructed on the window thread, which it remembers. Does not subscribe itself.
    EventListBox(platform::WindowSystem& windowSystem, platform::ControlHandle list);

    // On the window thread the line is added at once. From any other thread it joins the lines
    // waiting for the window thread, which takes all of them at its next turn: the caller never
    // waits (Stop holds the window thread while workers log), each thread's order is kept, and
    // a busy server wakes the window thread once per batch rather than once per line.
    void appendLine(const std::string& line) override;
    void selectFirstLine() override;

    struct Waiting;

private:
    bool onWindowThread() const { return std::this_thread::get_id() == m_windowThread; }

    platform::WindowSystem& m_windowSystem;
    platform::ControlHandle m_list;
    std::thread::id m_windowThread;
    // Shared with the calls posted to the window thread, which may run after this is gone.
    std::shared_ptr<Waiting> m_waiting;
};

}  // namespace tolvex::ui
