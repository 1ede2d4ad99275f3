#include "ui/event_list_box.h"

#include <mutex>
#include <optional>
#include <vector>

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

// What other threads handed over and the window thread has not taken yet: a line to add, or
// (no line) the first line to select. A call to take them is on its way exactly while some wait.
struct EventListBox::Waiting {
    std::mutex lock;
    std::vector<std::optional<std::string>> entries;

    void hand(platform::WindowSystem& windowSystem, platform::ControlHandle list,
              const std::shared_ptr<Waiting>& self, std::optional<std::string> entry) {
        std::lock_guard<std::mutex> hold(lock);
        entries.push_back(std::move(entry));
        if (entries.size() > 1) {
            return;
        }
        platform::WindowSystem* system = &windowSystem;
        windowSystem.postToWindowThreadSoon([system, list, self] { self->takeAll(*system, list); });
    }

    void takeAll(platform::WindowSystem& windowSystem, platform::ControlHandle list) {
        std::vector<std::optional<std::string>> taken;
        {
            std::lock_guard<std::mutex> hold(lock);
            taken.swap(entries);
        }
        for (const std::optional<std::string>& entry : taken) {
            if (entry) {
                addAndSelect(windowSystem, list, *entry);
            } else {
                windowSystem.selectListLine(list, 0);
            }
        }
    }
};

EventListBox::EventListBox(platform::WindowSystem& windowSystem, platform::ControlHandle list)
    : m_windowSystem(windowSystem),
      m_list(list),
      m_windowThread(std::this_thread::get_id()),
      m_waiting(std::make_shared<Waiting>()) {}

void EventListBox::appendLine(const std::string& line) {
    if (onWindowThread()) {
        addAndSelect(m_windowSystem, m_list, line);
        return;
    }
    m_waiting->hand(m_windowSystem, m_list, m_waiting, line);
}

void EventListBox::selectFirstLine() {
    if (onWindowThread()) {
        m_windowSystem.selectListLine(m_list, 0);
        return;
    }
    m_waiting->hand(m_windowSystem, m_list, m_waiting, std::nullopt);
}

}  // namespace tolvex::ui
