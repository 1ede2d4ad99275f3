#include "core/zip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "core/http_date.h"
#include "platform/file.h"

namespace tolvex::core {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;

constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8Name = 0x0800;
// Versions of the format (major * 10 + minor): 2.0 for folders and data descriptors, 4.5 for
// Zip64. "Made by" names Unix (3) in its high byte, so that readers take the permission bits of
// the external attributes.
constexpr std::uint16_t kVersionPlain = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | kVersionZip64;
// rwxr-xr-x folders (with the MS-DOS folder bit), rw-r--r-- files.
constexpr std::uint32_t kFolderAttributes = (040755u << 16) | 0x10;
constexpr std::uint32_t kFileAttributes = 0100644u << 16;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kTimestampExtraId = 0x5455;  // "UT": the modification time in UTC
constexpr std::uint8_t kTimestampHasModification = 0x01;

constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;
constexpr std::uint16_t kMarker16 = 0xFFFF;

void appendLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}
void append16(std::string& out, std::uint64_t value) {
    appendLe(out, value, 2);
}
void append32(std::string& out, std::uint64_t value) {
    appendLe(out, value, 4);
}
void append64(std::string& out, std::uint64_t value) {
    appendLe(out, value, 8);
}

struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};

// The MS-DOS fields hold 1980-01-01 00:00:00 to 2107-12-31 23:59:58, to the even second; a time
// outside is written as the nearer end.
DosTime dosTime(std::int64_t localSeconds) {
    constexpr std::int64_t kFirst = 315532800;  // 1980-01-01 00:00:00
    constexpr std::int64_t kLast = 4354819198;  // 2107-12-31 23:59:58
    const std::int64_t seconds = std::clamp(localSeconds, kFirst, kLast);
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(seconds / 86400, &year, &month, &day);
    const auto inDay = static_cast<unsigned>(seconds % 86400);
    DosTime fields;
    fields.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    fields.time = static_cast<std::uint16_t>(((inDay / 3600) << 11) | ((inDay / 60 % 60) << 5) |
                                             (inDay % 60 / 2));
    return fields;
}

bool hasTimestampField(const ZipEntry& entry) {
    return entry.modifiedSeconds >= 0 &&
           entry.modifiedSeconds <= std::numeric_limits<std::int32_t>::max();
}

void appendTimestampField(std::string& out, const ZipEntry& entry) {
    if (hasTimestampField(entry)) {
        append16(out, kTimestampExtraId);
        append16(out, 5);
        out.push_back(static_cast<char>(kTimestampHasModification));
        append32(out, static_cast<std::uint64_t>(entry.modifiedSeconds));
    }
}

bool isWritable(const ZipEntry& entry) {
    return !entry.name.empty() && entry.name.size() <= 0xFFFF;
}

std::int64_t announcedSize(const ZipEntry& entry) {
    return entry.isFolder() ? 0 : std::max<std::int64_t>(entry.size, 0);
}

}  // namespace

// What the headers of one entry of the archive say.
struct ZipStream::Sent {
    std::size_t entry = 0;    // index in m_entries
    std::int64_t offset = 0;  // of its local header
    std::int64_t size = 0;    // bytes of data (so far, while it is read)
    std::uint32_t crc = 0;
    // The sizes go in Zip64 form (the local header's extra field, the descriptor's 8-byte
    // fields, the central record's extra field): decided from the announced size before the
    // data, since the local header goes out first.
    bool zip64Sizes = false;
};

namespace {

struct RecordWriter {
    const std::vector<ZipEntry>& entries;
    const ZipStreamOptions& options;

    bool offsetInZip64(std::int64_t offset) const {
        return static_cast<std::uint64_t>(offset) >= options.zip64ValueFrom;
    }

    std::uint16_t versionNeeded(const ZipStream::Sent& sent) const {
        return sent.zip64Sizes || offsetInZip64(sent.offset) ? kVersionZip64 : kVersionPlain;
    }

    // The fields from the version needed to the CRC, alike in both headers.
    void appendCommonFields(std::string& out, const ZipStream::Sent& sent,
                            std::uint32_t crc) const {
        const ZipEntry& entry = entries[sent.entry];
        append16(out, versionNeeded(sent));
        append16(out, kFlagUtf8Name | (entry.isFolder() ? 0 : kFlagDataDescriptor));
        append16(out, 0);  // stored
        const DosTime time = dosTime(entry.modifiedSeconds + options.localTimeOffsetSeconds);
        append16(out, time.time);
        append16(out, time.date);
        append32(out, crc);
    }

    std::string localHeader(const ZipStream::Sent& sent) const {
        const ZipEntry& entry = entries[sent.entry];
        std::string extra;
        if (sent.zip64Sizes) {
            // Sizes of zero here: the real ones follow the data.
            append16(extra, kZip64ExtraId);
            append16(extra, 16);
            append64(extra, 0);
            append64(extra, 0);
        }
        appendTimestampField(extra, entry);
        std::string out;
        append32(out, kLocalHeaderSignature);
        appendCommonFields(out, sent, 0);
        const std::uint32_t sizes = sent.zip64Sizes ? kMarker32 : 0;
        append32(out, sizes);
        append32(out, sizes);
        append16(out, entry.name.size());
        append16(out, extra.size());
        return out.append(entry.name).append(extra);
    }

    static std::string dataDescriptor(const ZipStream::Sent& sent) {
        std::string out;
        append32(out, kDataDescriptorSignature);
        append32(out, sent.crc);
        const int width = sent.zip64Sizes ? 8 : 4;
        appendLe(out, static_cast<std::uint64_t>(sent.size), width);
        appendLe(out, static_cast<std::uint64_t>(sent.size), width);
        return out;
    }

    std::string centralRecord(const ZipStream::Sent& sent) const {
        const ZipEntry& entry = entries[sent.entry];
        const bool zip64Offset = offsetInZip64(sent.offset);
        std::string extra;
        if (sent.zip64Sizes || zip64Offset) {
            // Only the fields whose 32-bit slot holds the marker, in the format's order.
            append16(extra, kZip64ExtraId);
            append16(extra, (sent.zip64Sizes ? 16 : 0) + (zip64Offset ? 8 : 0));
            if (sent.zip64Sizes) {
                append64(extra, static_cast<std::uint64_t>(sent.size));
                append64(extra, static_cast<std::uint64_t>(sent.size));
            }
            if (zip64Offset) {
                append64(extra, static_cast<std::uint64_t>(sent.offset));
            }
        }
        appendTimestampField(extra, entry);
        std::string out;
        append32(out, kCentralHeaderSignature);
        append16(out, kVersionMadeBy);
        appendCommonFields(out, sent, sent.crc);
        const std::uint64_t size =
            sent.zip64Sizes ? kMarker32 : static_cast<std::uint64_t>(sent.size);
        append32(out, size);
        append32(out, size);
        append16(out, entry.name.size());
        append16(out, extra.size());
        append16(out, 0);  // comment
        append16(out, 0);  // disk
        append16(out, 0);  // internal attributes
        append32(out, entry.isFolder() ? kFolderAttributes : kFileAttributes);
        append32(out, zip64Offset ? kMarker32 : static_cast<std::uint64_t>(sent.offset));
        return out.append(entry.name).append(extra);
    }

    // The Zip64 end record and its locator when a count, size or offset needs them, then the
    // end record, whose overflowing fields then hold the marker.
    std::string endRecords(std::uint64_t count, std::int64_t centralStart,
                           std::int64_t centralSize) const {
        const bool countInZip64 = count >= options.zip64CountFrom;
        const bool sizeInZip64 = static_cast<std::uint64_t>(centralSize) >= options.zip64ValueFrom;
        const bool startInZip64 = offsetInZip64(centralStart);
        std::string out;
        if (countInZip64 || sizeInZip64 || startInZip64) {
            append32(out, kZip64EndSignature);
            append64(out, 44);  // the record's size after this field
            append16(out, kVersionMadeBy);
            append16(out, kVersionZip64);
            append32(out, 0);  // this disk
            append32(out, 0);  // the disk of the central directory
            append64(out, count);
            append64(out, count);
            append64(out, static_cast<std::uint64_t>(centralSize));
            append64(out, static_cast<std::uint64_t>(centralStart));
            append32(out, kZip64LocatorSignature);
            append32(out, 0);  // the disk of the Zip64 end record
            append64(out, static_cast<std::uint64_t>(centralStart + centralSize));
            append32(out, 1);  // disks in all
        }
        append32(out, kEndSignature);
        append16(out, 0);
        append16(out, 0);
        append16(out, countInZip64 ? kMarker16 : count);
        append16(out, countInZip64 ? kMarker16 : count);
        append32(out, sizeInZip64 ? kMarker32 : static_cast<std::uint64_t>(centralSize));
        append32(out, startInZip64 ? kMarker32 : static_cast<std::uint64_t>(centralStart));
        append16(out, 0);  // comment
        return out;
    }
};

class FileSource final : public ZipEntrySource {
public:
    explicit FileSource(platform::ReadFile file) : m_file(std::move(file)) {}
    std::int64_t read(char* buffer, std::size_t capacity) override {
        const std::int64_t count = m_file.readAt(m_offset, buffer, capacity);
        if (count > 0) {
            m_offset += count;
        }
        return count;
    }

private:
    platform::ReadFile m_file;
    std::int64_t m_offset = 0;
};

}  // namespace

ZipSourceOpener zipFileOpener(std::string localPath) {
    return [path = std::move(localPath)]() -> std::unique_ptr<ZipEntrySource> {
        platform::ReadFile file = platform::ReadFile::open(path);
        if (!file.isOpen()) {
            return nullptr;
        }
        return std::make_unique<FileSource>(std::move(file));
    };
}

ZipStream::ZipStream(std::vector<ZipEntry> entries, ZipStreamOptions options)
    : m_entries(std::move(entries)), m_options(options) {
    // The plan: the records each entry would get if it gave exactly its announced size.
    const RecordWriter writer{m_entries, m_options};
    std::int64_t at = 0;
    std::int64_t centralSize = 0;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (!isWritable(m_entries[i])) {
            continue;
        }
        const std::int64_t size = announcedSize(m_entries[i]);
        Sent planned{i, at, size, 0, static_cast<std::uint64_t>(size) >= m_options.zip64ValueFrom};
        at += static_cast<std::int64_t>(writer.localHeader(planned).size()) + size;
        if (!m_entries[i].isFolder()) {
            at += static_cast<std::int64_t>(RecordWriter::dataDescriptor(planned).size());
        }
        centralSize += static_cast<std::int64_t>(writer.centralRecord(planned).size());
        ++count;
    }
    m_plannedSize = at + centralSize +
                    static_cast<std::int64_t>(writer.endRecords(count, at, centralSize).size());
}

ZipStream::ZipStream(ZipStream&&) noexcept = default;
ZipStream& ZipStream::operator=(ZipStream&&) noexcept = default;
ZipStream::~ZipStream() = default;

bool ZipStream::finished() const {
    return m_stage == Stage::Done && m_pendingFrom == m_pending.size();
}

void ZipStream::startNextEntry() {
    const RecordWriter writer{m_entries, m_options};
    while (m_nextEntry < m_entries.size()) {
        const std::size_t index = m_nextEntry++;
        const ZipEntry& entry = m_entries[index];
        if (!isWritable(entry)) {
            continue;
        }
        if (!entry.isFolder()) {
            m_source = entry.open ? entry.open() : nullptr;
            if (!m_source) {
                m_sentAsPlanned = false;
                continue;
            }
        }
        const std::int64_t size = announcedSize(entry);
        Sent sent{index, m_written, 0, static_cast<std::uint32_t>(crc32_z(0, nullptr, 0)),
                  static_cast<std::uint64_t>(size) >= m_options.zip64ValueFrom};
        m_pending = writer.localHeader(sent);
        m_sent.push_back(sent);
        m_stage = entry.isFolder() ? Stage::NextEntry : Stage::FileData;
        return;
    }
    m_centralStart = m_written;
    m_nextEntry = 0;
    m_stage = Stage::CentralDirectory;
}

void ZipStream::finishFileData() {
    Sent& sent = m_sent.back();
    if (sent.size < announcedSize(m_entries[sent.entry])) {
        m_sentAsPlanned = false;
    }
    m_source.reset();
    m_pending = RecordWriter::dataDescriptor(sent);
    m_stage = Stage::NextEntry;
}

std::size_t ZipStream::read(char* buffer, std::size_t capacity) {
    std::size_t given = 0;
    while (given < capacity) {
        if (m_pendingFrom < m_pending.size()) {
            const std::size_t count = std::min(capacity - given, m_pending.size() - m_pendingFrom);
            std::memcpy(buffer + given, m_pending.data() + m_pendingFrom, count);
            m_pendingFrom += count;
            given += count;
            m_written += static_cast<std::int64_t>(count);
            continue;
        }
        m_pending.clear();
        m_pendingFrom = 0;
        switch (m_stage) {
            case Stage::NextEntry:
                startNextEntry();
                break;
            case Stage::FileData: {
                Sent& sent = m_sent.back();
                const std::int64_t remaining = announcedSize(m_entries[sent.entry]) - sent.size;
                const auto wanted = static_cast<std::size_t>(
                    std::min<std::int64_t>(remaining, static_cast<std::int64_t>(capacity - given)));
                const std::int64_t count =
                    wanted == 0 ? 0
                                : std::min<std::int64_t>(m_source->read(buffer + given, wanted),
                                                         static_cast<std::int64_t>(wanted));
                if (count <= 0) {
                    finishFileData();
                    break;
                }
                sent.crc = static_cast<std::uint32_t>(
                    crc32_z(sent.crc, reinterpret_cast<const Bytef*>(buffer + given),
                            static_cast<z_size_t>(count)));
                sent.size += count;
                given += static_cast<std::size_t>(count);
                m_written += count;
                break;
            }
            case Stage::CentralDirectory: {
                const RecordWriter writer{m_entries, m_options};
                if (m_nextEntry < m_sent.size()) {
                    m_pending = writer.centralRecord(m_sent[m_nextEntry++]);
                } else {
                    m_pending = writer.endRecords(m_sent.size(), m_centralStart,
                                                  m_written - m_centralStart);
                    m_stage = Stage::Done;
                }
                break;
            }
            case Stage::Done:
                return given;
        }
    }
    return given;
}

}  // namespace tolvex::core
