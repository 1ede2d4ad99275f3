// A strict reader of the zip archives the server streams, written from the format's description
// for the tests: it finds the end records (the Zip64 ones when their locator is there), reads
// every central record with its extra fields, and holds each against its local header, its data
// and its data descriptor. Whatever disagrees is named in the result's problems. It reads
// through a callback, so that an archive of several GiB can stay in a (sparse) file.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::testing {

// The bytes of [offset, offset + count) of the archive; fewer when it ends before.
using ZipBytesAt = std::function<std::string(std::uint64_t offset, std::size_t count)>;

struct ReadZipEntry {
    std::string name;
    std::uint16_t versionMadeBy = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
    std::uint32_t externalAttributes = 0;
    std::optional<std::uint32_t> utcModified;  // the "UT" extra field of the central record
    bool centralZip64 = false;                 // a Zip64 extra field in the central record
    bool localZip64 = false;                   // one in the local header
    bool descriptor = false;                   // a data descriptor followed the data
    std::uint32_t dataCrc = 0;                 // of the bytes between header and descriptor
};

struct ReadZip {
    std::vector<ReadZipEntry> entries;
    bool zip64End = false;  // the Zip64 end record and its locator
    std::uint64_t centralOffset = 0;
    std::uint64_t centralSize = 0;
    std::vector<std::string> problems;
};

namespace zip_reader_detail {

inline std::uint64_t le(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value =
            (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    }
    return value;
}

// Finds the central directory from the end records; false (with a problem named) when they
// are not where they must be. Sets the entry count.
inline bool readEndRecords(const ZipBytesAt& bytesAt, std::uint64_t totalSize, ReadZip& zip,
                           std::uint64_t* count) {
    if (totalSize < 22) {
        zip.problems.push_back("shorter than an end record");
        return false;
    }
    // No archive comment is ever written, so the end record is the last 22 bytes.
    const std::uint64_t endAt = totalSize - 22;
    const std::string end = bytesAt(endAt, 22);
    if (le(end, 0, 4) != 0x06054b50 || le(end, 20, 2) != 0) {
        zip.problems.push_back("no end record at the end");
        return false;
    }
    *count = le(end, 10, 2);
    zip.centralSize = le(end, 12, 4);
    zip.centralOffset = le(end, 16, 4);
    std::uint64_t centralEnd = endAt;
    const std::string locator = endAt >= 20 + 56 ? bytesAt(endAt - 20, 20) : std::string(20, '\0');
    if (le(locator, 0, 4) == 0x07064b50) {
        zip.zip64End = true;
        const std::uint64_t recordAt = le(locator, 8, 8);
        const std::string record = bytesAt(recordAt, 56);
        if (recordAt != endAt - 20 - 56 || le(locator, 16, 4) != 1 ||
            le(record, 0, 4) != 0x06064b50 || le(record, 4, 8) != 44) {
            zip.problems.push_back("no Zip64 end record where its locator points");
            return false;
        }
        if (le(record, 24, 8) != le(record, 32, 8)) {
            zip.problems.push_back("Zip64 end record counts disagree");
        }
        *count = le(record, 32, 8);
        zip.centralSize = le(record, 40, 8);
        zip.centralOffset = le(record, 48, 8);
        centralEnd = recordAt;
    }
    if (zip.centralOffset + zip.centralSize != centralEnd) {
        zip.problems.push_back("central directory does not end where the end records begin");
        return false;
    }
    return true;
}

// Reads the central record at `at` (moved past it) into entry; false when there is none.
inline bool readCentralRecord(const std::string& central, std::size_t& at, ReadZipEntry& entry,
                              std::vector<std::string>& problems) {
    if (at + 46 > central.size() || le(central, at, 4) != 0x02014b50) {
        return false;
    }
    entry.versionMadeBy = static_cast<std::uint16_t>(le(central, at + 4, 2));
    entry.versionNeeded = static_cast<std::uint16_t>(le(central, at + 6, 2));
    entry.flags = static_cast<std::uint16_t>(le(central, at + 8, 2));
    entry.method = static_cast<std::uint16_t>(le(central, at + 10, 2));
    entry.dosTime = static_cast<std::uint16_t>(le(central, at + 12, 2));
    entry.dosDate = static_cast<std::uint16_t>(le(central, at + 14, 2));
    entry.crc = static_cast<std::uint32_t>(le(central, at + 16, 4));
    std::uint64_t compressed = le(central, at + 20, 4);
    entry.size = le(central, at + 24, 4);
    const std::size_t nameLength = le(central, at + 28, 2);
    const std::size_t extraLength = le(central, at + 30, 2);
    const std::size_t commentLength = le(central, at + 32, 2);
    entry.externalAttributes = static_cast<std::uint32_t>(le(central, at + 38, 4));
    entry.localOffset = le(central, at + 42, 4);
    entry.name = central.substr(at + 46, nameLength);
    std::size_t field = at + 46 + nameLength;
    const std::size_t extraEnd = field + extraLength;
    while (field + 4 <= extraEnd) {
        const std::uint64_t id = le(central, field, 2);
        const std::size_t length = le(central, field + 2, 2);
        std::size_t value = field + 4;
        if (id == 0x0001) {
            entry.centralZip64 = true;
            // Only the fields whose 32-bit slot holds the marker, in this order.
            for (std::uint64_t* slot : {&entry.size, &compressed, &entry.localOffset}) {
                if (*slot == 0xFFFFFFFF) {
                    *slot = le(central, value, 8);
                    value += 8;
                }
            }
            if (value != field + 4 + length) {
                problems.push_back(entry.name + ": Zip64 field of the wrong length");
            }
        } else if (id == 0x5455 && length >= 5 && (central.at(value) & 1) != 0) {
            entry.utcModified = static_cast<std::uint32_t>(le(central, value + 1, 4));
        }
        field += 4 + length;
    }
    if (field != extraEnd) {
        problems.push_back(entry.name + ": extra fields overrun");
    }
    if (compressed != entry.size || entry.method != 0) {
        problems.push_back(entry.name + ": not stored");
    }
    at = extraEnd + commentLength;
    return true;
}

// Holds the entry's local header, data and descriptor against its central record; returns
// where the next entry must start, 0 when there is no local header at all.
inline std::uint64_t checkLocalSide(const ZipBytesAt& bytesAt, ReadZipEntry& entry,
                                    std::uint64_t crcLimit, std::vector<std::string>& problems) {
    const std::string local = bytesAt(entry.localOffset, 30);
    if (local.size() < 30 || le(local, 0, 4) != 0x04034b50) {
        problems.push_back(entry.name + ": no local header");
        return 0;
    }
    const std::size_t nameLength = le(local, 26, 2);
    const std::string rest = bytesAt(entry.localOffset + 30, nameLength + le(local, 28, 2));
    if (rest.substr(0, nameLength) != entry.name || le(local, 6, 2) != entry.flags ||
        le(local, 4, 2) != entry.versionNeeded || le(local, 10, 2) != entry.dosTime ||
        le(local, 12, 2) != entry.dosDate) {
        problems.push_back(entry.name + ": local header disagrees with the central record");
    }
    for (std::size_t field = nameLength; field + 4 <= rest.size();
         field += 4 + le(rest, field + 2, 2)) {
        entry.localZip64 = entry.localZip64 || le(rest, field, 2) == 0x0001;
    }
    const std::uint64_t dataAt = entry.localOffset + 30 + rest.size();
    entry.descriptor = (entry.flags & 0x0008) != 0;
    if (entry.size <= crcLimit) {
        uLong crc = crc32(0, nullptr, 0);
        for (std::uint64_t done = 0; done < entry.size;) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(entry.size - done, 1 << 20));
            const std::string data = bytesAt(dataAt + done, piece);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uInt>(data.size()));
            done += piece;
        }
        entry.dataCrc = static_cast<std::uint32_t>(crc);
        if (entry.dataCrc != entry.crc) {
            problems.push_back(entry.name + ": CRC-32 of the data differs");
        }
    }
    const std::uint64_t dataEnd = dataAt + entry.size;
    if (!entry.descriptor) {
        if (le(local, 14, 4) != entry.crc || le(local, 22, 4) != entry.size) {
            problems.push_back(entry.name + ": local sizes disagree without a descriptor");
        }
        return dataEnd;
    }
    // The descriptor's sizes are 8 bytes wide after a local Zip64 field, else 4.
    const int width = entry.localZip64 ? 8 : 4;
    const std::string descriptor = bytesAt(dataEnd, 4 + 4 + 2 * width);
    if (descriptor.size() < 8u + 2 * width || le(descriptor, 0, 4) != 0x08074b50 ||
        le(descriptor, 4, 4) != entry.crc || le(descriptor, 8, width) != entry.size ||
        le(descriptor, 8 + width, width) != entry.size) {
        problems.push_back(entry.name + ": data descriptor disagrees with the central record");
    }
    return dataEnd + 4 + 4 + 2 * width;
}

}  // namespace zip_reader_detail

// Reads the archive of totalSize bytes. dataCrc is computed only for entries up to
// crcLimit bytes (a test of a huge entry checks its size, not its bytes, here).
inline ReadZip readZip(const ZipBytesAt& bytesAt, std::uint64_t totalSize,
                       std::uint64_t crcLimit = UINT64_MAX) {
    ReadZip zip;
    std::uint64_t count = 0;
    if (!zip_reader_detail::readEndRecords(bytesAt, totalSize, zip, &count)) {
        return zip;
    }
    const std::string central =
        bytesAt(zip.centralOffset, static_cast<std::size_t>(zip.centralSize));
    std::size_t at = 0;
    std::uint64_t expectedOffset = 0;  // entries are laid out one after the other
    for (std::uint64_t index = 0; index < count; ++index) {
        ReadZipEntry entry;
        if (!zip_reader_detail::readCentralRecord(central, at, entry, zip.problems)) {
            zip.problems.push_back("central record " + std::to_string(index) + " missing");
            return zip;
        }
        if (entry.localOffset != expectedOffset) {
            zip.problems.push_back(entry.name + ": local header not right after the last entry");
        }
        expectedOffset = zip_reader_detail::checkLocalSide(bytesAt, entry, crcLimit, zip.problems);
        if (expectedOffset == 0) {
            return zip;
        }
        zip.entries.push_back(std::move(entry));
    }
    if (at != central.size()) {
        zip.problems.push_back("central directory holds more than its records");
    }
    if (expectedOffset != zip.centralOffset) {
        zip.problems.push_back("bytes between the last entry and the central directory");
    }
    return zip;
}

inline ZipBytesAt bytesOfString(const std::string& archive) {
    return [&archive](std::uint64_t offset, std::size_t count) {
        return offset >= archive.size() ? std::string()
                                        : archive.substr(static_cast<std::size_t>(offset), count);
    };
}

// An archive as it is pulled, kept without the runs of zero bytes that make up a generated file
// of several GiB: blocks of 64 KiB holding only zeros are not stored.
class SparseArchive {
public:
    static constexpr std::size_t kBlock = 1 << 16;

    void append(const char* bytes, std::size_t count) {
        while (count > 0) {
            const std::size_t inBlock = static_cast<std::size_t>(m_size % kBlock);
            const std::size_t piece = std::min(count, kBlock - inBlock);
            const std::uint64_t block = m_size / kBlock;
            auto kept = m_blocks.find(block);
            if (kept != m_blocks.end()) {
                kept->second.append(bytes, piece);
            } else if (!isZero(bytes, piece)) {
                // A block starts holding bytes: the zeros before them in it are made real.
                m_blocks[block] = std::string(inBlock, '\0').append(bytes, piece);
            }
            m_size += piece;
            bytes += piece;
            count -= piece;
        }
    }
    std::uint64_t size() const { return m_size; }
    std::size_t storedBlocks() const { return m_blocks.size(); }
    // Each stored block with the offset it starts at, in order.
    const std::map<std::uint64_t, std::string>& blocks() const { return m_blocks; }

    std::string at(std::uint64_t offset, std::size_t count) const {
        std::string out;
        while (count > 0 && offset < m_size) {
            const std::uint64_t block = offset / kBlock;
            const std::size_t inBlock = static_cast<std::size_t>(offset % kBlock);
            const std::size_t piece = static_cast<std::size_t>(
                std::min<std::uint64_t>({count, kBlock - inBlock, m_size - offset}));
            auto kept = m_blocks.find(block);
            if (kept == m_blocks.end() || kept->second.size() < inBlock + piece) {
                // Within a block the bytes not stored are zeros: the rest of a partial block was
                // appended as zeros too, or the archive ends before.
                std::string part(piece, '\0');
                if (kept != m_blocks.end() && kept->second.size() > inBlock) {
                    kept->second.copy(part.data(), kept->second.size() - inBlock, inBlock);
                }
                out += part;
            } else {
                out.append(kept->second, inBlock, piece);
            }
            offset += piece;
            count -= piece;
        }
        return out;
    }

    ZipBytesAt reader() const {
        return [this](std::uint64_t offset, std::size_t count) { return at(offset, count); };
    }

private:
    static bool isZero(const char* bytes, std::size_t count) {
        static const std::string zeros(kBlock, '\0');
        return std::memcmp(bytes, zeros.data(), count) == 0;
    }

    std::map<std::uint64_t, std::string> m_blocks;
    std::uint64_t m_size = 0;
};

}  // namespace tolvex::testing
