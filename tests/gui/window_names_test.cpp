// The Qt window's event list shows the names the log holds by the rule the headless program's
// standard output follows (tests/program/display_names_test.cpp): a line naming a file in any
// script is the log's very bytes when they are valid UTF-8, and their Windows-1252 reading
// otherwise.
#include <gtest/gtest.h>

#include <QListWidget>

#include <string>

#include "core/event_log.h"
#include "gui/qt_test_support.h"
#include "support/displayed_names.h"
#include "support/shared_state.h"
#include "support/working_folder.h"
#include "ui/main_window.h"

namespace tolvex {
namespace {

using testing::kDisplayedNames;

TEST(WindowNames, TheEventListShowsEachLineAsTheLogHoldsIt) {
    testing::WorkingFolder folder;
    testing::resetSharedState();
    testing::writeFile("config.ini", "language EN\n");
    core::EventLog::openFile("pelmora.log");
    std::unique_ptr<platform::WindowSystem> windowSystem = testing::makeOffscreenQtWindowSystem();
    auto window = std::make_unique<ui::MainWindow>(*windowSystem);
    ASSERT_TRUE(window->create());
    window->show();

    // As the request path logs them (escapeControlBytes leaves each of these names whole).
    for (const testing::DisplayedName& name : kDisplayedNames) {
        core::EventLog::write("127.0.0.1 : www/" + std::string(name.bytes) + ".txt");
    }
    auto* list = qobject_cast<QListWidget*>(
        platform::controlWidget(*windowSystem, window->controls().eventList));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(testing::processEventsUntil(
        [list] { return list->count() >= static_cast<int>(kDisplayedNames.size()); }));
    core::EventLog::close();

    const std::string logged = testing::readFile("pelmora.log");
    const int first = list->count() - static_cast<int>(kDisplayedNames.size());
    for (std::size_t at = 0; at < kDisplayedNames.size(); ++at) {
        const testing::DisplayedName& name = kDisplayedNames[at];
        SCOPED_TRACE(name.what);
        EXPECT_NE(logged.find("   127.0.0.1 : www/" + std::string(name.bytes) + ".txt\n"),
                  std::string::npos);
        const QByteArray shown = list->item(first + static_cast<int>(at))->text().toUtf8();
        EXPECT_EQ(std::string(shown.constData(), static_cast<std::size_t>(shown.size())),
                  "127.0.0.1 : www/" + std::string(name.shown) + ".txt");
    }
    window.reset();
    windowSystem.reset();
    testing::resetSharedState();
}

}  // namespace
}  // namespace tolvex
