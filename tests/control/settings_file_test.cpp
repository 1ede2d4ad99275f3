// config.ini: what a save writes byte for byte, what a load reads, and the first-start
// language question.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "control/crash_recovery.h"
#include "control/settings_file.h"
#include "control/settings_table.h"
#include "core/server_settings.h"
#include "platform/text_encoding.h"
#include "support/first_start.h"
#include "support/loopback.h"
#include "support/window_fixture.h"

namespace tolvex {
namespace {

using testing::readFile;
using testing::readTextFile;
using testing::WindowTest;
using enum control::SettingId;

TEST_F(WindowTest, FirstStartAsksTheLanguageAndSavesTheDefaults) {
    createWindow(std::nullopt, false);
    ASSERT_EQ(windowSystem->messageBoxesShown().size(), 1u);
    const testing::MessageBoxRequest& question = windowSystem->messageBoxesShown()[0];
    EXPECT_EQ(question.text,
              platform::utf8ToCp1252(
                  "Use this software in French language? Mettre ce logiciel en français?"));
    EXPECT_EQ(question.caption, "tolvex HTTP Server");
    EXPECT_EQ(question.buttons, platform::MessageBoxButtons::YesNo);
    EXPECT_EQ(question.icon, platform::MessageBoxIcon::Question);
    EXPECT_FALSE(question.ownedByMainWindow);
    EXPECT_EQ(core::serverSettings().french, 0);
    // Nothing on Linux without a public folder; on Windows the "c:\\" the button names.
    EXPECT_EQ(core::serverSettings().rootFolder, testing::firstStartFolder());

    control::saveSettings(window->settingsFields());
    EXPECT_EQ(readTextFile("config.ini"), "timeout 5\nsommeil 5\n" + testing::unsetFolderLine() +
                                              "port " + testing::firstStartPortText() +
                                              "\nmax clients 30\n"
                                              "list forbidden false\nscripts false\nlanguage EN\n");
    EXPECT_FALSE(std::filesystem::exists("config.ini.tmp"));
}

TEST_F(WindowTest, AnsweringYesChoosesFrenchAndKeepsFrenchCaptions) {
    createWindow(std::nullopt, true);
    EXPECT_EQ(core::serverSettings().french, 1);
    EXPECT_EQ(windowSystem->controlText(controls().startButton), "Lancer");
    control::saveSettings(window->settingsFields());
    EXPECT_TRUE(readTextFile("config.ini").ends_with("language FR\n"));
}

TEST_F(WindowTest, ASavedFileLoadsAndSavesAgainByteForByte) {
    // Odd but storable values: trailing blanks, a Windows-1252 path, both boxes, French.
    const std::string saved = platform::utf8ToCp1252(
        "timeout 123456789\nsommeil 0 \ndefaud path /srv/données/www/\nport 8080  \n"
        "max clients \nlist forbidden true\nscripts true\nlanguage FR\n");
    createWindow(saved);
    EXPECT_TRUE(windowSystem->messageBoxesShown().empty());
    EXPECT_EQ(windowSystem->controlText(controls().portField), "8080  ");
    EXPECT_EQ(windowSystem->controlText(controls().maxClientsField), "");
    EXPECT_TRUE(windowSystem->isChecked(controls().listingBox));
    EXPECT_TRUE(windowSystem->isChecked(controls().scriptsBox));
    EXPECT_EQ(core::serverSettings().rootFolder, platform::utf8ToCp1252("/srv/données/www/"));

    std::filesystem::remove("config.ini");
    control::saveSettings(window->settingsFields());
    EXPECT_EQ(readTextFile("config.ini"), saved);
}

TEST_F(WindowTest, SaveAndTheCrashTextKeepNumbersAndTheFolderWhole) {
    // Over the caption's 99 characters, and as long as a root folder may be.
    for (std::size_t length : {std::size_t{150}, core::kRootFolderCapacity}) {
        SCOPED_TRACE(length);
        const std::string longPath = "/srv/" + std::string(length - 5, 'p');
        window.reset();
        testing::resetSharedState();
        createWindow(std::string("language EN\n"));
        windowSystem->setFolderBrowserAnswerer([&longPath] { return longPath; });
        windowSystem->setControlText(controls().timeoutField, "123456789012");
        windowSystem->simulateClick(controls().folderButton);
        control::saveSettings(window->settingsFields());
        std::string text = readTextFile("config.ini");
        EXPECT_NE(text.find("timeout 123456789012\n"), std::string::npos) << text;
        EXPECT_NE(text.find("defaud path " + longPath + "\n"), std::string::npos);
        EXPECT_EQ(control::keptSettingsForCrash(), readFile("config.ini"));

        // The next start serves the whole path.
        window.reset();
        testing::resetSharedState();
        createWindow(std::nullopt);
        EXPECT_EQ(core::serverSettings().rootFolder, longPath);
        EXPECT_EQ(windowSystem->controlText(controls().timeoutField), "123456789012");
    }
}

TEST_F(WindowTest, TheCrashTextEmptiesWhatStartCouldNotAcceptRatherThanCutIt) {
    createWindow(std::string("language EN\n"));
    const std::string overlong = "/srv/" + std::string(5000, 'p');
    windowSystem->setFolderBrowserAnswerer([&overlong] { return overlong; });
    windowSystem->setControlText(controls().portField, std::string(1500, '8'));
    windowSystem->simulateClick(controls().folderButton);
    control::SettingTexts kept = control::parseSettingsText(control::keptSettingsForCrash());
    EXPECT_EQ(kept[Folder], "");
    EXPECT_EQ(kept[Port], "");
    EXPECT_EQ(kept[Timeout], "5");
    EXPECT_EQ(kept[MaxClients], "30");
    EXPECT_EQ(kept[Language], "EN");
}

TEST_F(WindowTest, TheSavedFolderIsTheServedOneNotTheCaption) {
    // The first start's caption stands while no folder is chosen where it names a folder (the
    // design's "c:\\" on Windows); a caption asking for a folder names none. A chosen folder is
    // saved as the root folder holds it.
    createWindow(std::string("language EN\n"));
    core::setRootFolder("");  // no folder served, whatever a first start would offer
    windowSystem->setControlText(controls().folderButton, "/shown/elsewhere");
    control::saveSettings(window->settingsFields());
    EXPECT_NE(readTextFile("config.ini")
                  .find(platform::kNamesAFolderWhileNoneIsSet ? "defaud path /shown/elsewhere\n"
                                                              : "defaud path \n"),
              std::string::npos);
    core::setRootFolder("/srv/www");
    control::saveSettings(window->settingsFields());
    EXPECT_NE(readTextFile("config.ini").find("defaud path /srv/www\n"), std::string::npos);
}

// Where the home folder has a public folder, a first start shows it, serves it and saves it.
TEST_F(WindowTest, AFirstStartOffersTheUsersPublicFolder) {
    if (platform::kNamesAFolderWhileNoneIsSet) {
        GTEST_SKIP() << "this system offers no folder before one is chosen";
    }
    const std::string offered = (folder.path() / "Public").string();
    std::filesystem::create_directory(offered);
    createWindow(std::nullopt);
    EXPECT_EQ(windowSystem->controlText(controls().folderButton), offered);
    EXPECT_EQ(core::serverSettings().rootFolder, offered);
    control::saveSettings(window->settingsFields());
    EXPECT_NE(readTextFile("config.ini").find("defaud path " + offered + "\n"), std::string::npos);

    windowSystem->setControlText(controls().portField, std::to_string(testing::freePort()));
    windowSystem->simulateClick(controls().startButton);
    EXPECT_TRUE(core::isRunning()) << "the folder offered is served as it is";
    window->stopServer();
}

// A missing config.ini is a first start, not a failure: no refresh after it reports one, in
// whichever language the question chose. Start then serves the folder the button names where
// the system names one that exists (Windows' "c:\\"); elsewhere the button asks for a folder
// meanwhile and Start refuses.
TEST_F(WindowTest, AFirstStartReportsNoFileErrorAndAsksForAFolder) {
    for (bool french : {false, true}) {
        SCOPED_TRACE(french ? "French" : "English");
        testing::resetSharedState();
        std::filesystem::remove("config.ini");
        window.reset();
        // Made here rather than by createWindow, which forgets the thread's last file error.
        windowSystem = std::make_unique<testing::FakeWindowSystem>(false);
        windowSystem->setMessageBoxAnswerer([french](const testing::MessageBoxRequest&) {
            return french ? platform::MessageBoxAnswer::Yes : platform::MessageBoxAnswer::No;
        });
        window = std::make_unique<ui::MainWindow>(*windowSystem);
        ASSERT_TRUE(window->create());
        window->show();
        EXPECT_EQ(windowSystem->controlText(controls().folderButton),
                  testing::unsetFolderCaption(french));
        const bool offered = !testing::firstStartFolder().empty();
        windowSystem->setControlText(controls().portField, std::to_string(testing::freePort()));
        windowSystem->simulateClick(controls().startButton);
        EXPECT_EQ(core::isRunning(), offered);
        const std::vector<std::string> lines = listLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "No such file or directory"), 0);
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             french ? ">Dossier non valide ou non accessible."
                                    : ">Folder invalid or not accessible"),
                  offered ? 0 : 1);
        if (offered) {
            window->stopServer();
        }
    }
}

TEST_F(WindowTest, BoxesAreCheckedFromTheLoadedFlagsAndLanguageOnlyLeavesDefaults) {
    createWindow(std::string("language FR\n"));
    EXPECT_EQ(core::serverSettings().french, 1);
    EXPECT_EQ(windowSystem->controlText(controls().maxClientsField), "30");
    EXPECT_EQ(windowSystem->controlText(controls().timeoutField), "5");
    EXPECT_EQ(windowSystem->controlText(controls().sleepField), "5");
    EXPECT_EQ(windowSystem->controlText(controls().portField), testing::firstStartPortText());
    EXPECT_EQ(windowSystem->controlText(controls().folderButton),
              testing::unsetFolderCaption(true));
    EXPECT_FALSE(windowSystem->isChecked(controls().listingBox));
    EXPECT_FALSE(windowSystem->isChecked(controls().scriptsBox));
}

struct ParseCase {
    const char* name;
    std::string text;
    control::SettingTexts expected;
};

control::SettingTexts loaded(std::function<void(control::SettingTexts&)> fill) {
    control::SettingTexts texts;
    fill(texts);
    return texts;
}

TEST(SettingsText, LoaderCases) {
    const ParseCase cases[] = {
        {"key with its blank at the line start", "port 8080\n",
         loaded([](auto& s) { s[Port] = "8080"; })},
        {"key without the blank or in other case is skipped", "port\nPort 81\n porte 1\n",
         loaded([](auto&) {})},
        {"key alone gives an empty value", "timeout \n", loaded([](auto& s) { s[Timeout] = ""; })},
        {"trailing blanks are kept", "port 80 \nsommeil  5\n", loaded([](auto& s) {
             s[Port] = "80 ";
             s[Sleep] = " 5";
         })},
        {"CR LF reads as LF", "max clients 7\r\ndefaud path c:\\www\\\r\nscripts true\r\n",
         loaded([](auto& s) {
             s[MaxClients] = "7";
             s[Folder] = "c:\\www\\";
             s[ScriptsEnabled] = "true";
         })},
        {"later lines win", "port 80\nport 81\nlanguage FR\nlanguage EN\n", loaded([](auto& s) {
             s[Port] = "81";
             s[Language] = "EN";
         })},
        {"unknown lines are skipped", "# comment\n\nwhatever 1\nlist forbidden true\n",
         loaded([](auto& s) { s[ListingForbidden] = "true"; })},
        {"flag keys test the line start only", "scripts trueish\nlist forbidden falsely\n",
         loaded([](auto& s) {
             s[ScriptsEnabled] = "true";
             s[ListingForbidden] = "false";
         })},
        {"a flag line with neither form is skipped", "scripts maybe\nlanguage fr\n",
         loaded([](auto&) {})},
        {"the last line counts without a line end", "sommeil 9",
         loaded([](auto& s) { s[Sleep] = "9"; })},
        {"a CR inside a value stays", "port 8\r0\n", loaded([](auto& s) { s[Port] = "8\r0"; })},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        control::SettingTexts got = control::parseSettingsText(c.text);
        for (const control::SettingRow& row : control::kSettingRows) {
            EXPECT_EQ(got[row.id], c.expected[row.id]) << row.key;
        }
    }
}

TEST(SettingsText, WriterAndLoaderAgree) {
    control::SettingTexts texts;
    texts[Timeout] = "1";
    texts[Sleep] = "2";
    texts[Folder] = "c:\\";
    texts[Port] = "3";
    texts[MaxClients] = "4";
    texts[ListingForbidden] = "true";
    texts[ScriptsEnabled] = "false";
    texts[Language] = "FR";
    control::SettingTexts back = control::parseSettingsText(control::settingsFileText(texts));
    for (const control::SettingRow& row : control::kSettingRows) {
        // A setting given no text is written with its default, or, past the design's eight
        // lines, not written, which reads back as its default too.
        if (!row.key.empty()) {
            EXPECT_EQ(control::textOrDefault(back, row.id), control::textOrDefault(texts, row.id))
                << row.key;
        }
    }
    // A later setting away from its default has its line after the eight.
    for (const control::SettingRow& row : control::kSettingRows) {
        if (row.id > Language && !row.key.empty()) {
            control::SettingTexts changed = texts;
            const auto* flag = std::get_if<control::FlagSetting>(&row.kind);
            changed[row.id] = flag ? std::string(row.defaultText == flag->on ? flag->off : flag->on)
                                   : std::string(row.defaultText) + "1";
            EXPECT_NE(control::settingsFileText(changed).find(row.key), std::string::npos);
        }
    }
}

TEST(SettingsText, MissingKeysAreTheFieldKeysTheTextLacks) {
    using Keys = std::vector<std::string_view>;
    EXPECT_EQ(
        control::missingSettingKeys(control::parseSettingsText(testing::configFor("/srv", 80))),
        Keys{});
    // An empty value is there (Start refuses it); flags and the language are not needed.
    EXPECT_EQ(control::missingSettingKeys(
                  control::parseSettingsText("timeout \nsommeil 5\ndefaud path /srv\n")),
              (Keys{"port", "max clients"}));
    EXPECT_EQ(control::missingSettingKeys(control::parseSettingsText("language FR\n")),
              (Keys{"timeout", "sommeil", "defaud path", "port", "max clients"}));
}

}  // namespace
}  // namespace tolvex
