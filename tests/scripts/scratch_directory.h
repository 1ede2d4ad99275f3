// A fresh temporary directory that becomes the working directory for one test, so that the
// program's relative files (blacklist.txt, the temporary script files, php/php-cgi) never meet
// another test's. Removed, and the previous working directory restored, on destruction.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace tolvex::testing {

class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tolvex-scripts-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
            m_previous = std::filesystem::current_path();
            std::filesystem::current_path(m_path);
        }
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        if (!m_previous.empty()) {
            std::filesystem::current_path(m_previous, ignored);
        }
        if (!m_path.empty()) {
            std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    bool ready() const { return !m_path.empty(); }
    const std::filesystem::path& path() const { return m_path; }

    // The names of the directory's entries whose name begins with prefix.
    std::vector<std::string> entriesStartingWith(const std::string& prefix,
                                                 const std::filesystem::path& folder = {}) const {
        std::vector<std::string> names;
        for (const auto& entry :
             std::filesystem::directory_iterator(folder.empty() ? m_path : folder)) {
            std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0) {
                names.push_back(name);
            }
        }
        return names;
    }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_previous;
};

inline std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace tolvex::testing
