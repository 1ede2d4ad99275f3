// A test's own temporary working folder, and small file helpers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace tolvex::testing {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A fresh temporary folder made the working directory for the test's length.
class WorkingFolder {
public:
    WorkingFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tolvex-test-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_path);
    }
    ~WorkingFolder() {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_previous;
};

// The config.ini of a served folder with the given port, in the English save format.
inline std::string configFor(const std::string& root, int port, std::string_view timeout = "5",
                             std::string_view sleep = "5", std::string_view maxClients = "30",
                             std::string_view language = "EN") {
    return "timeout " + std::string(timeout) + "\nsommeil " + std::string(sleep) +
           "\ndefaud path " + root + "\nport " + std::to_string(port) + "\nmax clients " +
           std::string(maxClients) + "\nlist forbidden false\nscripts false\nlanguage " +
           std::string(language) + "\n";
}

}  // namespace tolvex::testing
