#include "ui/event_list_box.h"

namespace tolvex::ui {

namespace {

// The list keeps the newest lines only: a server that runs for days would otherwise grow it
// by a few lines for every request until memory runs out. The oldest lines go in batches, so
// that trimming costs little per line; the log file keeps everything.
constexpr int kKeptLines = 10000;
constexpr int kTrimBatch = 1000;

void addAndSelect(platform::WindowSystem& windowSystem, platform::ControlHandle list,
                  const std::string& line) {
    int added = windowSystem.addListLine(list, line);
    if (added >= kKeptLines + kTrimBatch) {
        windowSystem.removeOldestListLines(list, kTrimBatch);
        added -= kTrimBatch;
    }
    windowSystem.selectListLine(list, added);
}

}  // namespace

EventListBox::EventListBox(platform::WindowSystem& windowSystem, platform::ControlHandle list)
    : m_windowSystem(windowSystem), m_list(list), m_windowThread(std::this_thread::get_id()) {}

void EventListBox::appendLine(const std::string& line) {
    if (onWindowThread()) {
        addAndSelect(m_windowSystem, m_list, line);
        return;
    }
    platform::WindowSystem* windowSystem = &m_windowSystem;
    platform::ControlHandle list = m_list;
    m_windowSystem.postToWindowThreadSoon(
        [windowSystem, list, line] { addAndSelect(*windowSystem, list, line); });
}

void EventListBox::selectFirstLine() {
    if (onWindowThread()) {
        m_windowSystem.selectListLine(m_list, 0);
        return;
    }
    platform::WindowSystem* windowSystem = &m_windowSystem;
    platform::ControlHandle list = m_list;
    m_windowSystem.postToWindowThreadSoon(
        [windowSystem, list] { windowSystem->selectListLine(list, 0); });
}

}  // namespace tolvex::ui
