// The window's behaviour on the headless backend: creation, captions, layout, commands,
// message boxes, the tray, the status line and the read-me.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <map>
#include <string>
#include <thread>

#include "core/server_settings.h"
#include "platform/text_encoding.h"
#include "support/first_start.h"
#include "support/window_fixture.h"
#include "ui/window_layout.h"

namespace tolvex {
namespace {

using testing::readFile;
using testing::readTextFile;
using testing::WindowTest;

// " RAM: " and a whole percentage, then the rest exactly.
bool isStatusText(const std::string& text, const std::string& rest) {
    const std::string head = " RAM: ";
    if (!text.starts_with(head)) {
        return false;
    }
    std::size_t digits = text.find_first_not_of("0123456789", head.size());
    std::size_t count = digits == std::string::npos ? 0 : digits - head.size();
    return count >= 1 && count <= 3 && text.substr(digits) == rest;
}

TEST_F(WindowTest, CreatesTheSixteenControlsAndTheFourBesideThemInOrderWithFrenchCaptions) {
    createWindow(std::string("language FR\n"));
    const ui::WindowControls& c = controls();
    // UTF-8; a field's text is checked below, the list and the status line hold none here.
    const std::map<platform::ControlHandle, const char*> captions = {
        {c.startButton, "Lancer"},
        {c.readMeStopButton, "A Lire"},
        {c.pathLabel, "Chemin :"},
        {c.folderButton, nullptr},  // what a first start's folder button shows here
        {c.maxClientsLabel, "Max.Client:"},
        {c.timeoutLabel, "TimeOut (s):"},
        {c.sleepLabel, "Sommeil (ms):"},
        {c.portLabel, "Port:"},
        {c.listingBox, "Interdire le listage des dossiers"},
        {c.scriptsBox, "Executer les scripts .bat"},
        {c.addressButton, "Adresse : après Lancer"},
        {c.otherAddressesButton, "..."},
        {c.qrCodeButton, "Code QR"},
        {c.optionsButton, "Options..."},
    };
    // The first layout, on show, moves these two within the 434 x 270 client area.
    const std::map<platform::ControlHandle, std::array<int, 4>> laidOut = {
        {c.eventList, {190, 11, 434 - 197, 270 - 25}},
        {c.statusLine, {11, 270 - 13, 500, 270 - 23}},
    };
    // The first sixteen first, then the four beside them.
    ASSERT_EQ(windowSystem->controlCount(), 20);
    ASSERT_EQ(ui::windowLayout().size(), 20u);
    ASSERT_EQ(ui::kFirstControlCount, 16u);
    EXPECT_EQ(c.scriptsBox, 15) << "the last of the first sixteen";
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const platform::ControlDescription& description = windowSystem->controlDescription(i);
        const ui::ControlLayout& row = ui::windowLayout()[static_cast<std::size_t>(i)];
        EXPECT_EQ(c.*row.identity, i) << "handles follow the table's order";
        EXPECT_EQ(description.controlClass, row.controlClass);
        if (auto caption = captions.find(i); caption != captions.end()) {
            EXPECT_EQ(windowSystem->controlText(i), caption->second
                                                        ? platform::utf8ToCp1252(caption->second)
                                                        : testing::unsetFolderCaption(true));
        }
        std::array<int, 4> place = {row.x, row.y, row.width, row.height};
        if (auto moved = laidOut.find(i); moved != laidOut.end()) {
            place = moved->second;
        }
        EXPECT_EQ(description.x, place[0]);
        EXPECT_EQ(description.y, place[1]);
        EXPECT_EQ(description.width, place[2]);
        EXPECT_EQ(description.height, place[3]);
        EXPECT_EQ(description.commandId, row.commandId);
    }
    // Stopped: what works on the address waits for Start; the options are open.
    EXPECT_FALSE(windowSystem->isControlEnabled(c.addressButton));
    EXPECT_FALSE(windowSystem->isControlEnabled(c.otherAddressesButton));
    EXPECT_FALSE(windowSystem->isControlEnabled(c.qrCodeButton));
    EXPECT_TRUE(windowSystem->isControlEnabled(c.optionsButton));
    EXPECT_EQ(windowSystem->windowDescription().title, "HTTP Server 2.6 - Quarnel");
    EXPECT_EQ(windowSystem->windowDescription().className, "classeF");
    EXPECT_EQ(windowSystem->controlText(controls().maxClientsField), "30");
    EXPECT_EQ(windowSystem->controlText(controls().timeoutField), "5");
    EXPECT_EQ(windowSystem->controlText(controls().sleepField), "5");
    EXPECT_EQ(windowSystem->controlText(controls().portField), testing::firstStartPortText());
    EXPECT_TRUE(windowSystem->isMainWindowShown());
}

TEST_F(WindowTest, EnglishChangesExactlySixCaptions) {
    createWindow(std::string("language FR\n"));
    std::vector<std::string> french;
    for (int i = 0; i < 16; ++i) {
        french.push_back(windowSystem->controlText(i));
    }
    core::serverSettings().french = 0;
    window->applyEnglishCaptions();
    std::map<int, std::string> changed;
    // Of the first sixteen; the four beside them change too (the options dialog's test).
    for (int i = 0; i < 16; ++i) {
        if (windowSystem->controlText(i) != french[static_cast<std::size_t>(i)]) {
            changed[i] = windowSystem->controlText(i);
        }
    }
    const ui::WindowControls& c = controls();
    std::map<int, std::string> expected = {{c.startButton, "Start"},
                                           {c.readMeStopButton, "ReadMe"},
                                           {c.pathLabel, "Path:"},
                                           {c.sleepLabel, "Sleep (ms):"},
                                           {c.listingBox, "Folder Listing forbidden"},
                                           {c.scriptsBox, "Execute .bat scripts"}};
    EXPECT_EQ(changed, expected);
}

TEST_F(WindowTest, StatusLineShowsOnlyFromHeight215AndWidth350) {
    createWindow(std::string("language EN\n"));
    auto statusAt = [this](int width, int height) {
        windowSystem->simulateResize(width, height);
        const platform::ControlDescription& s =
            windowSystem->controlDescription(controls().statusLine);
        return std::to_string(s.x) + "," + std::to_string(s.y) + "," + std::to_string(s.width);
    };
    EXPECT_EQ(statusAt(400, 214), "500,500,0");
    EXPECT_EQ(statusAt(400, 215), "11,202,500");
    EXPECT_EQ(statusAt(349, 300), "500,500,0");
    EXPECT_EQ(statusAt(350, 300), "11,287,500");
    const platform::ControlDescription& list =
        windowSystem->controlDescription(controls().eventList);
    EXPECT_EQ(list.width, 350 - 197);
    EXPECT_EQ(list.height, 300 - 25);
}

TEST_F(WindowTest, ScriptsWarningDecidesTheBox) {
    createWindow(std::string("language EN\n"));
    nextAnswer = platform::MessageBoxAnswer::Cancel;
    windowSystem->simulateClick(controls().scriptsBox);
    EXPECT_FALSE(windowSystem->isChecked(controls().scriptsBox));
    ASSERT_EQ(windowSystem->messageBoxesShown().size(), 1u);
    const testing::MessageBoxRequest& warning = windowSystem->messageBoxesShown()[0];
    EXPECT_EQ(warning.text,
              "You choose execute .bat scripts.\nThis function must be only used if "
              "you know exactly what you are doing!\n   continue?");
    EXPECT_EQ(warning.buttons, platform::MessageBoxButtons::OkCancel);
    EXPECT_EQ(warning.icon, platform::MessageBoxIcon::Warning);
    EXPECT_TRUE(warning.ownedByMainWindow);

    nextAnswer = platform::MessageBoxAnswer::Ok;
    windowSystem->simulateClick(controls().scriptsBox);
    EXPECT_TRUE(windowSystem->isChecked(controls().scriptsBox));

    windowSystem->simulateClick(controls().scriptsBox);  // clearing asks nothing
    EXPECT_FALSE(windowSystem->isChecked(controls().scriptsBox));
    EXPECT_EQ(windowSystem->messageBoxesShown().size(), 2u);
}

TEST_F(WindowTest, FolderBrowserSetsFolderOnlyForAPathOfTwoCharactersOrMore) {
    createWindow(std::string("language EN\n"));
    std::optional<std::string> answer;
    windowSystem->setFolderBrowserAnswerer([&answer] { return answer; });
    const std::string offered = core::serverSettings().rootFolder;  // a first start's, if any
    windowSystem->simulateClick(controls().folderButton);           // cancelled
    EXPECT_EQ(windowSystem->controlText(controls().folderButton),
              testing::unsetFolderCaption(false));
    EXPECT_EQ(core::serverSettings().rootFolder, offered);
    answer = "/";
    windowSystem->simulateClick(controls().folderButton);
    EXPECT_EQ(core::serverSettings().rootFolder, offered);
    answer = "/srv/www";
    windowSystem->simulateClick(controls().folderButton);
    EXPECT_EQ(windowSystem->controlText(controls().folderButton), "/srv/www");
    EXPECT_EQ(core::serverSettings().rootFolder, "/srv/www");
    // A name with a line end would become more lines of config.ini: refused, nothing changes.
    answer = "/srv/pub\ntimeout 999999";
    windowSystem->simulateClick(controls().folderButton);
    EXPECT_EQ(windowSystem->controlText(controls().folderButton), "/srv/www");
    EXPECT_EQ(core::serverSettings().rootFolder, "/srv/www");
}

TEST_F(WindowTest, QuitQuestionYesSavesAndEndsTheLoopWithOne) {
    createWindow(std::string("language FR\n"));
    windowSystem->setControlText(controls().portField, "8123");
    nextAnswer = platform::MessageBoxAnswer::Yes;
    windowSystem->postToWindowThread([this] { windowSystem->simulateClose(); });
    EXPECT_EQ(windowSystem->runMessageLoop(), 1);
    EXPECT_EQ(windowSystem->messageBoxesShown().back().text, "Quitter ?");
    EXPECT_NE(readTextFile("config.ini").find("port 8123\n"), std::string::npos);
}

TEST_F(WindowTest, QuitQuestionNoAndMinimiseHideToTheTray) {
    createWindow(std::string("language EN\n"));
    windowSystem->setHasNotificationArea(true);
    nextAnswer = platform::MessageBoxAnswer::No;
    windowSystem->simulateClose();
    EXPECT_FALSE(windowSystem->isMainWindowShown());
    EXPECT_EQ(windowSystem->trayIcon(), platform::TrayIcon::Stopped);
    EXPECT_EQ(windowSystem->trayTip(), "tolvex HTTP Server");

    windowSystem->simulateTrayMouse(platform::TrayMouse::RightButtonUp);
    EXPECT_FALSE(windowSystem->isMainWindowShown());
    windowSystem->simulateTrayMouse(platform::TrayMouse::LeftButtonUp);
    EXPECT_TRUE(windowSystem->isMainWindowShown());
    EXPECT_FALSE(windowSystem->trayIcon().has_value());

    core::serverState().running.store(1);
    windowSystem->simulateMinimize();
    EXPECT_EQ(windowSystem->trayIcon(), platform::TrayIcon::Running);
    core::serverState().running.store(0);
}

TEST_F(WindowTest, WithoutANotificationAreaMinimiseMinimises) {
    createWindow(std::string("language EN\n"));
    windowSystem->setHasNotificationArea(false);
    windowSystem->simulateMinimize();
    EXPECT_TRUE(windowSystem->isMinimized());
    EXPECT_FALSE(windowSystem->trayIcon().has_value());
}

TEST_F(WindowTest, StatusLineTextsAndTheirRefreshes) {
    createWindow(std::string("language EN\n"));
    // Filling the fields during creation already refreshed the creation caption away.
    EXPECT_NE(windowSystem->controlText(controls().statusLine), "         :::L:A:N:C:E:M:E:N:T:::");
    windowSystem->setControlText(controls().statusLine, "");
    windowSystem->simulateTyping(controls().portField, "81");  // a typed digit refreshes
    EXPECT_TRUE(isStatusText(windowSystem->controlText(controls().statusLine),
                             "% used   -   Server Stopped"));

    core::serverSettings().maximumClients = 30;
    core::serverState().clientCount.store(3);
    window->refreshStatusLine(true);
    EXPECT_TRUE(
        isStatusText(windowSystem->controlText(controls().statusLine), "% used   -   3 / 30"));
    core::serverSettings().french = 1;
    window->refreshStatusLine(true);
    EXPECT_TRUE(
        isStatusText(platform::cp1252ToUtf8(windowSystem->controlText(controls().statusLine)),
                     "% utilisé   -   3 / 30"));
    core::serverState().clientCount.store(0);
}

TEST_F(WindowTest, ARefreshReportsTheLastFileErrorOfItsThreadOnce) {
    createWindow(std::string("language EN\n"));
    std::size_t mark = listLines().size();
    window->refreshStatusLine(false);
    EXPECT_EQ(listLines().size(), mark);  // no error recorded: nothing logged
    platform::setLastFileError(ENOENT);
    window->refreshStatusLine(false);
    window->refreshStatusLine(false);
    EXPECT_EQ(linesSince(mark), std::vector<std::string>{"No such file or directory"});
}

TEST_F(WindowTest, RefreshFromAnotherThreadIsPostedToTheWindowThread) {
    createWindow(std::string("language EN\n"));
    core::serverSettings().maximumClients = 9;
    std::thread other([this] { window->refreshStatusLine(true); });
    other.join();
    EXPECT_NE(windowSystem->controlText(controls().statusLine).find("Server Stopped"),
              std::string::npos);
    windowSystem->postToWindowThread([this] { windowSystem->quit(0); });
    windowSystem->runMessageLoop();
    EXPECT_NE(windowSystem->controlText(controls().statusLine).find("0 / 9"), std::string::npos);
}

TEST_F(WindowTest, ReadMeInEnglishEndsOnTheFirstLineSelectedAndKeepsBlanksOutOfTheFile) {
    createWindow(std::string("language EN\n"));
    std::size_t logBefore = readFile("pelmora.log").size();
    windowSystem->simulateClick(controls().readMeStopButton);
    std::vector<std::string> lines = linesSince(0);
    ASSERT_GT(lines.size(), 28u);
    EXPECT_EQ(lines[0], "/!\\ YOU MUST READ 3.");
    EXPECT_EQ(lines[27], "3. LICENCE:");
    EXPECT_EQ(lines[24], "    Use \x91?\x92 characters, or POST command to passing a");
    EXPECT_EQ(windowSystem->selectedListLine(controls().eventList), 0);
    EXPECT_FALSE(lines.back().empty());  // English: the licence runs straight into the selection

    std::string log = readFile("pelmora.log").substr(logBefore);
    std::size_t blanks = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), ""));
    std::size_t entries = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) / 2;
    EXPECT_EQ(entries, lines.size() - blanks);

    windowSystem->simulateKey(2);  // Esc acts as the second button: the text again
    EXPECT_EQ(listLines().size(), 2 * lines.size());
}

TEST_F(WindowTest, EventListKeepsTheNewestLinesOnlyWhileTheLogFileKeepsAll) {
    createWindow(std::string("language EN\n"));
    for (int i = 0; i < 12000; ++i) {
        core::EventLog::write("line " + std::to_string(i));
    }
    const std::vector<std::string>& lines = listLines();
    EXPECT_LE(lines.size(), 11000u);
    EXPECT_GE(lines.size(), 10000u);
    EXPECT_EQ(lines.back(), "line 11999");
    EXPECT_EQ(windowSystem->selectedListLine(controls().eventList),
              static_cast<int>(lines.size()) - 1);
    std::string log = readTextFile("pelmora.log");
    EXPECT_NE(log.find("   line 0\n"), std::string::npos);
    EXPECT_NE(log.find("   line 11999\n"), std::string::npos);
}

// Selecting the first line is a call of its own: no text written to the log selects anything.
TEST_F(WindowTest, SelectingTheFirstLineIsACallAndNoTextIsSpecial) {
    createWindow(std::string("language EN\n"));
    core::EventLog::write("first");
    core::EventLog::write("upList");
    std::vector<std::string> lines = listLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "upList");
    EXPECT_EQ(windowSystem->selectedListLine(controls().eventList),
              static_cast<int>(lines.size()) - 1);
    std::string log = readTextFile("pelmora.log");
    EXPECT_NE(log.find("   upList\n"), std::string::npos);

    core::EventLog::selectFirstLine();
    EXPECT_EQ(windowSystem->selectedListLine(controls().eventList), 0);
    EXPECT_EQ(listLines().size(), lines.size());
    EXPECT_EQ(readTextFile("pelmora.log"), log);  // nothing written
}

TEST_F(WindowTest, FrenchReadMeEndsWithAnEmptyLine) {
    createWindow(std::string("language FR\n"));
    window->printReadMe();
    ASSERT_FALSE(listLines().empty());
    EXPECT_EQ(listLines()[0], " /!\\ LA LECTURE DU 3. EST OLIGATOIRE");
    EXPECT_EQ(listLines().back(), "");
    EXPECT_EQ(listLines()[37], "3. LICENCE:");
}

}  // namespace
}  // namespace tolvex
