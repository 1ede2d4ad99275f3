// The window's event list on the headless backend, counting what it costs the window thread:
// lines logged by workers while the window thread is busy elsewhere reach the list as one batch
// (one posted call, one insertion, at most one trim, one selection), only the newest lines the
// list keeps are ever added, and the selection of the first line keeps its place among the
// lines.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/event_log.h"
#include "support/fake_window_system.h"
#include "ui/event_list_box.h"

namespace tolvex {
namespace {

using platform::ControlHandle;

class CountingWindowSystem final : public testing::FakeWindowSystem {
public:
    CountingWindowSystem() : FakeWindowSystem(false) {}

    int addListLine(ControlHandle list, std::string_view text) override {
        ++linesAdded;
        return FakeWindowSystem::addListLine(list, text);
    }
    int addListLines(ControlHandle list, const std::vector<std::string>& lines) override {
        ++batches;
        linesAdded += static_cast<int>(lines.size());
        return FakeWindowSystem::addListLines(list, lines);
    }
    void selectListLine(ControlHandle list, int index) override {
        ++selections;
        FakeWindowSystem::selectListLine(list, index);
    }
    void removeOldestListLines(ControlHandle list, int count) override {
        ++trims;
        FakeWindowSystem::removeOldestListLines(list, count);
    }
    void postToWindowThreadSoon(std::function<void()> call) override {
        ++callsHandedOver;
        FakeWindowSystem::postToWindowThreadSoon(std::move(call));
    }

    // Runs the window thread's loop until everything handed over so far has run.
    void runWaitingCalls() {
        postToWindowThread([this] { quit(0); });
        runMessageLoop();
    }

    void resetCounts() { linesAdded = batches = selections = trims = callsHandedOver = 0; }

    // Written by the window thread, except callsHandedOver (the workers, joined before reading).
    int linesAdded = 0;
    int batches = 0;
    int selections = 0;
    int trims = 0;
    int callsHandedOver = 0;
};

ControlHandle createListBox(platform::WindowSystem& windowSystem) {
    platform::ControlDescription description;
    description.controlClass = platform::ControlClass::ListBox;
    return windowSystem.createControl(description);
}

// The event list of a list box, subscribed to the log for as long as it lives; the thread that
// makes it is its window thread.
struct SubscribedEventList {
    SubscribedEventList() { core::EventLog::subscribe(&box); }
    ~SubscribedEventList() { core::EventLog::unsubscribe(&box); }
    SubscribedEventList(const SubscribedEventList&) = delete;
    SubscribedEventList& operator=(const SubscribedEventList&) = delete;

    std::vector<std::string> lines() const { return windowSystem.listLines(list); }
    int selected() const { return windowSystem.selectedListLine(list); }

    CountingWindowSystem windowSystem;
    ControlHandle list = createListBox(windowSystem);
    ui::EventListBox box{windowSystem, list};
};

TEST(EventList, AFloodFromWorkersIsOneBatchOfTheNewestLinesTheListKeeps) {
    SubscribedEventList eventList;
    CountingWindowSystem& windowSystem = eventList.windowSystem;
    constexpr int kOldLines = 5000;
    constexpr int kWorkers = 4;
    constexpr int kLinesEach = 5000;
    constexpr std::size_t kKept = 10000;
    for (int line = 0; line < kOldLines; ++line) {
        core::EventLog::write("old " + std::to_string(line));
    }
    windowSystem.resetCounts();

    // The window thread takes no calls while the workers log, as when it is busy.
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
        workers.emplace_back([worker] {
            for (int line = 0; line < kLinesEach; ++line) {
                core::EventLog::write(std::to_string(worker) + " " + std::to_string(line));
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    windowSystem.runWaitingCalls();

    EXPECT_EQ(windowSystem.callsHandedOver, 1);
    EXPECT_EQ(windowSystem.batches, 1);
    EXPECT_EQ(windowSystem.linesAdded, static_cast<int>(kKept)) << "only the newest are added";
    EXPECT_EQ(windowSystem.trims, 1);
    EXPECT_EQ(windowSystem.selections, 1);
    ASSERT_EQ(eventList.lines().size(), kKept) << "every old line trimmed, the newest kept";
    EXPECT_EQ(eventList.selected(), static_cast<int>(kKept) - 1);
    // Each worker's kept lines in its own order, without a gap, up to its last. A worker that
    // the scheduler ran to its end early may have no line among the newest at all.
    std::vector<int> next(kWorkers, -1);
    for (const std::string& line : eventList.lines()) {
        const int worker = std::stoi(line);
        ASSERT_GE(worker, 0) << line;
        ASSERT_LT(worker, kWorkers) << line;
        const int number = std::stoi(line.substr(line.find(' ') + 1));
        int& expected = next[static_cast<std::size_t>(worker)];
        if (expected >= 0) {
            EXPECT_EQ(number, expected) << line;
        }
        expected = number + 1;
    }
    for (int worker = 0; worker < kWorkers; ++worker) {
        if (next[static_cast<std::size_t>(worker)] >= 0) {
            EXPECT_EQ(next[static_cast<std::size_t>(worker)], kLinesEach) << "worker " << worker;
        }
    }
}

// Logs a line, or selects the first line for kSelectFirst.
constexpr const char* kSelectFirst = "(select the first line)";
void logOrSelect(const std::string& text) {
    if (text == kSelectFirst) {
        core::EventLog::selectFirstLine();
    } else {
        core::EventLog::write(text);
    }
}

TEST(EventList,
     TheFirstLineSelectionAndTheWindowThreadsOwnLinesKeepTheirPlaceAmongTheWaitingLines) {
    struct Case {
        const char* name;
        std::vector<std::string> fromWorker;  // logged while the window thread is busy
        std::vector<std::string> fromWindow;  // then logged on the window thread
        std::vector<std::string> shown;
        int selected;
    };
    // In the cases, kSelectFirst stands for EventLog::selectFirstLine(), any other text for a line.
    const std::vector<Case> cases = {
        {"selecting last selects the first line", {"a", "b", kSelectFirst}, {}, {"a", "b"}, 0},
        {"a line after the selection is selected", {kSelectFirst, "a", "b"}, {}, {"a", "b"}, 1},
        {"the selection between lines", {"a", kSelectFirst, "b"}, {}, {"a", "b"}, 1},
        {"the window thread's line comes after the waiting ones",
         {"a", "b"},
         {"c"},
         {"a", "b", "c"},
         2},
        {"the window thread's selection comes after the waiting lines",
         {"a", "b"},
         {kSelectFirst},
         {"a", "b"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubscribedEventList eventList;
        std::thread worker([&c] {
            for (const std::string& text : c.fromWorker) {
                logOrSelect(text);
            }
        });
        worker.join();
        for (const std::string& text : c.fromWindow) {
            logOrSelect(text);
        }
        eventList.windowSystem.runWaitingCalls();
        EXPECT_EQ(eventList.lines(), c.shown);
        EXPECT_EQ(eventList.selected(), c.selected);
        EXPECT_EQ(eventList.windowSystem.callsHandedOver, 1);
    }
}

}  // namespace
}  // namespace tolvex
