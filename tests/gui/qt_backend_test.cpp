// The Qt backend on its own, on Qt's offscreen platform: the sixteen controls of the main window
// created from their table, and what each kind of control draws and reports.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "gui/qt_test_support.h"
#include "platform/text_encoding.h"
#include "ui/window_layout.h"

namespace tolvex {
namespace {

using platform::ControlClass;
using platform::ControlDescription;
using platform::ControlHandle;

// The main window's controls in creation order, from the window's own table (captions in
// Windows-1252, French).
const std::vector<ControlDescription>& windowControls() {
    static const std::vector<ControlDescription> controls = [] {
        std::vector<ControlDescription> descriptions;
        for (const ui::ControlLayout& row : ui::windowLayout()) {
            descriptions.push_back(ui::controlDescription(row));
        }
        return descriptions;
    }();
    return controls;
}

const ControlHandle kStartButton = ui::controlHandle(&ui::WindowControls::startButton);
const ControlHandle kReadMeStopButton = ui::controlHandle(&ui::WindowControls::readMeStopButton);
const ControlHandle kFolderButton = ui::controlHandle(&ui::WindowControls::folderButton);
const ControlHandle kMaxClientsField = ui::controlHandle(&ui::WindowControls::maxClientsField);
const ControlHandle kPortField = ui::controlHandle(&ui::WindowControls::portField);
const ControlHandle kListingBox = ui::controlHandle(&ui::WindowControls::listingBox);
const ControlHandle kEventList = ui::controlHandle(&ui::WindowControls::eventList);
const ControlHandle kStatusLine = ui::controlHandle(&ui::WindowControls::statusLine);
const ControlHandle kScriptsBox = ui::controlHandle(&ui::WindowControls::scriptsBox);

class QtBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_windowSystem = testing::makeOffscreenQtWindowSystem();
        m_events.whenCreated = [this] {
            for (const ControlDescription& description : windowControls()) {
                m_windowSystem->createControl(description);
            }
        };
        ASSERT_TRUE(m_windowSystem->createMainWindow(ui::mainWindowDescription(), &m_events));
    }

    void TearDown() override { m_windowSystem.reset(); }

    QWidget* widget(ControlHandle control) {
        return platform::controlWidget(*m_windowSystem, control);
    }
    QWidget* window() { return platform::mainWindowWidget(*m_windowSystem); }

    void showWindow() {
        m_windowSystem->showMainWindow(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    }

    testing::RecordingEvents m_events;
    std::unique_ptr<platform::WindowSystem> m_windowSystem;
};

TEST_F(QtBackendTest, CreatesTheControlsWhereAndAsTheTableSays) {
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("HTTP Server 2.6 - Quarnel"));
    EXPECT_FALSE(m_windowSystem->isMainWindowShown()) << "the window starts hidden";
    EXPECT_EQ(window()->size(), QSize(434, 270));
    ASSERT_EQ(m_events.sizes.size(), 1u) << "the first size is reported right after creation";
    EXPECT_EQ(m_events.sizes.front(), std::make_pair(434, 270));
    ASSERT_EQ(windowControls().size(), 20u) << "the first sixteen and the four beside them";

    const auto& controls = windowControls();
    for (size_t index = 0; index < controls.size(); ++index) {
        SCOPED_TRACE("control " + std::to_string(index + 1) + " " + controls[index].caption);
        const ControlDescription& description = controls[index];
        QWidget* control = widget(static_cast<ControlHandle>(index));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(),
                  QRect(description.x, description.y, description.width, description.height));
        EXPECT_EQ(control->font().family(), QStringLiteral("DejaVu Sans"));
        EXPECT_EQ(control->font().pixelSize(), 11);
        EXPECT_EQ(m_windowSystem->controlText(static_cast<ControlHandle>(index)),
                  description.controlClass == ControlClass::ListBox ? "" : description.caption);
        switch (description.controlClass) {
            case ControlClass::Button:
                if (description.commandId == ui::kScriptsBoxCommand ||
                    description.commandId == ui::kListingBoxCommand) {
                    EXPECT_NE(qobject_cast<QCheckBox*>(control), nullptr);
                } else {
                    EXPECT_NE(qobject_cast<QPushButton*>(control), nullptr);
                }
                break;
            case ControlClass::Static:
                EXPECT_NE(qobject_cast<QLabel*>(control), nullptr);
                break;
            case ControlClass::Edit:
                EXPECT_NE(qobject_cast<QLineEdit*>(control), nullptr);
                break;
            case ControlClass::ListBox:
                EXPECT_NE(qobject_cast<QListWidget*>(control), nullptr);
                break;
        }
    }
    EXPECT_TRUE(m_events.commands.empty()) << "creating controls reports no command";
}

TEST_F(QtBackendTest, TabMovesThroughTheTabStopsInCreationOrder) {
    showWindow();
    const std::vector<ControlHandle> tabStops = {0, 1, 3, 5, 6, 9, 10, 12, 15, 16, 17, 18, 19};
    widget(tabStops.front())->setFocus();
    for (size_t step = 1; step <= tabStops.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const ControlHandle expected = tabStops[step % tabStops.size()];
        EXPECT_EQ(QApplication::focusWidget(), widget(expected)) << "after " << step << " tabs";
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), widget(tabStops.back()));
}

TEST_F(QtBackendTest, FieldsTakeDigitsOnlyAndReportEveryChangeAsCommandZero) {
    showWindow();
    auto* field = qobject_cast<QLineEdit*>(widget(kPortField));
    field->setFocus();
    QTest::keyClicks(field, "8a0-8 ");
    EXPECT_EQ(field->text(), QStringLiteral("808"));
    EXPECT_EQ(m_events.commands, std::vector<int>({0, 0, 0})) << "one per accepted digit";
    EXPECT_EQ(m_windowSystem->controlText(kPortField), "808");

    m_events.commands.clear();
    m_windowSystem->setControlText(kPortField, "80");
    m_windowSystem->setControlText(kPortField, "80");
    EXPECT_EQ(m_events.commands, std::vector<int>({0, 0}))
        << "setting a field's text reports a change, even to the same text";
    m_windowSystem->setControlText(kStatusLine, "status");
    m_windowSystem->setControlText(kStartButton, "Start");
    EXPECT_EQ(m_events.commands.size(), 2u) << "labels and buttons report nothing";
}

TEST_F(QtBackendTest, EnterAndEscapeSendCommandsOneAndTwoFromAnyControl) {
    showWindow();
    for (ControlHandle focused :
         {kMaxClientsField, kListingBox, kFolderButton, kReadMeStopButton}) {
        SCOPED_TRACE("focus on control " + std::to_string(focused + 1));
        m_events.commands.clear();
        widget(focused)->setFocus();
        QTest::keyClick(widget(focused), Qt::Key_Return);
        QTest::keyClick(widget(focused), Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(widget(focused), Qt::Key_Escape);
        EXPECT_EQ(m_events.commands, std::vector<int>({1, 1, 2}));
    }
    EXPECT_FALSE(qobject_cast<QCheckBox*>(widget(kListingBox))->isChecked());
}

TEST_F(QtBackendTest, ButtonsAndCheckBoxesReportTheirIdsAfterTheBoxHasToggled) {
    showWindow();
    std::vector<bool> checkedWhenReported;
    m_events.whenCommand = [&](int commandId) {
        if (commandId == ui::kScriptsBoxCommand) {
            checkedWhenReported.push_back(m_windowSystem->isChecked(kScriptsBox));
        }
    };
    QTest::mouseClick(widget(kStartButton), Qt::LeftButton);
    QTest::mouseClick(widget(kReadMeStopButton), Qt::LeftButton);
    QTest::mouseClick(widget(kFolderButton), Qt::LeftButton);
    // The text, on the left, takes the click as well as the box on the right.
    QTest::mouseClick(widget(kScriptsBox), Qt::LeftButton, {}, QPoint(10, 8));
    QTest::mouseClick(widget(kScriptsBox), Qt::LeftButton, {}, QPoint(158, 8));
    QTest::mouseClick(widget(kListingBox), Qt::LeftButton);
    EXPECT_EQ(
        m_events.commands,
        std::vector<int>({ui::kStartCommand, ui::kReadMeStopCommand, ui::kFolderButtonCommand,
                          ui::kScriptsBoxCommand, ui::kScriptsBoxCommand, ui::kListingBoxCommand}));
    EXPECT_EQ(checkedWhenReported, std::vector<bool>({true, false}));
    EXPECT_TRUE(m_windowSystem->isChecked(kListingBox));

    m_events.commands.clear();
    m_windowSystem->setChecked(kScriptsBox, true);
    EXPECT_TRUE(m_windowSystem->isChecked(kScriptsBox));
    EXPECT_TRUE(m_events.commands.empty()) << "checking a box from the program is silent";
    EXPECT_FALSE(m_windowSystem->isChecked(kStartButton));

    m_windowSystem->enableControl(kStartButton, false);
    EXPECT_FALSE(m_windowSystem->isControlEnabled(kStartButton));
    QTest::mouseClick(widget(kStartButton), Qt::LeftButton);
    EXPECT_TRUE(m_events.commands.empty()) << "a disabled button reports nothing";
}

TEST_F(QtBackendTest, ShowsWindows1252TextsDecodedAndUtf8PathsAsTheyAre) {
    m_windowSystem->setControlText(kReadMeStopButton, "Arr\xEAter");
    EXPECT_EQ(qobject_cast<QPushButton*>(widget(kReadMeStopButton))->text(),
              QString::fromUtf8("Arrêter"));
    EXPECT_EQ(m_windowSystem->controlText(kReadMeStopButton), "Arr\xEAter");

    const std::string utf8Path = "/srv/caf\xC3\xA9 & th\xC3\xA9";
    m_windowSystem->setControlText(kFolderButton, utf8Path);
    EXPECT_EQ(qobject_cast<QPushButton*>(widget(kFolderButton))->text(),
              QString::fromUtf8("/srv/café & thé"));
    EXPECT_EQ(m_windowSystem->controlText(kFolderButton), utf8Path);

    m_windowSystem->addListLine(kEventList, "127.0.0.1 : /srv/caf\xC3\xA9");
    m_windowSystem->addListLine(kEventList, " RAM: 37% utilis\xE9   -   Serveur Arr\xEAt\xE9");
    auto* list = qobject_cast<QListWidget*>(widget(kEventList));
    EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("127.0.0.1 : /srv/café"));
    EXPECT_EQ(list->item(1)->text(), QString::fromUtf8(" RAM: 37% utilisé   -   Serveur Arrêté"));

    // A text typed by the user goes back as Windows-1252.
    auto* field = qobject_cast<QLineEdit*>(widget(kMaxClientsField));
    field->setValidator(nullptr);
    field->setText(QString::fromUtf8("é"));
    EXPECT_EQ(m_windowSystem->controlText(kMaxClientsField), "\xE9");
}

TEST_F(QtBackendTest, ListBoxKeepsLinesInOrderAndSelectsAndScrolls) {
    showWindow();
    auto* list = qobject_cast<QListWidget*>(widget(kEventList));
    for (int line = 0; line < 60; ++line) {
        EXPECT_EQ(m_windowSystem->addListLine(kEventList, "line " + std::to_string(59 - line)),
                  line);
    }
    m_windowSystem->addListLine(kEventList, "");
    EXPECT_EQ(m_windowSystem->listLineCount(kEventList), 61);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("line 59")) << "unsorted";
    EXPECT_EQ(list->item(60)->text(), QString());

    m_windowSystem->selectListLine(kEventList, 60);
    EXPECT_EQ(list->currentRow(), 60);
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
    m_windowSystem->selectListLine(kEventList, 0);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(list->item(0)->isSelected());
    m_windowSystem->selectListLine(kEventList, 61);
    EXPECT_TRUE(list->selectedItems().isEmpty());

    m_windowSystem->removeOldestListLines(kEventList, 10);
    EXPECT_EQ(m_windowSystem->listLineCount(kEventList), 51);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("line 49"));

    // A batch: appended in order, decoded like single lines, selecting nothing.
    m_windowSystem->selectListLine(kEventList, 50);
    EXPECT_EQ(
        m_windowSystem->addListLines(kEventList, {"batch", "caf\xE9", "", "/srv/caf\xC3\xA9"}), 55);
    EXPECT_EQ(list->item(51)->text(), QStringLiteral("batch"));
    EXPECT_EQ(list->item(52)->text(), QString::fromUtf8("café"));
    EXPECT_EQ(list->item(53)->text(), QString());
    EXPECT_EQ(list->item(54)->text(), QString::fromUtf8("/srv/café"));
    EXPECT_EQ(list->currentRow(), 50);
    // The selection follows its line when older lines go; more than there are empties the list.
    m_windowSystem->removeOldestListLines(kEventList, 20);
    EXPECT_EQ(m_windowSystem->listLineCount(kEventList), 35);
    EXPECT_EQ(list->currentRow(), 30);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("line 29"));
    m_windowSystem->removeOldestListLines(kEventList, 100);
    EXPECT_EQ(m_windowSystem->listLineCount(kEventList), 0);
}

TEST_F(QtBackendTest, MessageBoxesShowTheirTextsAndReturnTheAnswer) {
    struct Case {
        const char* name;
        platform::MessageBoxButtons buttons;
        platform::MessageBoxIcon icon;
        QMessageBox::StandardButtons shownButtons;
        QMessageBox::Icon shownIcon;
        std::function<void(QMessageBox&)> answer;
        platform::MessageBoxAnswer expected;
    };
    using platform::MessageBoxAnswer;
    using platform::MessageBoxButtons;
    using platform::MessageBoxIcon;
    const std::vector<Case> cases = {
        {"warning answered OK", MessageBoxButtons::OkCancel, MessageBoxIcon::Warning,
         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning,
         [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); }, MessageBoxAnswer::Ok},
        {"warning answered Cancel", MessageBoxButtons::OkCancel, MessageBoxIcon::Warning,
         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning,
         [](QMessageBox& box) { box.button(QMessageBox::Cancel)->click(); },
         MessageBoxAnswer::Cancel},
        {"warning closed with Esc", MessageBoxButtons::OkCancel, MessageBoxIcon::Warning,
         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning,
         [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, MessageBoxAnswer::Cancel},
        {"question answered Yes", MessageBoxButtons::YesNo, MessageBoxIcon::Question,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
         [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); }, MessageBoxAnswer::Yes},
        {"question closed", MessageBoxButtons::YesNo, MessageBoxIcon::Question,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
         [](QMessageBox& box) { box.reject(); }, MessageBoxAnswer::No},
        {"question answered Enter", MessageBoxButtons::YesNo, MessageBoxIcon::Question,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
         [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, MessageBoxAnswer::Yes},
        {"information closed", MessageBoxButtons::Ok, MessageBoxIcon::Information, QMessageBox::Ok,
         QMessageBox::Information, [](QMessageBox& box) { box.reject(); }, MessageBoxAnswer::Ok},
    };
    showWindow();
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QString shownText;
        QString shownTitle;
        QMessageBox::StandardButtons shownButtons;
        QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
        QWidget* shownParent = nullptr;
        testing::answerDialogs(*m_windowSystem, [&](QDialog& dialog) {
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            ASSERT_NE(box, nullptr);
            shownText = box->text();
            shownTitle = box->windowTitle();
            shownButtons = box->standardButtons();
            shownIcon = box->icon();
            shownParent = box->parentWidget();
            testCase.answer(*box);
        });
        const auto answer = m_windowSystem->messageBox(
            "Vous avez choisis d'activer l'ex\xE9"
            "cution des scripts \".bat\" \xE0 distance.\n"
            "   Continuer?",
            "tolvex HTTP Server", testCase.buttons, testCase.icon, true);
        EXPECT_EQ(answer, testCase.expected);
        EXPECT_EQ(shownText, QString::fromUtf8("Vous avez choisis d'activer l'exécution des "
                                               "scripts \".bat\" à distance.\n   Continuer?"));
        EXPECT_EQ(shownTitle, QStringLiteral("tolvex HTTP Server"));
        EXPECT_EQ(shownButtons, testCase.shownButtons);
        EXPECT_EQ(shownIcon, testCase.shownIcon);
        EXPECT_EQ(shownParent, window());
    }

    QWidget* parent = window();
    testing::answerDialogs(*m_windowSystem, [&](QDialog& dialog) {
        parent = dialog.parentWidget();
        dialog.reject();
    });
    m_windowSystem->messageBox("?", "tolvex HTTP Server", MessageBoxButtons::YesNo,
                               MessageBoxIcon::Question, false);
    EXPECT_EQ(parent, nullptr) << "a box not owned by the window has no parent";
}

TEST_F(QtBackendTest, FolderChooserIsQtsOwnAtTheStartFolderOrHomeAndGivesThePathBytes) {
    showWindow();
    const QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    const std::filesystem::path folder =
        std::filesystem::path(top.path().toStdString()) / "dossier \xC3\xA9t\xC3\xA9";
    std::filesystem::create_directories(folder);

    struct Case {
        const char* name;
        std::string startFolder;
        QString opensAt;
    };
    const Case cases[] = {
        {"no folder yet", "", QDir::homePath()},
        {"a folder that is gone", (folder / "gone").string(), QDir::homePath()},
        {"the folder served, its name in UTF-8", folder.string(),
         QString::fromStdString(folder.string())},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QString title;
        QString startFolder;
        bool native = true;
        testing::answerDialogs(*m_windowSystem, [&](QDialog& dialog) {
            auto* chooser = qobject_cast<QFileDialog*>(&dialog);
            ASSERT_NE(chooser, nullptr);
            title = chooser->windowTitle();
            startFolder = chooser->directory().absolutePath();
            native = !chooser->testOption(QFileDialog::DontUseNativeDialog);
            chooser->reject();
        });
        EXPECT_EQ(m_windowSystem->browseForFolder("HTTP Server", testCase.startFolder),
                  std::nullopt);
        EXPECT_EQ(title, QStringLiteral("HTTP Server"));
        EXPECT_EQ(startFolder, testCase.opensAt);
        EXPECT_FALSE(native);
    }

    testing::answerDialogs(*m_windowSystem, [&](QDialog& dialog) {
        auto* chooser = qobject_cast<QFileDialog*>(&dialog);
        const QString path = QString::fromStdString(folder.string());
        chooser->setDirectory(path);
        chooser->selectFile(path);
        dialog.accept();  // the chooser's own accept, through its base
    });
    EXPECT_EQ(m_windowSystem->browseForFolder("HTTP Server", ""),
              std::optional<std::string>(folder.string()));
}

TEST_F(QtBackendTest, CloseAndMinimiseAreReportedAndDecidedByTheOwner) {
    showWindow();
    window()->close();
    EXPECT_EQ(m_events.closes, 1);
    EXPECT_TRUE(m_windowSystem->isMainWindowShown()) << "the owner decides whether to close";

    window()->setWindowState(Qt::WindowMinimized);  // as the desktop does for its button
    ASSERT_TRUE(testing::processEventsUntil([&] { return m_events.minimizes == 1; }));
    m_windowSystem->showMainWindow(false);
    EXPECT_FALSE(m_windowSystem->isMainWindowShown());
    m_windowSystem->showMainWindow(true);
    EXPECT_TRUE(m_windowSystem->isMainWindowShown());
    EXPECT_FALSE(window()->isMinimized());

    m_windowSystem->minimizeMainWindow();
    ASSERT_TRUE(testing::processEventsQueuedSoFar(*m_windowSystem));
    EXPECT_TRUE(window()->isMinimized());
    EXPECT_EQ(m_events.minimizes, 1) << "a minimise the owner asked for is not reported back";
    m_windowSystem->showMainWindow(true);
    EXPECT_FALSE(window()->isMinimized());
}

TEST_F(QtBackendTest, ResizesReportTheClientSizeAndMovesPlaceControls) {
    showWindow();
    window()->resize(349, 215);
    window()->resize(350, 214);
    ASSERT_GE(m_events.sizes.size(), 3u);
    EXPECT_EQ(m_events.sizes[m_events.sizes.size() - 2], std::make_pair(349, 215));
    EXPECT_EQ(m_events.sizes.back(), std::make_pair(350, 214));
    m_windowSystem->moveControl(kStatusLine, 500, 500, 0, 0);
    EXPECT_EQ(widget(kStatusLine)->geometry(), QRect(500, 500, 0, 0));
}

TEST_F(QtBackendTest, CallsPostedFromWorkersRunOnTheWindowThreadInEachWorkersOrder) {
    constexpr int kWorkers = 4;
    constexpr int kCallsEach = 500;
    std::vector<std::vector<int>> ran(kWorkers);
    std::atomic<int> onOtherThread{0};
    const std::thread::id windowThread = std::this_thread::get_id();
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
        workers.emplace_back([&, worker] {
            for (int call = 0; call < kCallsEach; ++call) {
                m_windowSystem->postToWindowThread([&, worker, call] {
                    if (std::this_thread::get_id() != windowThread) {
                        ++onOtherThread;
                    }
                    ran[static_cast<size_t>(worker)].push_back(call);
                });
            }
        });
    }
    // The window thread serves no events while it waits: the workers must finish regardless.
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (const auto& calls : ran) {
        EXPECT_TRUE(calls.empty()) << "nothing runs until the window thread takes its events";
    }
    ASSERT_TRUE(testing::processEventsUntil([&] {
        for (const auto& calls : ran) {
            if (calls.size() < kCallsEach) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(onOtherThread.load(), 0);
    for (const auto& calls : ran) {
        for (int call = 0; call < kCallsEach; ++call) {
            ASSERT_EQ(calls[static_cast<size_t>(call)], call);
        }
    }
}

TEST_F(QtBackendTest, QuitEndsTheLoopWithItsCode) {
    m_windowSystem->postToWindowThread([this] { m_windowSystem->quit(1); });
    EXPECT_EQ(m_windowSystem->runMessageLoop(), 1);
    EXPECT_EQ(m_events.destroys, 0);

    auto again = std::move(m_windowSystem);
    again.reset();
    m_windowSystem = testing::makeOffscreenQtWindowSystem();
    m_windowSystem->quit(7);
    EXPECT_EQ(m_windowSystem->runMessageLoop(), 7) << "a quit asked before the loop still counts";
}

TEST_F(QtBackendTest, TerminationSignalsBecomeATerminateRequest) {
    std::raise(SIGTERM);
    ASSERT_TRUE(testing::processEventsUntil([&] { return m_events.terminateRequests == 1; }));
    std::raise(SIGINT);
    ASSERT_TRUE(testing::processEventsUntil([&] { return m_events.terminateRequests == 2; }));
}

TEST(QtTrayIconImage, ColouredAndGreyGlobesOf32Pixels) {
    auto windowSystem = testing::makeOffscreenQtWindowSystem();
    const QImage running = platform::trayIconImage(platform::TrayIcon::Running);
    const QImage stopped = platform::trayIconImage(platform::TrayIcon::Stopped);
    ASSERT_EQ(running.size(), QSize(32, 32));
    ASSERT_EQ(stopped.size(), QSize(32, 32));
    int blue = 0;
    int green = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QColor colour = running.pixelColor(x, y);
            const QColor grey = stopped.pixelColor(x, y);
            ASSERT_EQ(grey.alpha(), colour.alpha()) << "the same shape at " << x << "," << y;
            if (grey.alpha() > 0) {
                ASSERT_TRUE(grey.red() == grey.green() && grey.green() == grey.blue());
            }
            if (colour.alpha() == 255 && colour.blue() > colour.red() + 60) {
                ++blue;
            }
            if (colour.alpha() == 255 && colour.green() > colour.red() + 60 &&
                colour.green() > colour.blue() + 60) {
                ++green;
            }
        }
    }
    EXPECT_GT(blue, 100);
    EXPECT_GT(green, 60);
    EXPECT_EQ(running.pixelColor(0, 0).alpha(), 0) << "corners are transparent";
}

}  // namespace
}  // namespace tolvex
