// A test's own temporary working folder, and small file helpers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace tolvex::testing {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A text file the program wrote, its line ends ("\r\n" on Windows) read as "\n", so that one
// expectation holds on every system.
inline std::string readTextFile(const std::filesystem::path& path) {
    std::string text = readFile(path);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out.push_back(text[i]);
        }
    }
    return out;
}

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A fresh temporary folder made the working directory for the test's length.
class WorkingFolder {
public:
    WorkingFolder() {
        // A name nobody holds yet, made by the one call that fails when it exists (mkdtemp is
        // not in every C library).
        // The clock and this object's address join the seed: a random_device may repeat itself
        // from one process to the next.
        std::random_device seed;
        std::mt19937_64 random(seed() ^
                               static_cast<std::uint64_t>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
                               reinterpret_cast<std::uintptr_t>(this));
        do {
            m_path = std::filesystem::temp_directory_path() /
                     ("tolvex-test-" + std::to_string(random() % 1000000000000ULL));
        } while (!std::filesystem::create_directory(m_path));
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
