// The real main window on the Qt backend, on Qt's offscreen platform: what a person sees and
// does, from the creation state to the quit question. Only the answers to message boxes and the
// folder choice come from the test, through the backend's dialog seam, on the real dialogs.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "control/client_addresses.h"
#include "core/event_log.h"
#include "core/server_settings.h"
#include "gui/qt_test_support.h"
#include "platform/text_encoding.h"
#include "support/first_start.h"
#include "support/loopback.h"
#include "support/qr_reader.h"
#include "support/window_fixture.h"
#include "support/working_folder.h"
#include "ui/main_window.h"
#include "ui/window_layout.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using platform::ControlHandle;

using testing::readFile;
using testing::resetSharedState;
using testing::writeFile;

std::string configText(bool french, bool listingForbidden, bool scripts,
                       const std::string& folder = "", const std::string& port = "80") {
    std::string text = "timeout 5\nsommeil 5\n";
    if (!folder.empty()) {
        text += "defaud path " + folder + "\n";
    }
    text += "port " + port + "\nmax clients 30\n";
    text += listingForbidden ? "list forbidden true\n" : "list forbidden false\n";
    text += scripts ? "scripts true\n" : "scripts false\n";
    text += french ? "language FR\n" : "language EN\n";
    return text;
}

struct ShownBox {
    QString text;
    QString title;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool owned = false;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { resetSharedState(); }

    void TearDown() override {
        // Let the accept loop, the pollers and any request being served see the stop before the
        // window goes.
        core::serverState().running = 0;
        m_window.reset();
        m_windowSystem.reset();
        resetSharedState();
    }

    // Creates and shows the window with config.ini holding `config` (none when nullopt; the
    // language question is then answered `frenchAnswer`).
    void openWindow(const std::optional<std::string>& config, bool frenchAnswer = false) {
        if (config) {
            writeFile(m_folder.path() / "config.ini", *config);
        }
        m_windowSystem = testing::makeOffscreenQtWindowSystem();
        answerBoxes(frenchAnswer ? QMessageBox::Yes : QMessageBox::No);
        m_window = std::make_unique<ui::MainWindow>(*m_windowSystem);
        ASSERT_TRUE(m_window->create());
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    }

    // Answers every following message box with `button`, recording what each showed.
    void answerBoxes(QMessageBox::StandardButton button) {
        testing::answerDialogs(*m_windowSystem, [this, button](QDialog& dialog) {
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            ASSERT_NE(box, nullptr) << "a message box was expected";
            m_boxes.push_back({box->text(), box->windowTitle(), box->standardButtons(), box->icon(),
                               box->parentWidget() == window()});
            box->button(button)->click();
        });
    }

    // Answers the next folder chooser: cancels it, or chooses `folder`.
    void answerFolderChooser(const std::optional<fs::path>& folder) {
        testing::answerDialogs(*m_windowSystem, [this, folder](QDialog& dialog) {
            auto* chooser = qobject_cast<QFileDialog*>(&dialog);
            ASSERT_NE(chooser, nullptr) << "a folder chooser was expected";
            m_chooserTitle = chooser->windowTitle();
            if (!folder) {
                chooser->reject();
                return;
            }
            const QString path = QString::fromStdString(folder->string());
            chooser->setDirectory(path);
            chooser->selectFile(path);
            dialog.accept();
        });
    }

    const ui::WindowControls& controls() const { return m_window->controls(); }
    QWidget* widget(ControlHandle control) {
        return platform::controlWidget(*m_windowSystem, control);
    }
    QWidget* window() { return platform::mainWindowWidget(*m_windowSystem); }
    QString shown(ControlHandle control) {
        QWidget* shownWidget = widget(control);
        if (auto* button = qobject_cast<QAbstractButton*>(shownWidget)) {
            return button->text();
        }
        if (auto* label = qobject_cast<QLabel*>(shownWidget)) {
            return label->text();
        }
        if (auto* field = qobject_cast<QLineEdit*>(shownWidget)) {
            return field->text();
        }
        return {};
    }
    bool checked(ControlHandle control) {
        return qobject_cast<QCheckBox*>(widget(control))->isChecked();
    }
    QStringList listLines() {
        QStringList lines;
        auto* list = qobject_cast<QListWidget*>(widget(controls().eventList));
        for (int row = 0; row < list->count(); ++row) {
            lines << list->item(row)->text();
        }
        return lines;
    }
    void click(ControlHandle control) { QTest::mouseClick(widget(control), Qt::LeftButton); }

    // Everything but the event list and the status line, which are never locked.
    std::vector<ControlHandle> lockableControls() {
        const ui::WindowControls& c = controls();
        return {c.startButton,     c.pathLabel,    c.folderButton, c.maxClientsLabel,
                c.maxClientsField, c.timeoutField, c.timeoutLabel, c.sleepLabel,
                c.sleepField,      c.portField,    c.portLabel,    c.listingBox,
                c.scriptsBox};
    }

    testing::WorkingFolder m_folder;
    testing::OwnHome m_home{m_folder.path()};  // without a public folder
    std::unique_ptr<platform::WindowSystem> m_windowSystem;
    std::unique_ptr<ui::MainWindow> m_window;
    std::vector<ShownBox> m_boxes;
    QString m_chooserTitle;
};

TEST_F(MainWindowTest, FirstStartAsksTheLanguageThenShowsTheDefaults) {
    struct Case {
        const char* name;
        bool frenchAnswer;
        std::vector<const char*> sixCaptions;  // listing, scripts, sleep, path, start, second
    };
    const Case cases[] = {
        {"French chosen",
         true,
         {"Interdire le listage des dossiers", "Executer les scripts .bat",
          "Sommeil (ms):", "Chemin :", "Lancer", "A Lire"}},
        {"English chosen",
         false,
         {"Folder Listing forbidden", "Execute .bat scripts", "Sleep (ms):", "Path:", "Start",
          "ReadMe"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        m_boxes.clear();
        fs::remove(m_folder.path() / "config.ini");
        openWindow(std::nullopt, testCase.frenchAnswer);

        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text,
                  QString::fromUtf8("Use this software in French language? Mettre ce logiciel "
                                    "en français?"));
        EXPECT_EQ(m_boxes[0].title, QStringLiteral("tolvex HTTP Server"));
        EXPECT_EQ(m_boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(m_boxes[0].icon, QMessageBox::Question);
        EXPECT_FALSE(m_boxes[0].owned) << "asked before the window exists";

        const ui::WindowControls& c = controls();
        EXPECT_EQ(window()->windowTitle(), QStringLiteral("HTTP Server 2.6 - Quarnel"));
        EXPECT_EQ(shown(c.maxClientsField), QStringLiteral("30"));
        EXPECT_EQ(shown(c.timeoutField), QStringLiteral("5"));
        EXPECT_EQ(shown(c.sleepField), QStringLiteral("5"));
        EXPECT_EQ(shown(c.portField), QString::fromStdString(testing::firstStartPortText()));
        EXPECT_EQ(shown(c.folderButton), QString::fromStdString(platform::displayUtf8(
                                             testing::unsetFolderCaption(testCase.frenchAnswer))));
        EXPECT_FALSE(checked(c.listingBox));
        EXPECT_FALSE(checked(c.scriptsBox));
        const ControlHandle six[] = {c.listingBox, c.scriptsBox,  c.sleepLabel,
                                     c.pathLabel,  c.startButton, c.readMeStopButton};
        for (size_t index = 0; index < 6; ++index) {
            EXPECT_EQ(shown(six[index]), QString::fromUtf8(testCase.sixCaptions[index]));
        }
        EXPECT_EQ(shown(c.maxClientsLabel), QStringLiteral("Max.Client:"));
        EXPECT_EQ(shown(c.timeoutLabel), QStringLiteral("TimeOut (s):"));
        EXPECT_EQ(shown(c.portLabel), QStringLiteral("Port:"));
        // The fields' change reports already refreshed the status line (before the language
        // was asked, so in English whatever the answer).
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^ RAM: \\d+% used   -   Server Stopped$"))
                        .match(shown(c.statusLine))
                        .hasMatch())
            << shown(c.statusLine).toStdString();
        EXPECT_TRUE(core::serverSettings().rootFolder.empty());

        m_window.reset();
        m_windowSystem.reset();
        resetSharedState();
    }
}

TEST_F(MainWindowTest, ControlsStandWhereTheTableSaysAfterTheFirstLayout) {
    openWindow(configText(false, true, true));
    const ui::WindowControls& c = controls();
    EXPECT_TRUE(checked(c.listingBox)) << "from config.ini";
    EXPECT_TRUE(checked(c.scriptsBox)) << "from config.ini";
    EXPECT_TRUE(m_boxes.empty()) << "checking from config.ini shows no scripts warning";
    EXPECT_EQ(window()->size(), QSize(434, 270));

    for (const ui::ControlLayout& row : ui::windowLayout()) {
        const ControlHandle control = c.*row.identity;
        QRect geometry(row.x, row.y, row.width, row.height);
        // The layout step has moved these two: x 190, width 434 - 197, height 270 - 25; and
        // x 11, y 270 - 13, height 270 - 23.
        if (control == c.eventList) {
            geometry = {190, 11, 237, 245};
        } else if (control == c.statusLine) {
            geometry = {11, 257, 500, 247};
        }
        SCOPED_TRACE("control " + std::to_string(control + 1));
        EXPECT_EQ(widget(control)->geometry(), geometry);
        EXPECT_TRUE(widget(control)->isVisible());
        EXPECT_EQ(widget(control)->font().family(), QStringLiteral("DejaVu Sans"));
    }
    EXPECT_NE(qobject_cast<QPushButton*>(widget(c.folderButton)), nullptr);
    EXPECT_NE(qobject_cast<QListWidget*>(widget(c.eventList)), nullptr);
}

TEST_F(MainWindowTest, LayoutHidesTheStatusLineAtTheThresholds) {
    openWindow(configText(false, false, false));
    struct Case {
        QSize client;
        QRect statusLine;
    };
    const Case cases[] = {
        {{434, 214}, {500, 500, 0, 0}}, {{434, 215}, {11, 202, 500, 192}},
        {{349, 216}, {500, 500, 0, 0}}, {{350, 216}, {11, 203, 500, 193}},
        {{349, 214}, {500, 500, 0, 0}}, {{600, 400}, {11, 387, 500, 377}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(std::to_string(testCase.client.width()) + " x " +
                     std::to_string(testCase.client.height()));
        window()->resize(testCase.client);
        EXPECT_EQ(widget(controls().statusLine)->geometry(), testCase.statusLine);
        EXPECT_EQ(widget(controls().eventList)->geometry(),
                  QRect(190, 11, testCase.client.width() - 197, testCase.client.height() - 25));
        const ui::ControlLayout& start = ui::controlLayout(&ui::WindowControls::startButton);
        EXPECT_EQ(widget(controls().startButton)->geometry(),
                  QRect(start.x, start.y, start.width, start.height));
    }
}

TEST_F(MainWindowTest, StartIsRefusedWithoutAFolderThenLocksTheControls) {
    const int port = testing::freePort();
    openWindow(configText(false, false, false, "", std::to_string(port)));
    const ui::WindowControls& c = controls();

    click(c.startButton);
    EXPECT_FALSE(core::isRunning());
    EXPECT_TRUE(listLines().contains(QStringLiteral(">Folder invalid or not accessible")))
        << listLines().join('\n').toStdString();
    EXPECT_TRUE(widget(c.startButton)->isEnabled());
    EXPECT_EQ(shown(c.readMeStopButton), QStringLiteral("ReadMe"));

    const fs::path served = m_folder.path() / "www";
    fs::create_directories(served);
    answerFolderChooser(served);
    click(c.folderButton);
    EXPECT_EQ(m_chooserTitle, QStringLiteral("HTTP Server"));
    EXPECT_EQ(shown(c.folderButton), QString::fromStdString(served.string()));

    click(c.startButton);
    ASSERT_TRUE(core::isRunning()) << listLines().join('\n').toStdString();
    for (ControlHandle locked : lockableControls()) {
        EXPECT_FALSE(widget(locked)->isEnabled()) << "control " << locked + 1;
    }
    EXPECT_TRUE(widget(c.eventList)->isEnabled());
    EXPECT_TRUE(widget(c.statusLine)->isEnabled());
    EXPECT_TRUE(widget(c.readMeStopButton)->isEnabled());
    EXPECT_EQ(shown(c.readMeStopButton), QStringLiteral("Stop"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ RAM: \\d+% used   -   0 / 30$"))
                    .match(shown(c.statusLine))
                    .hasMatch())
        << shown(c.statusLine).toStdString();

    click(c.readMeStopButton);
    EXPECT_FALSE(core::isRunning());
    EXPECT_TRUE(widget(c.startButton)->isEnabled());
    EXPECT_FALSE(widget(c.readMeStopButton)->isEnabled()) << "Stop leaves the second button off";
}

TEST_F(MainWindowTest, StartOnATakenPortLeavesTheWindowStoppedInFrench) {
    const int port = testing::freePort();
    const fs::path served = m_folder.path() / "www";
    fs::create_directories(served);
    openWindow(configText(true, false, false, served.string(), std::to_string(port)));
    const ui::WindowControls& c = controls();
    const int holder = testing::listenOn(port);
    ASSERT_GE(holder, 0);

    click(c.startButton);
    EXPECT_FALSE(core::isRunning());
    EXPECT_TRUE(listLines().contains(QStringLiteral(">Une erreur s'est produite lors de")))
        << listLines().join('\n').toStdString();
    EXPECT_FALSE(listLines().contains(QString::fromUtf8("Serveur demarré")));
    EXPECT_TRUE(widget(c.startButton)->isEnabled());
    for (ControlHandle control : lockableControls()) {
        if (control != c.startButton) {
            EXPECT_TRUE(widget(control)->isEnabled()) << "control " << control + 1;
        }
    }
    EXPECT_EQ(shown(c.readMeStopButton), QStringLiteral("A Lire"));
    EXPECT_TRUE(shown(c.statusLine).contains(QStringLiteral("Serveur")))
        << shown(c.statusLine).toStdString();
    ::close(holder);
}

TEST_F(MainWindowTest, FieldsRefuseNonDigitsAndEveryChangeRefreshesTheStatusLine) {
    openWindow(configText(true, false, false));
    const ui::WindowControls& c = controls();
    auto* field = qobject_cast<QLineEdit*>(widget(c.maxClientsField));
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "4x2");
    EXPECT_EQ(field->text(), QStringLiteral("42"));
    EXPECT_EQ(m_windowSystem->controlText(c.maxClientsField), "42");

    m_windowSystem->setControlText(c.statusLine, "stale");
    QTest::keyClicks(field, "y");
    EXPECT_EQ(shown(c.statusLine), QStringLiteral("stale")) << "a refused key changes nothing";
    QTest::keyClicks(field, "7");
    EXPECT_TRUE(shown(c.statusLine).startsWith(QStringLiteral(" RAM: ")))
        << shown(c.statusLine).toStdString();
}

TEST_F(MainWindowTest, EnterActsAsStartAndEscapeAsTheSecondButton) {
    openWindow(configText(false, false, false));
    const ui::WindowControls& c = controls();
    QWidget* field = widget(c.portField);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(listLines().contains(QStringLiteral(">Folder invalid or not accessible")))
        << "Enter pressed in a field is the Start button";

    const qsizetype before = listLines().size();
    QTest::keyClick(field, Qt::Key_Escape);
    const QStringList lines = listLines();
    ASSERT_GT(lines.size(), before + 20) << "Esc is the second button: the read-me";
    EXPECT_TRUE(lines.mid(before).contains(QStringLiteral("/!\\ YOU MUST READ 3.")));
    auto* list = qobject_cast<QListWidget*>(widget(c.eventList));
    EXPECT_EQ(list->currentRow(), 0) << "the read-me ends by selecting the first line";
}

TEST_F(MainWindowTest, ScriptsWarningAnsweredOkKeepsTheBoxAndCancelClearsIt) {
    struct Case {
        const char* name;
        bool french;
        QMessageBox::StandardButton answer;
        bool checkedAfter;
        const char* text;
    };
    const char* french =
        "Vous avez choisis d'activer l'exécution des scripts \".bat\" à distance.\n"
        "Cette fonction doit être utilise seulement si vous savez exactement ce que vous êtes "
        "entrain de faire.\n   Continuer?";
    const char* english =
        "You choose execute .bat scripts.\nThis function must be only used if you know exactly "
        "what you are doing!\n   continue?";
    const Case cases[] = {
        {"French, OK", true, QMessageBox::Ok, true, french},
        {"English, Cancel", false, QMessageBox::Cancel, false, english},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        m_boxes.clear();
        openWindow(configText(testCase.french, false, false));
        answerBoxes(testCase.answer);
        click(controls().scriptsBox);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, QString::fromUtf8(testCase.text));
        EXPECT_EQ(m_boxes[0].title, QStringLiteral("tolvex HTTP Server"));
        EXPECT_EQ(m_boxes[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(m_boxes[0].icon, QMessageBox::Warning);
        EXPECT_TRUE(m_boxes[0].owned);
        EXPECT_EQ(checked(controls().scriptsBox), testCase.checkedAfter);
        if (testCase.checkedAfter) {
            click(controls().scriptsBox);
            EXPECT_FALSE(checked(controls().scriptsBox));
            EXPECT_EQ(m_boxes.size(), 1u) << "clearing the box shows nothing";
        }
        m_window.reset();
        m_windowSystem.reset();
        resetSharedState();
    }
}

TEST_F(MainWindowTest, QuitQuestionAnsweredNoKeepsTheProgramAndYesSavesAndQuits) {
    openWindow(configText(true, false, false));
    answerBoxes(QMessageBox::No);
    window()->close();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("Quitter ?"));
    EXPECT_EQ(m_boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(m_boxes[0].icon, QMessageBox::Question);
    EXPECT_TRUE(m_boxes[0].owned);
    // Offscreen there is no notification area, so the window minimises instead of hiding for
    // good.
    ASSERT_FALSE(m_windowSystem->hasNotificationArea());
    EXPECT_TRUE(window()->isMinimized());
    EXPECT_TRUE(m_windowSystem->isMainWindowShown());

    m_windowSystem->showMainWindow(true);
    m_windowSystem->setControlText(controls().portField, "8123");
    answerBoxes(QMessageBox::Yes);
    window()->close();
    EXPECT_EQ(m_windowSystem->runMessageLoop(), 1);
    const std::string saved = readFile(m_folder.path() / "config.ini");
    EXPECT_NE(saved.find("port 8123"), std::string::npos) << saved;
    EXPECT_NE(saved.find("language FR"), std::string::npos) << saved;
}

TEST_F(MainWindowTest, MinimiseWithoutANotificationAreaMinimisesNormally) {
    openWindow(configText(false, false, false));
    window()->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(testing::processEventsQueuedSoFar(*m_windowSystem));
    EXPECT_TRUE(window()->isMinimized());
    EXPECT_TRUE(m_windowSystem->isMainWindowShown()) << "never hidden where nothing brings it back";
}

TEST_F(MainWindowTest, FolderBrowserCancelledChangesNothingAndUsedSetsTheRoot) {
    openWindow(configText(false, false, false));
    const ui::WindowControls& c = controls();
    answerFolderChooser(std::nullopt);
    click(c.folderButton);
    EXPECT_EQ(shown(c.folderButton),
              QString::fromStdString(platform::displayUtf8(testing::unsetFolderCaption(false))));
    EXPECT_TRUE(core::serverSettings().rootFolder.empty());

    const fs::path chosen = m_folder.path() / "caf\xC3\xA9 \xC3\xA9t\xC3\xA9";
    fs::create_directories(chosen);
    answerFolderChooser(chosen);
    click(c.folderButton);
    EXPECT_EQ(m_chooserTitle, QStringLiteral("HTTP Server"));
    EXPECT_EQ(core::serverSettings().rootFolder, chosen.string());
    EXPECT_EQ(shown(c.folderButton), QString::fromStdString(chosen.string()))
        << "a UTF-8 path shows as UTF-8";
    EXPECT_EQ(m_windowSystem->controlText(c.folderButton), chosen.string());
}

TEST_F(MainWindowTest, LinesLoggedByWorkersWhileTheWindowThreadWaitsArriveInOrder) {
    openWindow(configText(false, false, false));
    const qsizetype before = listLines().size();
    constexpr int kWorkers = 3;
    constexpr int kLines = 200;
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
        workers.emplace_back([worker] {
            for (int line = 0; line < kLines; ++line) {
                core::EventLog::write("worker " + std::to_string(worker) + " line " +
                                      std::to_string(line));
            }
        });
    }
    // The window thread takes no events while it waits, as Stop's wait does.
    for (std::thread& worker : workers) {
        worker.join();
    }
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return listLines().size() >= before + kWorkers * kLines; }));
    std::vector<int> next(kWorkers, 0);
    for (const QString& line : listLines().mid(before)) {
        const QStringList words = line.split(' ');
        ASSERT_EQ(words.size(), 4) << line.toStdString();
        const int worker = words[1].toInt();
        EXPECT_EQ(words[3].toInt(), next[static_cast<size_t>(worker)]++) << line.toStdString();
    }
}

TEST_F(MainWindowTest, StopsWaitSeesTheClientCountFallWhileAWorkerLogs) {
    const fs::path served = m_folder.path() / "www";
    fs::create_directories(served);
    openWindow(
        configText(false, false, false, served.string(), std::to_string(testing::freePort())));
    click(controls().startButton);
    ASSERT_TRUE(core::isRunning()) << listLines().join('\n').toStdString();

    core::countClientIn();
    std::thread worker([] {
        for (int line = 0; line < 50; ++line) {
            core::EventLog::write("still answering " + std::to_string(line));
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        core::countClientOut();
    });
    const auto started = std::chrono::steady_clock::now();
    click(controls().readMeStopButton);  // Stop waits on the window thread for the worker
    const auto waited = std::chrono::steady_clock::now() - started;
    worker.join();
    EXPECT_FALSE(core::isRunning());
    EXPECT_LT(waited, std::chrono::milliseconds(3000)) << "the worker's lines never held it up";
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return listLines().contains(QStringLiteral("still answering 49")); }));
}

TEST_F(MainWindowTest, TheOptionsDialogChangesTheLanguageAtOnceAndSavesIt) {
    openWindow(configText(false, false, false));
    const ui::WindowControls& c = controls();
    QString title;
    QStringList choices;
    testing::answerDialogs(*m_windowSystem, [&](QDialog& dialog) {
        title = dialog.windowTitle();
        auto* language = dialog.findChild<QComboBox*>(QStringLiteral("option0"));
        ASSERT_NE(language, nullptr) << "the language is a choice";
        for (int index = 0; index < language->count(); ++index) {
            choices << language->itemText(index);
        }
        EXPECT_EQ(language->currentIndex(), 1) << "English";
        language->setCurrentIndex(0);
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        for (QAbstractButton* button : buttons->buttons()) {
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
                EXPECT_EQ(button->text(), QStringLiteral("OK"));
                button->click();
            }
        }
    });
    click(c.optionsButton);
    EXPECT_EQ(title, QStringLiteral("Options"));
    EXPECT_EQ(choices, QStringList({QString::fromUtf8("Français"), QStringLiteral("English")}));
    EXPECT_EQ(shown(c.startButton), QStringLiteral("Lancer"));
    EXPECT_EQ(shown(c.listingBox), QStringLiteral("Interdire le listage des dossiers"));
    EXPECT_EQ(shown(c.qrCodeButton), QStringLiteral("Code QR"));
    EXPECT_TRUE(shown(c.statusLine).contains(QString::fromUtf8("Serveur Arrêté")))
        << shown(c.statusLine).toStdString();
    const std::string saved = readFile(m_folder.path() / "config.ini");
    EXPECT_NE(saved.find("language FR"), std::string::npos) << saved;
}

TEST_F(MainWindowTest, WhileServingTheAddressIsCopiedAndItsQrCodeReadsBackAsIt) {
    const fs::path served = m_folder.path() / "www";
    fs::create_directories(served);
    openWindow(
        configText(false, false, false, served.string(), std::to_string(testing::freePort())));
    const ui::WindowControls& c = controls();
    EXPECT_FALSE(widget(c.qrCodeButton)->isEnabled()) << "no address while stopped";
    click(c.startButton);
    ASSERT_TRUE(core::isRunning()) << listLines().join('\n').toStdString();
    const QString address = QString::fromStdString(control::currentClientUrls().front());
    EXPECT_EQ(shown(c.addressButton), address);

    click(c.addressButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);

    const std::string picture = (m_folder.path() / "qr.png").string();
    QString caption;
    testing::answerDialogs(*m_windowSystem, [&](QDialog& dialog) {
        auto* code = dialog.findChild<QLabel*>(QStringLiteral("qrCode"));
        auto* text = dialog.findChild<QLabel*>(QStringLiteral("qrText"));
        ASSERT_NE(code, nullptr);
        ASSERT_NE(text, nullptr);
        caption = text->text();
        // The dialog as a person sees it, not the picture alone.
        EXPECT_TRUE(dialog.grab().save(QString::fromStdString(picture)));
        dialog.reject();
    });
    click(c.qrCodeButton);
    EXPECT_EQ(caption, address);
    const std::optional<std::string> read = testing::readQrCode(picture);
    if (read) {
        EXPECT_EQ(*read, address.toStdString());
    }

    // The list of addresses, answered as a person would: down to the last, Enter.
    platform::setPopupMenuHook(*m_windowSystem, [](QMenu& menu) {
        QTimer::singleShot(0, &menu, [&menu] {
            menu.setActiveAction(menu.actions().back());
            QTest::keyClick(&menu, Qt::Key_Return);
        });
    });
    click(c.otherAddressesButton);
    const QString own = QString::fromStdString(control::currentClientUrls().back());
    EXPECT_EQ(shown(c.addressButton), own);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), own);
    click(c.readMeStopButton);
}

TEST_F(MainWindowTest, TheTrayMenuStartsAndStopsTheServer) {
    const fs::path served = m_folder.path() / "www";
    fs::create_directories(served);
    openWindow(
        configText(false, false, false, served.string(), std::to_string(testing::freePort())));
    QMenu* menu = platform::trayMenu(*m_windowSystem);
    ASSERT_NE(menu, nullptr);
    auto entry = [menu](const QString& caption) -> QAction* {
        for (QAction* action : menu->actions()) {
            if (action->text() == caption) {
                return action;
            }
        }
        return nullptr;
    };
    QStringList captions;
    for (QAction* action : menu->actions()) {
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    EXPECT_EQ(captions, QStringList({"Show", "Start", "Copy address", "Options...", "-", "Quit"}));
    EXPECT_FALSE(entry(QStringLiteral("Copy address"))->isEnabled());

    entry(QStringLiteral("Start"))->trigger();
    ASSERT_TRUE(testing::processEventsUntil([] { return core::isRunning(); }));
    ASSERT_NE(entry(QStringLiteral("Stop")), nullptr);
    EXPECT_FALSE(entry(QStringLiteral("Options..."))->isEnabled());
    entry(QStringLiteral("Copy address"))->trigger();
    ASSERT_TRUE(testing::processEventsUntil([] {
        return QGuiApplication::clipboard()->text().toStdString() ==
               control::currentClientUrls().front();
    }));
    entry(QStringLiteral("Stop"))->trigger();
    ASSERT_TRUE(testing::processEventsUntil([] { return !core::isRunning(); }));
    EXPECT_NE(entry(QStringLiteral("Start")), nullptr);
}

}  // namespace
}  // namespace tolvex
