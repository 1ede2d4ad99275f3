#include "ui/event_list_box.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <vector>

namespace tolvex::ui {

namespace {

// The list keeps the newest lines only: a server that runs for days would otherwise grow it
// by a few lines for every request until memory runs out. The oldest lines go in batches, so
// that trimming costs little per line; the log file keeps everything.
constexpr std::size_t kKeptLines = 10000;
constexpr std::size_t kTrimBatch = 1000;

}  // namespace

struct EventListBox::Pending {
    std::mutex lock;
    std::deque<std::string> lines;  // oldest first, at most kKeptLines
    bool selectFirst = false;       // "select the first line" came after the last of the lines
    bool callOnItsWay = false;      // a call to take them is on its way to the window thread
};

EventListBox::EventListBox(platform::WindowSystem& windowSystem, platform::ControlHandle list)
    : m_windowSystem(windowSystem),
      m_list(list),
      m_windowThread(std::this_thread::get_id()),
      m_pending(std::make_shared<Pending>()) {}

void EventListBox::appendLine(const std::string& line) {
    std::unique_lock hold(m_pending->lock);
    m_pending->lines.push_back(line);
    if (m_pending->lines.size() > kKeptLines) {
        m_pending->lines.pop_front();
    }
    m_pending->selectFirst = false;
    handOver(hold);
}

void EventListBox::selectFirstLine() {
    std::unique_lock hold(m_pending->lock);
    m_pending->selectFirst = true;
    handOver(hold);
}

void EventListBox::handOver(std::unique_lock<std::mutex>& hold) {
    if (onWindowThread()) {
        // Whatever other threads left waiting goes first, which keeps every thread's order.
        hold.unlock();
        deliver(m_windowSystem, m_list, *m_pending, false);
        return;
    }
    if (m_pending->callOnItsWay) {
        return;  // it takes this change too
    }
    m_pending->callOnItsWay = true;
    // Handed over under the lock: a thread that finds the call on its way and then posts a
    // call of its own knows that its line is shown first.
    platform::WindowSystem* windowSystem = &m_windowSystem;
    m_windowSystem.postToWindowThreadSoon([windowSystem, list = m_list, pending = m_pending] {
        deliver(*windowSystem, list, *pending, true);
    });
}

void EventListBox::deliver(platform::WindowSystem& windowSystem, platform::ControlHandle list,
                           Pending& pending, bool endsTheCall) {
    std::vector<std::string> lines;
    bool selectFirst = false;
    {
        const std::lock_guard hold(pending.lock);
        lines.assign(std::make_move_iterator(pending.lines.begin()),
                     std::make_move_iterator(pending.lines.end()));
        pending.lines.clear();
        selectFirst = pending.selectFirst;
        pending.selectFirst = false;
        if (endsTheCall) {
            pending.callOnItsWay = false;
        }
    }
    if (lines.empty() && !selectFirst) {
        return;
    }
    int count = windowSystem.listLineCount(list);
    if (!lines.empty()) {
        // Trimmed before the batch is added, as line by line it would have been trimmed on the
        // way: the list never holds more than it keeps plus one trim batch.
        const std::size_t total = static_cast<std::size_t>(count) + lines.size();
        if (total >= kKeptLines + kTrimBatch) {
            const std::size_t removed =
                std::min(static_cast<std::size_t>(count), total - kKeptLines);
            windowSystem.removeOldestListLines(list, static_cast<int>(removed));
        }
        count = windowSystem.addListLines(list, lines);
    }
    windowSystem.selectListLine(list, selectFirst ? 0 : count - 1);
}

}  // namespace tolvex::ui
