// The streamed zip archive on its own, read back by the strict reader of tests/support: the same
// bytes whatever the size of the pieces pulled, records that agree with the data, files that
// change while they are read, and the Zip64 records at a lowered threshold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/zip_stream.h"
#include "support/zip_reader.h"

namespace tolvex::core {
namespace {

using testing::bytesOfString;
using testing::readZip;
using testing::ReadZip;

// Gives text, in reads of at most stepLimit bytes (a file read in uneven pieces), then -1 when
// failAtEnd is set (a disk that fails once the text is read) or the end.
class TextSource final : public ZipEntrySource {
public:
    TextSource(std::string text, std::size_t stepLimit, bool failAtEnd)
        : m_text(std::move(text)), m_stepLimit(stepLimit), m_failAtEnd(failAtEnd) {}
    std::int64_t read(char* buffer, std::size_t capacity) override {
        const std::size_t count = std::min({capacity, m_stepLimit, m_text.size() - m_at});
        if (count == 0) {
            return m_failAtEnd ? -1 : 0;
        }
        std::memcpy(buffer, m_text.data() + m_at, count);
        m_at += count;
        return static_cast<std::int64_t>(count);
    }

private:
    std::string m_text;
    std::size_t m_at = 0;
    std::size_t m_stepLimit;
    bool m_failAtEnd;
};

ZipSourceOpener textOpener(std::string text, std::size_t stepLimit = SIZE_MAX,
                           bool failAtEnd = false) {
    return [=] { return std::make_unique<TextSource>(text, stepLimit, failAtEnd); };
}

ZipEntry fileEntry(std::string name, const std::string& text, std::int64_t modified = 1700000000) {
    return ZipEntry{std::move(name), static_cast<std::int64_t>(text.size()), modified,
                    textOpener(text)};
}

ZipEntry folderEntry(std::string name, std::int64_t modified = 1700000000) {
    return ZipEntry{std::move(name), 0, modified, {}};
}

std::string pullAll(ZipStream& stream, std::size_t piece) {
    std::string archive;
    std::string buffer(piece, '\0');
    while (std::size_t count = stream.read(buffer.data(), buffer.size())) {
        EXPECT_LE(count, piece);
        archive.append(buffer.data(), count);
    }
    EXPECT_TRUE(stream.finished());
    EXPECT_EQ(stream.read(buffer.data(), buffer.size()), 0u);
    return archive;
}

std::vector<ZipEntry> sampleEntries() {
    std::string large;
    for (int i = 0; large.size() < 300000; ++i) {
        large += "line " + std::to_string(i) + " of a text that is long enough\n";
    }
    return {folderEntry("docs/"),
            fileEntry("docs/readme.txt", "read me\n"),
            fileEntry("docs/large.txt", large),
            fileEntry("empty.txt", ""),
            folderEntry("docs/empty/"),
            ZipEntry{"uneven.bin", 70000, 1700000000, textOpener(std::string(70000, 'u'), 333)}};
}

std::string problemsOf(const ReadZip& zip) {
    std::string text;
    for (const std::string& problem : zip.problems) {
        text += problem + "\n";
    }
    return text;
}

TEST(ZipStream, PiecesOfAnySizeGiveTheSameArchive) {
    ZipStream whole(sampleEntries());
    const std::string reference = pullAll(whole, 4 << 20);
    EXPECT_EQ(static_cast<std::int64_t>(reference.size()), whole.plannedSize());
    EXPECT_EQ(whole.bytesWritten(), whole.plannedSize());
    EXPECT_TRUE(whole.sentAsPlanned());
    for (std::size_t piece : {1u, 2u, 7u, 29u, 4096u, 65537u}) {
        ZipStream stream(sampleEntries());
        EXPECT_EQ(pullAll(stream, piece), reference) << "pieces of " << piece;
    }
    const ReadZip zip = readZip(bytesOfString(reference), reference.size());
    EXPECT_TRUE(zip.problems.empty()) << problemsOf(zip);
    ASSERT_EQ(zip.entries.size(), 6u);
    EXPECT_FALSE(zip.zip64End);

    // Nothing to send is still an archive: the end record alone.
    ZipStream nothing({});
    const std::string empty = pullAll(nothing, 100);
    EXPECT_EQ(empty, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_EQ(nothing.plannedSize(), 22);
}

TEST(ZipStream, RecordsSayWhatEachEntryIs) {
    // 2024-02-29 13:45:59 UTC, written in MS-DOS form for a reader one hour east.
    constexpr std::int64_t kLeapDay = 1709214359;
    std::vector<ZipEntry> entries = {
        folderEntry("caf\xC3\xA9/", kLeapDay), fileEntry("caf\xC3\xA9/menu.txt", "soup", kLeapDay),
        fileEntry("old.txt", "old", 0), fileEntry(std::string(70000, 'n'), "name too long")};
    ZipStreamOptions options;
    options.localTimeOffsetSeconds = 3600;
    ZipStream stream(std::move(entries), options);
    const std::string archive = pullAll(stream, 1000);
    const ReadZip zip = readZip(bytesOfString(archive), archive.size());
    EXPECT_TRUE(zip.problems.empty()) << problemsOf(zip);
    ASSERT_EQ(zip.entries.size(), 3u);  // a name past 65535 bytes cannot be written
    EXPECT_TRUE(stream.sentAsPlanned());

    const auto& folder = zip.entries[0];
    const auto& file = zip.entries[1];
    EXPECT_EQ(folder.name, "caf\xC3\xA9/");
    EXPECT_EQ(folder.flags, 0x0800);  // UTF-8, and nothing follows a folder's empty data
    EXPECT_FALSE(folder.descriptor);
    EXPECT_EQ(folder.externalAttributes, (040755u << 16) | 0x10);
    EXPECT_EQ(file.flags, 0x0808);  // UTF-8 and a data descriptor
    EXPECT_TRUE(file.descriptor);
    EXPECT_EQ(file.externalAttributes, 0100644u << 16);
    EXPECT_EQ(file.versionMadeBy >> 8, 3);  // Unix, so the attributes are read as its modes
    EXPECT_EQ(file.versionNeeded, 20);
    EXPECT_EQ(file.size, 4u);
    EXPECT_FALSE(file.centralZip64 || file.localZip64);
    // 14:45:58 local (the even second below), 2024-02-29.
    EXPECT_EQ(file.dosDate, ((2024 - 1980) << 9) | (2 << 5) | 29);
    EXPECT_EQ(file.dosTime, (14 << 11) | (45 << 5) | (58 / 2));
    EXPECT_EQ(file.utcModified, kLeapDay);
    // Before 1980 the MS-DOS fields hold their first day; the UTC field keeps the truth.
    EXPECT_EQ(zip.entries[2].dosDate, (0 << 9) | (1 << 5) | 1);
    EXPECT_EQ(zip.entries[2].utcModified, 0u);
}

TEST(ZipStream, FilesThatChangeWhileReadLeaveAValidArchive) {
    struct Case {
        const char* what;
        ZipEntry changing;
        std::uint64_t sentSize;  // what the entry holds; absent when left out
        bool present;
        bool asPlanned;
    };
    const std::string text(5000, 'c');
    std::vector<Case> cases;
    cases.push_back({"shrank to 1200 bytes",
                     ZipEntry{"changing.txt", 5000, 1700000000, textOpener(text.substr(0, 1200))},
                     1200, true, false});
    cases.push_back({"grew past its size: cut at it",
                     ZipEntry{"changing.txt", 3000, 1700000000, textOpener(text)}, 3000, true,
                     true});
    cases.push_back(
        {"read failed after 2000 bytes",
         ZipEntry{"changing.txt", 5000, 1700000000, textOpener(text.substr(0, 2000), 512, true)},
         2000, true, false});
    cases.push_back(
        {"emptied", ZipEntry{"changing.txt", 5000, 1700000000, textOpener("")}, 0, true, false});
    cases.push_back({"removed before its turn",
                     ZipEntry{"changing.txt", 5000, 1700000000, [] { return nullptr; }}, 0, false,
                     false});
    for (Case& each : cases) {
        std::vector<ZipEntry> entries;
        entries.push_back(fileEntry("before.txt", "before"));
        entries.push_back(std::move(each.changing));
        entries.push_back(fileEntry("after.txt", "after"));
        ZipStream stream(std::move(entries));
        const std::string archive = pullAll(stream, 777);
        const ReadZip zip = readZip(bytesOfString(archive), archive.size());
        EXPECT_TRUE(zip.problems.empty()) << each.what << "\n" << problemsOf(zip);
        EXPECT_EQ(stream.sentAsPlanned(), each.asPlanned) << each.what;
        EXPECT_EQ(static_cast<std::int64_t>(archive.size()) == stream.plannedSize(), each.asPlanned)
            << each.what;
        EXPECT_LE(static_cast<std::int64_t>(archive.size()), stream.plannedSize()) << each.what;
        ASSERT_EQ(zip.entries.size(), each.present ? 3u : 2u) << each.what;
        EXPECT_EQ(zip.entries.back().name, "after.txt");
        if (each.present) {
            EXPECT_EQ(zip.entries[1].size, each.sentSize) << each.what;
        }
    }
}

TEST(ZipStream, Zip64RecordsAppearWhereALoweredThresholdIsPassed) {
    // From 600 up a value is Zip64's, and from 3 entries up the count: the first entry is plain,
    // the second has a Zip64 size, every later one a Zip64 offset, and the end has Zip64 records.
    ZipStreamOptions options;
    options.zip64ValueFrom = 600;
    options.zip64CountFrom = 3;
    auto entries = [] {
        return std::vector<ZipEntry>{fileEntry("small.txt", std::string(100, 's')),
                                     fileEntry("big.txt", std::string(700, 'b')),
                                     folderEntry("late/"), fileEntry("late/file.txt", "late")};
    };
    ZipStream stream(entries(), options);
    const std::string archive = pullAll(stream, 50);
    EXPECT_EQ(static_cast<std::int64_t>(archive.size()), stream.plannedSize());
    const ReadZip zip = readZip(bytesOfString(archive), archive.size());
    EXPECT_TRUE(zip.problems.empty()) << problemsOf(zip);
    EXPECT_TRUE(zip.zip64End);
    ASSERT_EQ(zip.entries.size(), 4u);
    struct Expected {
        bool localZip64;
        bool centralZip64;
        int versionNeeded;
    };
    const Expected expected[] = {
        {false, false, 20}, {true, true, 45}, {false, true, 45}, {false, true, 45}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(zip.entries[i].localZip64, expected[i].localZip64) << zip.entries[i].name;
        EXPECT_EQ(zip.entries[i].centralZip64, expected[i].centralZip64) << zip.entries[i].name;
        EXPECT_EQ(zip.entries[i].versionNeeded, expected[i].versionNeeded) << zip.entries[i].name;
    }
    EXPECT_EQ(zip.entries[1].size, 700u);
    EXPECT_GT(zip.entries[3].localOffset, 600u);

    // A file announced past the threshold that shrinks below it keeps the Zip64 form its local
    // header promised: 8-byte sizes in its descriptor, and a central record saying so.
    ZipStream shrunk({ZipEntry{"shrunk.txt", 700, 1700000000, textOpener(std::string(90, 's'))}},
                     options);
    const std::string shrunkArchive = pullAll(shrunk, 64);
    const ReadZip shrunkZip = readZip(bytesOfString(shrunkArchive), shrunkArchive.size());
    EXPECT_TRUE(shrunkZip.problems.empty()) << problemsOf(shrunkZip);
    ASSERT_EQ(shrunkZip.entries.size(), 1u);
    EXPECT_EQ(shrunkZip.entries[0].size, 90u);
    EXPECT_TRUE(shrunkZip.entries[0].localZip64 && shrunkZip.entries[0].centralZip64);
    EXPECT_FALSE(shrunk.sentAsPlanned());

    // The same entries under the format's own limits: no Zip64 anywhere.
    ZipStream plain(entries());
    const std::string plainArchive = pullAll(plain, 4096);
    const ReadZip plainZip = readZip(bytesOfString(plainArchive), plainArchive.size());
    EXPECT_TRUE(plainZip.problems.empty()) << problemsOf(plainZip);
    EXPECT_FALSE(plainZip.zip64End);
    EXPECT_TRUE(std::none_of(plainZip.entries.begin(), plainZip.entries.end(),
                             [](const auto& entry) { return entry.centralZip64; }));
}

}  // namespace
}  // namespace tolvex::core
