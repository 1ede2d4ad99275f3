// A first start as the tests see it: a home folder of the test's own, so that the default folder
// (the user's public folder) is whatever the test puts there and never the folder of whoever runs
// the tests, and what the window shows and saves while no folder is set on this system.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_encoding.h"
#include "platform/user_defaults.h"

namespace tolvex::testing {

// HOME names the given folder and XDG_CONFIG_HOME is unset for the object's life; both are put
// back after. Windows reads no home folder for its defaults: nothing changes there.
class OwnHome {
public:
    explicit OwnHome(const std::filesystem::path& home) {
#ifndef _WIN32
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            m_saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
#else
        (void)home;
#endif
    }
    ~OwnHome() {
#ifndef _WIN32
        const char* names[] = {"HOME", "XDG_CONFIG_HOME"};
        for (std::size_t at = 0; at < m_saved.size(); ++at) {
            if (m_saved[at]) {
                ::setenv(names[at], m_saved[at]->c_str(), 1);
            } else {
                ::unsetenv(names[at]);
            }
        }
#endif
    }
    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;

private:
    std::vector<std::optional<std::string>> m_saved;
};

// The folder button's text while no folder is set (Windows-1252): the design's "c:\" where the
// system names a folder, else the request to choose one in the language given.
inline std::string unsetFolderCaption(bool french) {
    if (platform::kNamesAFolderWhileNoneIsSet) {
        return "c:\\";
    }
    return platform::utf8ToCp1252(french ? "Choisir un dossier…" : "Choose a folder…");
}

// config.ini's folder line then: the caption where it names a folder, else no folder.
inline std::string unsetFolderLine() {
    return platform::kNamesAFolderWhileNoneIsSet ? "defaud path c:\\\n" : "defaud path \n";
}

// The folder a first start serves under the test's own home folder (see OwnHome): none on
// Linux, where that home has no public folder; on Windows the folder "c:\\" (the test programs
// have no www beside them), which the folder button names all along.
inline std::string firstStartFolder() {
    return platform::kNamesAFolderWhileNoneIsSet ? platform::defaultServedFolder() : std::string();
}

// The port field's text on a first start: 80, or 8080 where this process may not open 80.
inline std::string firstStartPortText() {
    return std::to_string(platform::defaultListeningPort());
}

}  // namespace tolvex::testing
