// A zip archive of a list of entries, made as it is sent and never stored: the answer that
// offers a folder as one download pulls its bytes piece by piece, as fast as the socket takes
// them. Entries are stored (not compressed), named in UTF-8 (flag bit 11), and each file's CRC-32
// and sizes follow its data in a data descriptor (flag bit 3), since they are known only once the
// file is read. Zip64 records appear exactly where a size, an offset or the entry count needs
// them (a file of 4 GiB or more, an archive past 4 GiB, 65535 entries or more).
//
// What a stream holds while it runs: the list of entries with the CRC, size and offset of those
// already sent (the central directory is written from them), one open file, and the few dozen
// bytes of the header being sent. File data goes straight from the file into the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvex::core {

// The bytes of one file of the archive, read once from the start.
class ZipEntrySource {
public:
    virtual ~ZipEntrySource() = default;
    // Reads up to capacity next bytes into buffer: the count, 0 at the end, -1 on a failure
    // (the entry then ends where it stands). Called on the stream's thread.
    virtual std::int64_t read(char* buffer, std::size_t capacity) = 0;
};

// Opens an entry's source when the stream reaches the entry (so that one file at a time is
// open); null when it cannot be opened, and the entry is then left out of the archive.
using ZipSourceOpener = std::function<std::unique_ptr<ZipEntrySource>()>;

struct ZipEntry {
    // The name inside the archive: UTF-8, "/" between folders, relative (no leading "/", no "."
    // or ".." segment: the caller's walk makes it), a folder's ending with "/". A name of more
    // than 65535 bytes cannot be written and leaves the entry out.
    std::string name;
    // The file's size as the walk found it: the entry holds at most this many bytes. Ignored
    // for a folder.
    std::int64_t size = 0;
    // The last modification, in seconds since the epoch (UTC).
    std::int64_t modifiedSeconds = 0;
    // Empty for a folder.
    ZipSourceOpener open;

    bool isFolder() const { return !name.empty() && name.back() == '/'; }
};

// The opener of a file of the served folder, read through platform::ReadFile.
ZipSourceOpener zipFileOpener(std::string localPath);

struct ZipStreamOptions {
    // Added to the UTC times to write the MS-DOS date and time fields, which name no time zone
    // and are read as the reader's local time (Windows' own extraction uses only them). The
    // exact UTC time also goes in an extended-timestamp field, which Info-ZIP and 7-Zip prefer.
    std::int32_t localTimeOffsetSeconds = 0;
    // A size or offset from this value up is written in Zip64 records, and so is an entry count
    // from zip64CountFrom up. The format's own limits are the defaults; tests lower them to
    // check the Zip64 records on a small archive.
    std::uint64_t zip64ValueFrom = 0xFFFFFFFF;
    std::uint64_t zip64CountFrom = 0xFFFF;
};

// One archive being sent. Move-only; used by one thread at a time.
//
// A file that changes while it is read never makes the archive unreadable: an entry holds the
// bytes really read, at most the size the walk announced (a file that grew is cut at that size,
// so a file being written to cannot keep the archive open; one that shrank or failed ends where
// its reading ended), and its data descriptor and central directory record carry that length and
// the CRC-32 of those bytes. An entry whose source does not open is left out.
class ZipStream {
public:
    explicit ZipStream(std::vector<ZipEntry> entries, ZipStreamOptions options = {});
    ZipStream(ZipStream&&) noexcept;
    ZipStream& operator=(ZipStream&&) noexcept;
    ~ZipStream();

    // Writes the archive's next bytes into buffer: at most capacity of them, fewer only when the
    // archive ends. 0 once the archive is complete (or for a capacity of 0). Reads the current
    // file as it goes, so it may wait for the disk, never for anything else.
    std::size_t read(char* buffer, std::size_t capacity);

    bool finished() const;
    // The bytes read() has given so far.
    std::int64_t bytesWritten() const { return m_written; }
    // The archive's length when every entry opens and gives exactly its announced size, known
    // before the first byte (an answer can carry it as its Content-Length). A changed file can
    // only make the archive shorter, never longer.
    std::int64_t plannedSize() const { return m_plannedSize; }
    // False once an entry was left out or gave fewer bytes than announced: the archive is
    // whole and valid, but shorter than plannedSize().
    bool sentAsPlanned() const { return m_sentAsPlanned; }

    // What the records of one entry in the archive say (defined with the record writers).
    struct Sent;

private:
    enum class Stage { NextEntry, FileData, CentralDirectory, Done };

    void startNextEntry();
    void finishFileData();

    std::vector<ZipEntry> m_entries;
    std::vector<Sent> m_sent;  // one per entry that went into the archive, in order
    ZipStreamOptions m_options;
    Stage m_stage = Stage::NextEntry;
    std::size_t m_nextEntry = 0;    // the next entry to start, or central record to write
    std::string m_pending;          // header bytes not yet handed out
    std::size_t m_pendingFrom = 0;  // how much of m_pending is handed out
    std::unique_ptr<ZipEntrySource> m_source;  // the file being read
    std::int64_t m_written = 0;
    std::int64_t m_centralStart = 0;
    std::int64_t m_plannedSize = 0;
    bool m_sentAsPlanned = true;
};

}  // namespace tolvex::core
