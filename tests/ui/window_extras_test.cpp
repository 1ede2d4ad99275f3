// What stands beside the first sixteen controls, on the headless backend: the address for clients
// while serving (copied, listed, shown as a QR code), the tray icon's tip and menu, the options
// dialog made from the settings table, the folder browser's start folder, and the window coming
// forward for a later launch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "control/client_addresses.h"
#include "control/crash_recovery.h"
#include "control/server.h"
#include "core/password_hash.h"
#include "core/server_settings.h"
#include "platform/text_encoding.h"
#include "support/loopback.h"
#include "support/window_fixture.h"
#include "ui/options_dialog.h"
#include "ui/qr_code.h"
#include "ui/window_layout.h"

namespace tolvex {
namespace {

using platform::MenuItem;
using testing::readTextFile;

// The tray menu's entries: captions and whether each can be chosen (a separator reads "-").
std::vector<std::string> menuShown(const std::vector<MenuItem>& items) {
    std::vector<std::string> shown;
    for (const MenuItem& item : items) {
        shown.push_back(item.commandId == 0 ? "-"
                                            : platform::cp1252ToUtf8(item.caption) +
                                                  (item.enabled ? "" : " (off)"));
    }
    return shown;
}

int commandOf(const std::vector<MenuItem>& items, const std::string& caption) {
    for (const MenuItem& item : items) {
        if (platform::cp1252ToUtf8(item.caption) == caption) {
            return item.commandId;
        }
    }
    return -1;
}

class WindowExtras : public testing::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        port = testing::freePort();
        std::filesystem::create_directory("www");
        root = (folder.path() / "www").string();
    }
    void TearDown() override {
        if (core::isRunning()) {
            window->stopServer();
        }
        WindowTest::TearDown();
    }
    void open(std::string_view language = "EN") {
        createWindow(testing::configFor(root, port, "5", "1", "30", language));
        windowSystem->setHasNotificationArea(true);
    }
    bool chooseFromTray(const std::string& caption) {
        return windowSystem->simulateTrayMenuChoice(commandOf(windowSystem->trayMenu(), caption));
    }

    int port = 0;
    std::string root;
};

TEST_F(WindowExtras, WhileServingTheAddressIsShownCopiedListedAndShownAsAQrCode) {
    open();
    const ui::WindowControls& c = controls();
    EXPECT_EQ(windowSystem->controlText(c.addressButton), "Address: after Start");
    windowSystem->simulateClick(c.startButton);
    ASSERT_TRUE(core::isRunning()) << testing::readTextFile("pelmora.log");

    const std::vector<std::string> urls = control::currentClientUrls();
    ASSERT_FALSE(urls.empty());
    const std::string tail = ":" + std::to_string(port) + "/";
    EXPECT_EQ(urls.back(), "http://127.0.0.1" + tail) << "this machine's own comes last";
    EXPECT_EQ(windowSystem->controlText(c.addressButton), urls.front());
    for (platform::ControlHandle serving :
         {c.addressButton, c.otherAddressesButton, c.qrCodeButton}) {
        EXPECT_TRUE(windowSystem->isControlEnabled(serving)) << serving;
    }
    EXPECT_FALSE(windowSystem->isControlEnabled(c.optionsButton)) << "settings wait for Stop";

    windowSystem->simulateClick(c.addressButton);
    EXPECT_EQ(windowSystem->clipboard(), urls.front());
    EXPECT_EQ(listLines().back(), "Address copied: " + urls.front());

    // The list names every address; choosing this machine's own shows and copies it.
    windowSystem->setPopupMenuAnswerer(
        [](const std::vector<MenuItem>& items) { return items.back().commandId; });
    windowSystem->simulateClick(c.otherAddressesButton);
    ASSERT_EQ(windowSystem->popupMenusShown().size(), 1u);
    std::vector<std::string> listed;
    for (const MenuItem& item : windowSystem->popupMenusShown()[0]) {
        listed.push_back(item.caption);
    }
    EXPECT_EQ(listed, urls);
    EXPECT_EQ(windowSystem->controlText(c.addressButton), urls.back());
    EXPECT_EQ(windowSystem->clipboard(), urls.back());
    // Left without a choice, the list changes nothing.
    windowSystem->setPopupMenuAnswerer([](const std::vector<MenuItem>&) { return 0; });
    windowSystem->simulateClick(c.otherAddressesButton);
    EXPECT_EQ(windowSystem->controlText(c.addressButton), urls.back());

    windowSystem->simulateClick(c.qrCodeButton);
    ASSERT_EQ(windowSystem->qrCodesShown().size(), 1u);
    const auto& shown = windowSystem->qrCodesShown()[0];
    EXPECT_EQ(shown.title, "QR code of the address");
    EXPECT_EQ(shown.text, urls.back());
    EXPECT_EQ(shown.modules.dark, ui::encodeQrCode(urls.back()).dark);

    window->stopServer();
    EXPECT_EQ(windowSystem->controlText(c.addressButton), "Address: after Start");
    EXPECT_FALSE(windowSystem->isControlEnabled(c.qrCodeButton));
    EXPECT_TRUE(windowSystem->isControlEnabled(c.optionsButton));
    windowSystem->simulateClick(c.addressButton);
    EXPECT_EQ(windowSystem->clipboard(), urls.back()) << "a stopped server has no address to copy";
}

TEST_F(WindowExtras, TheTrayMenuStartsStopsCopiesAndShowsWithTheTipFollowing) {
    open();
    windowSystem->simulateMinimize();
    ASSERT_EQ(windowSystem->trayIcon(), platform::TrayIcon::Stopped);
    EXPECT_EQ(windowSystem->trayTip(), "tolvex HTTP Server");
    EXPECT_EQ(menuShown(windowSystem->trayMenu()),
              (std::vector<std::string>{"Show", "Start", "Copy address (off)", "Options...", "-",
                                        "Quit"}));

    ASSERT_TRUE(chooseFromTray("Start"));
    ASSERT_TRUE(core::isRunning());
    EXPECT_FALSE(windowSystem->isMainWindowShown()) << "the window stays in the tray";
    EXPECT_EQ(windowSystem->trayIcon(), platform::TrayIcon::Running);
    const std::string url = control::currentClientUrls().front();
    EXPECT_EQ(windowSystem->trayTip(), "tolvex HTTP Server\n" + url + "\nClients: 0 / 30");
    EXPECT_EQ(menuShown(windowSystem->trayMenu()),
              (std::vector<std::string>{"Show", "Stop", "Copy address", "Options... (off)", "-",
                                        "Quit"}));
    EXPECT_FALSE(chooseFromTray("Options...")) << "off while serving";

    // The client count reaches the tip with the status line's refresh, from any thread.
    core::serverState().clientCount.store(2);
    window->refreshStatusLine(true);
    EXPECT_EQ(windowSystem->trayTip(), "tolvex HTTP Server\n" + url + "\nClients: 2 / 30");
    core::serverState().clientCount.store(0);

    ASSERT_TRUE(chooseFromTray("Copy address"));
    EXPECT_EQ(windowSystem->clipboard(), url);

    ASSERT_TRUE(chooseFromTray("Stop"));
    EXPECT_FALSE(core::isRunning());
    EXPECT_EQ(windowSystem->trayIcon(), platform::TrayIcon::Stopped);
    EXPECT_EQ(windowSystem->trayTip(), "tolvex HTTP Server");
    EXPECT_FALSE(windowSystem->isControlEnabled(controls().readMeStopButton))
        << "as the window's Stop leaves it";

    ASSERT_TRUE(chooseFromTray("Show"));
    EXPECT_TRUE(windowSystem->isMainWindowShown());
    EXPECT_FALSE(windowSystem->trayIcon().has_value());
}

TEST_F(WindowExtras, TheTrayMenusQuitAsksWhatCloseAsksAndNoLeavesTheWindowInTheTray) {
    open("FR");
    windowSystem->simulateMinimize();
    EXPECT_EQ(menuShown(windowSystem->trayMenu()),
              (std::vector<std::string>{"Afficher", "Lancer", "Copier l'adresse (off)",
                                        "Options...", "-", "Quitter"}));
    nextAnswer = platform::MessageBoxAnswer::No;
    ASSERT_TRUE(chooseFromTray("Quitter"));
    EXPECT_EQ(windowSystem->messageBoxesShown().back().text, "Quitter ?");
    EXPECT_FALSE(windowSystem->isMainWindowShown());
    EXPECT_EQ(windowSystem->trayIcon(), platform::TrayIcon::Stopped);

    nextAnswer = platform::MessageBoxAnswer::Yes;
    windowSystem->postToWindowThread([this] { chooseFromTray("Quitter"); });
    EXPECT_EQ(windowSystem->runMessageLoop(), 1);
    EXPECT_NE(readTextFile("config.ini").find("language FR\n"), std::string::npos);
}

TEST_F(WindowExtras, TheOptionsDialogHoldsTheLanguageAndAppliesAndSavesIt) {
    open();
    const ui::WindowControls& c = controls();
    windowSystem->setOptionsDialogAnswerer([](const platform::OptionsDialogDescription& shown) {
        std::vector<platform::OptionField> fields = shown.fields;
        fields[0].chosen = 0;  // Français
        return std::optional<std::vector<platform::OptionField>>(fields);
    });
    windowSystem->simulateClick(c.optionsButton);
    ASSERT_EQ(windowSystem->optionsDialogsShown().size(), 1u);
    const platform::OptionsDialogDescription& asked = windowSystem->optionsDialogsShown()[0];
    EXPECT_EQ(asked.title, "Options");
    EXPECT_EQ(asked.acceptCaption, "OK");
    EXPECT_EQ(asked.cancelCaption, "Cancel");
    ASSERT_EQ(asked.fields.size(), 15u)
        << "the language, the PHP workers, the listing style, uploads and their size limit, the "
           "password's box, user and password, then HTTPS's "
           "box, port, plain HTTP's two boxes, the certificate and its key, the fallback page";
    EXPECT_EQ(asked.fields[8].label, "Serve HTTPS");
    EXPECT_FALSE(asked.fields[8].checked);
    EXPECT_EQ(asked.fields[9].text, "8443");
    EXPECT_TRUE(asked.fields[10].checked) << "plain HTTP kept beside HTTPS";
    EXPECT_FALSE(asked.fields[11].checked) << "and not redirected";
    EXPECT_EQ(asked.fields[12].control, platform::OptionControl::Text);
    EXPECT_EQ(asked.fields[12].text, "") << "the certificate made on the spot";
    EXPECT_EQ(asked.fields[5].control, platform::OptionControl::CheckBox);
    EXPECT_EQ(asked.fields[5].label, "Ask for a password");
    EXPECT_FALSE(asked.fields[5].checked);
    EXPECT_EQ(asked.fields[6].control, platform::OptionControl::Text);
    EXPECT_EQ(asked.fields[6].label, "User name:");
    EXPECT_EQ(asked.fields[7].control, platform::OptionControl::Password);
    EXPECT_EQ(asked.fields[7].label, "Password:");
    EXPECT_EQ(asked.fields[7].text, "");
    EXPECT_EQ(asked.fields[1].control, platform::OptionControl::Number);
    EXPECT_EQ(asked.fields[1].label, "PHP workers:");
    EXPECT_EQ(asked.fields[1].text, "4");
    EXPECT_EQ(asked.fields[2].control, platform::OptionControl::Choice);
    EXPECT_EQ(asked.fields[2].label, "Listing style:");
    EXPECT_EQ(asked.fields[2].chosen, 1) << "classic by default";
    EXPECT_EQ(asked.fields[3].control, platform::OptionControl::CheckBox);
    EXPECT_FALSE(asked.fields[3].checked) << "uploads are off by default";
    EXPECT_EQ(asked.fields[4].control, platform::OptionControl::Number);
    EXPECT_EQ(asked.fields[4].label, "Upload size limit (MiB):");
    EXPECT_EQ(asked.fields[4].text, "1024");
    EXPECT_EQ(asked.fields[14].control, platform::OptionControl::Text);
    EXPECT_EQ(asked.fields[14].label, "Fallback page:");
    EXPECT_EQ(asked.fields[14].text, "");
    EXPECT_EQ(asked.fields[0].control, platform::OptionControl::Choice);
    EXPECT_EQ(asked.fields[0].label, "Language:");
    EXPECT_EQ(asked.fields[0].choices,
              (std::vector<std::string>{platform::utf8ToCp1252("Français"), "English"}));
    EXPECT_EQ(asked.fields[0].chosen, 1);

    // At once: the captions, the status line, the tray menu; and config.ini.
    EXPECT_EQ(core::serverSettings().french, 1);
    EXPECT_EQ(windowSystem->controlText(c.startButton), "Lancer");
    EXPECT_EQ(windowSystem->controlText(c.readMeStopButton), "A Lire");
    EXPECT_EQ(windowSystem->controlText(c.scriptsBox), "Executer les scripts .bat");
    EXPECT_EQ(windowSystem->controlText(c.qrCodeButton), "Code QR");
    EXPECT_EQ(platform::cp1252ToUtf8(windowSystem->controlText(c.addressButton)),
              "Adresse : après Lancer");
    EXPECT_NE(
        platform::cp1252ToUtf8(windowSystem->controlText(c.statusLine)).find("Serveur Arrêté"),
        std::string::npos);
    EXPECT_EQ(platform::cp1252ToUtf8(windowSystem->trayMenu()[0].caption), "Afficher");
    EXPECT_NE(readTextFile("config.ini").find("language FR\n"), std::string::npos);

    // Cancelled, the dialog changes nothing; asked again, it shows French chosen, in French.
    windowSystem->setOptionsDialogAnswerer(
        [](const platform::OptionsDialogDescription&) { return std::nullopt; });
    windowSystem->simulateClick(c.optionsButton);
    const platform::OptionsDialogDescription& again = windowSystem->optionsDialogsShown()[1];
    EXPECT_EQ(again.fields[0].label, "Langue :");
    EXPECT_EQ(again.cancelCaption, "Annuler");
    EXPECT_EQ(again.fields[0].chosen, 0);
    EXPECT_EQ(core::serverSettings().french, 1);

    // Start reads the language as the dialog left it.
    windowSystem->simulateClick(c.startButton);
    ASSERT_TRUE(core::isRunning());
    EXPECT_EQ(core::serverSettings().french, 1);
    windowSystem->simulateClick(c.optionsButton);
    EXPECT_EQ(windowSystem->optionsDialogsShown().size(), 2u) << "no dialog while serving";
}

// The password typed in the dialog is kept as its stored form only: in config.ini, in the crash
// save and in what the dialog is shown next, the clear text is nowhere; a password field left
// empty keeps the one stored.
TEST_F(WindowExtras, TheOptionsDialogKeepsOnlyThePasswordsStoredForm) {
    open();
    const ui::WindowControls& c = controls();
    const std::string typed = "correct horse battery";
    windowSystem->setOptionsDialogAnswerer([&](const platform::OptionsDialogDescription& shown) {
        std::vector<platform::OptionField> fields = shown.fields;
        fields[5].checked = true;
        fields[6].text = "anne";
        fields[7].text = typed;
        return std::optional<std::vector<platform::OptionField>>(fields);
    });
    windowSystem->simulateClick(c.optionsButton);
    const std::string saved = readTextFile("config.ini");
    EXPECT_NE(saved.find("password asked true\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("user name anne\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find(typed), std::string::npos) << saved;
    const std::size_t at = saved.find("password hash ");
    ASSERT_NE(at, std::string::npos) << saved;
    const std::string stored = saved.substr(at + 14, saved.find('\n', at) - at - 14);
    EXPECT_TRUE(stored.starts_with("pbkdf2-sha256$600000$")) << stored;
    EXPECT_EQ(core::checkPassword(typed, stored), core::PasswordCheck::Matches);
    EXPECT_EQ(std::string(control::keptSettingsForCrash()).find(typed), std::string::npos);

    // Shown again: dots for nothing, the box and the user as they were; left empty, the stored
    // form stays; Start serves with it.
    windowSystem->setOptionsDialogAnswerer([](const platform::OptionsDialogDescription& shown) {
        return std::optional<std::vector<platform::OptionField>>(shown.fields);
    });
    windowSystem->simulateClick(c.optionsButton);
    const platform::OptionsDialogDescription& again = windowSystem->optionsDialogsShown()[1];
    EXPECT_TRUE(again.fields[5].checked);
    EXPECT_EQ(again.fields[6].text, "anne");
    EXPECT_EQ(again.fields[7].text, "");
    EXPECT_NE(readTextFile("config.ini").find("password hash " + stored + "\n"), std::string::npos);
    windowSystem->simulateClick(c.startButton);
    ASSERT_TRUE(core::isRunning());
    EXPECT_EQ(core::serverSettings().passwordHash, stored);
    EXPECT_NE(platform::cp1252ToUtf8(windowSystem->controlText(c.statusLine))
                  .find("password sent in clear!"),
              std::string::npos)
        << "the window says the password crosses the network in clear";
}

TEST_F(WindowExtras, TheFirstStartsAnswerIsTheLanguageTheOptionsDialogShows) {
    createWindow(std::nullopt, true);
    windowSystem->simulateClick(controls().optionsButton);
    ASSERT_EQ(windowSystem->optionsDialogsShown().size(), 1u);
    EXPECT_EQ(windowSystem->optionsDialogsShown()[0].fields[0].chosen, 0) << "French";
}

TEST_F(WindowExtras, TheFolderBrowserOpensAtTheFolderServed) {
    open();
    windowSystem->simulateClick(controls().folderButton);
    EXPECT_EQ(windowSystem->lastFolderBrowserStart(), root);
}

TEST_F(WindowExtras, ALaterLaunchBringsTheWindowOutOfTheTray) {
    open();
    windowSystem->simulateMinimize();
    ASSERT_FALSE(windowSystem->isMainWindowShown());
    window->bringForward();
    EXPECT_TRUE(windowSystem->isMainWindowShown());
    EXPECT_FALSE(windowSystem->trayIcon().has_value());
    window->bringForward();
    EXPECT_TRUE(windowSystem->isMainWindowShown());
}

TEST(ClientUrls, NetworkAddressesFirstThenThisMachinesOwn) {
    struct Case {
        const char* name;
        std::vector<std::string> addresses;
        bool withIpv6;
        std::vector<std::string> urls;
    };
    const Case cases[] = {
        {"no network", {}, true, {"http://127.0.0.1:8080/"}},
        {"IPv4 and IPv6, the listener takes both",
         {"192.168.1.20", "10.0.0.5", "2001:db8::1"},
         true,
         {"http://192.168.1.20:8080/", "http://10.0.0.5:8080/", "http://[2001:db8::1]:8080/",
          "http://127.0.0.1:8080/"}},
        {"an IPv4 listener",
         {"192.168.1.20", "2001:db8::1"},
         false,
         {"http://192.168.1.20:8080/", "http://127.0.0.1:8080/"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(control::clientUrls(testCase.addresses, 8080, testCase.withIpv6), testCase.urls);
    }
}

TEST(OptionsDialogTexts, EachKindOfFieldHandsBackItsSettingsText) {
    control::SettingTexts texts;
    texts[control::SettingId::Language] = "FR";
    texts[control::SettingId::PhpWorkers] = "12";
    texts[control::SettingId::ListingStyle] = "modern";
    texts[control::SettingId::Uploads] = "true";
    texts[control::SettingId::UploadLimit] = "20";
    texts[control::SettingId::UserName] = "anne";
    texts[control::SettingId::PasswordHash] = "pbkdf2-sha256$600000$stored$form";
    texts[control::SettingId::FallbackPage] = "/index.php";
    platform::OptionsDialogDescription description = ui::optionsDialogDescription(texts);
    ASSERT_EQ(description.fields.size(), 15u);
    EXPECT_EQ(description.fields[2].chosen, 0);
    EXPECT_TRUE(description.fields[3].checked);
    EXPECT_EQ(description.fields[6].text, "anne");
    EXPECT_EQ(description.fields[7].text, "") << "the stored form is never shown";
    EXPECT_FALSE(ui::optionsDialogTexts(description.fields)[control::SettingId::PasswordHash])
        << "left empty, the stored password stays";
    EXPECT_EQ(ui::optionsDialogTexts(description.fields)[control::SettingId::Language], "FR");
    EXPECT_EQ(ui::optionsDialogTexts(description.fields)[control::SettingId::PhpWorkers], "12");
    EXPECT_EQ(ui::optionsDialogTexts(description.fields)[control::SettingId::FallbackPage],
              "/index.php");
    description.fields[0].chosen = 1;
    description.fields[1].text = "7";
    description.fields[2].chosen = 1;
    description.fields[3].checked = false;
    description.fields[4].text = "300";
    description.fields[14].text = "/spa/index.html";
    const control::SettingTexts back = ui::optionsDialogTexts(description.fields);
    EXPECT_EQ(back[control::SettingId::Language], "EN");
    EXPECT_EQ(back[control::SettingId::PhpWorkers], "7");
    EXPECT_EQ(back[control::SettingId::ListingStyle], "classic");
    EXPECT_EQ(back[control::SettingId::Uploads], "false");
    EXPECT_EQ(back[control::SettingId::UploadLimit], "300");
    EXPECT_EQ(back[control::SettingId::FallbackPage], "/spa/index.html");
    EXPECT_FALSE(back[control::SettingId::Port].has_value()) << "not the dialog's";
    description.fields[5].checked = true;
    description.fields[6].text = "bob";
    description.fields[7].text = "typed";
    const control::SettingTexts typed = ui::optionsDialogTexts(description.fields);
    EXPECT_EQ(typed[control::SettingId::PasswordRequired], "true");
    EXPECT_EQ(typed[control::SettingId::UserName], "bob");
    ASSERT_TRUE(typed[control::SettingId::PasswordHash].has_value());
    EXPECT_EQ(core::checkPassword("typed", *typed[control::SettingId::PasswordHash]),
              core::PasswordCheck::Matches);
}

}  // namespace
}  // namespace tolvex
