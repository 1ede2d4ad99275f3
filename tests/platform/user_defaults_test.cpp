// A first start's defaults: the public folder user-dirs.dirs names (read as xdg-user-dirs writes
// it), the one found in a real home folder, and the port for what the system lets the process do.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "platform/file_error.h"
#include "platform/user_defaults.h"
#include "support/first_start.h"
#include "support/working_folder.h"

namespace tolvex::platform {
namespace {

constexpr std::string_view kName = "XDG_PUBLICSHARE_DIR";

TEST(UserDirsFolder, ReadsTheLinesXdgUserDirsWrites) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"home-relative, among the other lines",
         "# This file is written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_PUBLICSHARE_DIR=\"$HOME/Public\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
         "/home/ada/Public"},
        {"absolute", "XDG_PUBLICSHARE_DIR=\"/srv/shared\"", "/srv/shared"},
        {"a translated name, CR LF line ends", "XDG_PUBLICSHARE_DIR=\"$HOME/Öffentlich\"\r\n",
         "/home/ada/Öffentlich"},
        {"blanks around the sign and before the name", "  XDG_PUBLICSHARE_DIR = \"$HOME/P\"",
         "/home/ada/P"},
        {"escaped quote, dollar and backslash",
         "XDG_PUBLICSHARE_DIR=\"$HOME/a \\\"b\\\" \\$c \\\\d\" # after",
         "/home/ada/a \"b\" $c \\d"},
        {"trailing slashes dropped", "XDG_PUBLICSHARE_DIR=\"$HOME/Public//\"", "/home/ada/Public"},
        {"the root itself stays", "XDG_PUBLICSHARE_DIR=\"/\"", "/"},
        {"the last line counts",
         "XDG_PUBLICSHARE_DIR=\"$HOME/First\"\nXDG_PUBLICSHARE_DIR=\"$HOME/Second\"\n",
         "/home/ada/Second"},
        {"a bad later line leaves the earlier one",
         "XDG_PUBLICSHARE_DIR=\"$HOME/First\"\nXDG_PUBLICSHARE_DIR=relative\n", "/home/ada/First"},
        {"the home folder: switched off", "XDG_PUBLICSHARE_DIR=\"$HOME/\"", ""},
        {"$HOME alone: switched off", "XDG_PUBLICSHARE_DIR=\"$HOME\"", ""},
        {"the home folder named absolutely: switched off", "XDG_PUBLICSHARE_DIR=\"/home/ada\"", ""},
        {"no such line", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
        {"a commented line", "#XDG_PUBLICSHARE_DIR=\"$HOME/Public\"\n", std::nullopt},
        {"a longer name", "XDG_PUBLICSHARE_DIRS=\"$HOME/Public\"\n", std::nullopt},
        {"no quotes", "XDG_PUBLICSHARE_DIR=$HOME/Public\n", std::nullopt},
        {"no closing quote", "XDG_PUBLICSHARE_DIR=\"$HOME/Public\n", std::nullopt},
        {"relative", "XDG_PUBLICSHARE_DIR=\"Public\"\n", std::nullopt},
        {"$HOMEWARD is not $HOME", "XDG_PUBLICSHARE_DIR=\"$HOMEWARD/x\"\n", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(userDirsFolder(c.text, kName, "/home/ada"), c.folder) << c.name;
    }
    EXPECT_EQ(userDirsFolder("XDG_PUBLICSHARE_DIR=\"$HOME/\"", kName, "/home/ada/"),
              std::optional<std::string>(""))
        << "a home folder named with its trailing slash";
}

TEST(FirstStartPort, EightyWhereTheProcessMayOpenIt) {
    struct Case {
        const char* name;
        bool mayBindAnyPort;
        const char* unprivilegedPortStart;
        int port;
    };
    const Case cases[] = {
        {"the capability opens every port", true, "1024\n", 80},
        {"the classic bound", false, "1024\n", 8080},
        {"a bound of 81", false, "81", 8080},
        {"a bound of 80 lets everyone open it", false, "80\n", 80},
        {"no bound at all", false, "0\n", 80},
        {"blanks around the number", false, " 80 \r\n", 80},
        {"no file: the classic bound", false, "", 8080},
        {"not a number: the classic bound", false, "eighty\n", 8080},
        {"a number and more: the classic bound", false, "80 90\n", 8080},
        {"a negative number: the classic bound", false, "-1\n", 8080},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(firstStartPort(c.mayBindAnyPort, c.unprivilegedPortStart), c.port) << c.name;
    }
}

#ifndef _WIN32
// In a real home folder: the folder user-dirs.dirs names while it exists, else ~/Public, else
// none; never a failure for the next status refresh to report.
TEST(DefaultServedFolder, ThePublicFolderOfTheHomeFolderWhenItExists) {
    testing::WorkingFolder folder;
    testing::OwnHome home(folder.path());
    const std::string named = (folder.path() / "Öffentlich").string();
    const std::string classic = (folder.path() / "Public").string();
    setLastFileError(0);

    EXPECT_EQ(defaultServedFolder(), "") << "no public folder";
    std::filesystem::create_directory(classic);
    EXPECT_EQ(defaultServedFolder(), classic);
    ::setenv("HOME", (folder.path().string() + "/").c_str(), 1);
    EXPECT_EQ(defaultServedFolder(), classic) << "a HOME with its trailing slash";
    ::setenv("HOME", folder.path().c_str(), 1);
    std::filesystem::create_directories(folder.path() / ".config");
    testing::writeFile(folder.path() / ".config/user-dirs.dirs",
                       "XDG_PUBLICSHARE_DIR=\"$HOME/Öffentlich\"\n");
    EXPECT_EQ(defaultServedFolder(), classic) << "the folder named is missing";
    std::filesystem::create_directory(named);
    EXPECT_EQ(defaultServedFolder(), named);
    testing::writeFile(folder.path() / ".config/user-dirs.dirs",
                       "XDG_PUBLICSHARE_DIR=\"$HOME/\"\n");
    EXPECT_EQ(defaultServedFolder(), "") << "switched off: never the whole home folder";

    // XDG_CONFIG_HOME, when absolute, holds user-dirs.dirs instead of ~/.config.
    std::filesystem::create_directories(folder.path() / "elsewhere");
    testing::writeFile(folder.path() / "elsewhere/user-dirs.dirs",
                       "XDG_PUBLICSHARE_DIR=\"$HOME/Öffentlich\"\n");
    ::setenv("XDG_CONFIG_HOME", (folder.path() / "elsewhere").c_str(), 1);
    EXPECT_EQ(defaultServedFolder(), named);
    ::setenv("XDG_CONFIG_HOME", "elsewhere", 1);
    EXPECT_EQ(defaultServedFolder(), "") << "a relative XDG_CONFIG_HOME is ignored";
    EXPECT_EQ(lastFileError(), 0);
}

// 80 exactly when the kernel lets this very process bind port 80 (taken or not), which the
// test asks it by trying.
TEST(DefaultListeningPort, EightyExactlyWhenThisProcessMayBindIt) {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(80);
    const bool refused =
        ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno == EACCES;
    ::close(probe);
    setLastFileError(0);
    EXPECT_EQ(defaultListeningPort(), refused ? 8080 : 80);
    EXPECT_EQ(lastFileError(), 0);
}
#endif

}  // namespace
}  // namespace tolvex::platform
