// The descriptors of small files kept open between requests: an open after any change to the
// file must give what a fresh open gives, a kept descriptor must never be closed under a reader,
// and once let go nothing of the folder stays open.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"

namespace tolvex::platform {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readAll(const ReadFile& file) {
    std::string text(static_cast<std::size_t>(file.size()), '\0');
    std::int64_t got = file.readAt(0, text.data(), text.size());
    text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return text;
}

// How many of this process's descriptors are open on the file at path.
int descriptorsOn(const fs::path& path) {
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path) {
            ++count;
        }
    }
    return count;
}

class KeptFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tolvex-kept-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        closeKeptFiles();
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
};

TEST_F(KeptFilesTest, AnOpenAfterAChangeGivesWhatAFreshOpenGives) {
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool opens;
        std::string content;  // when it opens
    };
    const std::vector<Row> rows = {
        {"unchanged", [](const fs::path&) {}, true, "first"},
        {"rewritten in place, longer", [](const fs::path& p) { writeText(p, "second, longer"); },
         true, "second, longer"},
        {"rewritten in place, same size", [](const fs::path& p) { writeText(p, "FIRST"); }, true,
         "FIRST"},
        {"replaced by a rename",
         [](const fs::path& p) {
             writeText(p.string() + ".new", "renamed over");
             fs::rename(p.string() + ".new", p);
         },
         true, "renamed over"},
        {"grown past what is kept",
         [](const fs::path& p) { writeText(p, std::string(70000, 'g')); }, true,
         std::string(70000, 'g')},
        {"deleted", [](const fs::path& p) { fs::remove(p); }, false, ""},
        {"replaced by a FIFO",
         [](const fs::path& p) {
             fs::remove(p);
             ::mkfifo(p.c_str(), 0600);
         },
         false, ""},
        {"replaced by a folder",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = m_dir / row.name;
        writeText(path, "first");
        {
            ReadFile first = ReadFile::open(path.string());
            ASSERT_TRUE(first.isOpen());
            ASSERT_EQ(readAll(first), "first");
        }
        row.change(path);
        ReadFile again = ReadFile::open(path.string());
        ASSERT_EQ(again.isOpen(), row.opens);
        if (row.opens) {
            struct stat info {};
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            EXPECT_EQ(again.size(), static_cast<std::int64_t>(info.st_size));
            EXPECT_EQ(again.modifiedNanoseconds(),
                      std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec);
            EXPECT_EQ(readAll(again), row.content);
        }
    }
}

TEST_F(KeptFilesTest, OneDescriptorServesRepeatedOpensAndNoneStaysOnceLetGo) {
    const fs::path path = m_dir / "page.html";
    writeText(path, "<p>kept</p>");
    ReadFile held = ReadFile::open(path.string());
    for (int i = 0; i < 50; ++i) {
        ReadFile file = ReadFile::open(path.string());
        ASSERT_EQ(readAll(file), "<p>kept</p>");
    }
    EXPECT_EQ(descriptorsOn(path), 1);

    // Let go while read: the reader keeps a working descriptor until it is done with it.
    closeKeptFiles();
    EXPECT_EQ(readAll(held), "<p>kept</p>");
    held.close();
    EXPECT_EQ(descriptorsOn(path), 0);

    // A file larger than what is kept has a descriptor of its own, closed with its reader.
    const fs::path large = m_dir / "large.bin";
    writeText(large, std::string(100000, 'x'));
    {
        ReadFile file = ReadFile::open(large.string());
        ASSERT_EQ(file.size(), 100000);
    }
    EXPECT_EQ(descriptorsOn(large), 0);
}

// A kept descriptor keeps its drive busy: one unused for its idle time is let go on its own,
// with no other open to trigger it, while one asked for again meanwhile stays.
TEST_F(KeptFilesTest, AKeptDescriptorUnusedForItsIdleTimeIsLetGoWithoutAnotherOpen) {
    const fs::path idle = m_dir / "idle.txt";
    const fs::path used = m_dir / "used.txt";
    writeText(idle, "idle");
    writeText(used, "used");
    ASSERT_TRUE(ReadFile::open(idle.string()).isOpen());
    ASSERT_TRUE(ReadFile::open(used.string()).isOpen());
    EXPECT_EQ(descriptorsOn(idle), 1);
    const auto start = std::chrono::steady_clock::now();
    // The used file is asked for every 200 ms, so it never idles for 2 s.
    while (descriptorsOn(idle) == 1 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        ASSERT_EQ(readAll(ReadFile::open(used.string())), "used");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(descriptorsOn(idle), 0);
    EXPECT_EQ(descriptorsOn(used), 1);
    // Nothing is asked for any more: the last one goes too.
    const auto quiet = std::chrono::steady_clock::now();
    while (descriptorsOn(used) == 1 &&
           std::chrono::steady_clock::now() - quiet < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(descriptorsOn(used), 0);
}

// More files than the table holds, opened and read from several threads at once while some are
// replaced: every read must give one of that file's own versions, never another file's bytes
// (which a descriptor closed under its reader and reused would give).
TEST_F(KeptFilesTest, ReadersNeverSeeAnotherFilesBytesWhileTheTableTurnsOver) {
    constexpr int kFiles = 48;
    auto content = [](int file, int version) {
        return "file " + std::to_string(file) + " version " + std::to_string(version);
    };
    auto pathOf = [&](int file) { return m_dir / ("f" + std::to_string(file) + ".txt"); };
    for (int file = 0; file < kFiles; ++file) {
        writeText(pathOf(file), content(file, 0));
    }
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 4; ++reader) {
        readers.emplace_back([&, reader] {
            for (int i = 0; i < 3000; ++i) {
                int file = (i * 7 + reader * 13) % kFiles;
                ReadFile opened = ReadFile::open(pathOf(file).string());
                if (!opened.isOpen()) {
                    continue;  // caught between the replacement's steps
                }
                std::string text = readAll(opened);
                if (text != content(file, 0) && text != content(file, 1)) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    std::thread replacer([&] {
        for (int round = 0; round < 200 && !done.load(); ++round) {
            int file = round % kFiles;
            const fs::path next = pathOf(file).string() + ".next";
            writeText(next, content(file, round % 2));
            fs::rename(next, pathOf(file));
        }
    });
    for (std::thread& reader : readers) {
        reader.join();
    }
    done.store(true);
    replacer.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tolvex::platform
