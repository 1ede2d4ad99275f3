// What a script run may leave behind in the working directory and the served folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvex::testing {

// The names of the folder's entries that contain the given text.
inline std::vector<std::string> namesContaining(const std::filesystem::path& folder,
                                                const std::string& text) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.find(text) != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

// A batch script that runs until the file release exists, then prints "done": a script run that
// holds its thread as long as a test wants, on both systems.
inline std::string holdingScript(const std::filesystem::path& release) {
#ifdef _WIN32
    return "@echo off\r\n:wait\r\nif not exist \"" + release.string() +
           "\" goto wait\r\necho done\r\n";
#else
    return "while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done\nprintf done\n";
#endif
}

// The output files ("BATtemp…", "PHPtemp…") in the working directory and the wrappers
// ("….php-<tag>.php") in the served folder: empty once every run has cleaned up.
inline std::vector<std::string> temporaryFilesLeft(const std::filesystem::path& servedFolder) {
    std::vector<std::string> found;
    for (const char* prefix : {"BATtemp", "PHPtemp"}) {
        for (const std::string& name : namesContaining(".", prefix)) {
            found.push_back(name);
        }
    }
    for (const std::string& name : namesContaining(servedFolder, ".php-")) {
        found.push_back(name);
    }
    return found;
}

}  // namespace tolvex::testing
