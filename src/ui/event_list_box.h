// The window's list box as an event list of the log: lines from any thread reach it in each
// thread's order, and no thread but the window thread ever waits for the window thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/event_log.h"
#include "platform/window/window_system.h"

namespace tolvex::ui {

class EventListBox : public core::EventListSink {
public:
    // Constructed on the window thread, which it remembers. Does not subscribe itself.
    EventListBox(platform::WindowSystem& windowSystem, platform::ControlHandle list);

    // Lines and "select the first line" wait, in their order, in a small store of their own; the
    // window thread takes everything waiting in one batch: one addListLines, at most one trim
    // and one selection (the last line, or the first line when that came last). On the window
    // thread the batch is taken at once. From any other thread, one call at a time is handed
    // over with postToWindowThreadSoon and takes whatever has come meanwhile: the caller never
    // waits (Stop holds the window thread while workers log), and a busy server costs the window
    // thread one call per batch, however many lines it logs. Only the newest lines the list
    // keeps can wait: older ones would be trimmed away at once, so they are dropped before they
    // ever reach the list (the log file keeps every line).
    void appendLine(const std::string& line) override;
    void selectFirstLine() override;

private:
    struct Pending;

    bool onWindowThread() const { return std::this_thread::get_id() == m_windowThread; }
    // Called with m_pending's lock held (the hold) after a change to what waits.
    void handOver(std::unique_lock<std::mutex>& hold);
    // Takes everything waiting and shows it. Window thread; endsTheCall for the handed-over
    // call, whose successor may be handed over from the moment it has taken the lines.
    static void deliver(platform::WindowSystem& windowSystem, platform::ControlHandle list,
                        Pending& pending, bool endsTheCall);

    platform::WindowSystem& m_windowSystem;
    platform::ControlHandle m_list;
    std::thread::id m_windowThread;
    // Shared with the call on its way to the window thread, which may outlive this object.
    std::shared_ptr<Pending> m_pending;
};

}  // namespace tolvex::ui
