// Spool files: private temporary files that hold bytes a connection cannot keep in memory for a
// while (a request body read ahead of its page, an answer's overflow waiting for a slow client).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvex::platform {

// A file of this process's own, read and written at offsets. Created exclusively (never over
// what exists, never through a link), readable and writable by this user only (0600), and never
// left behind: on POSIX its name is removed at once, so only the open descriptor knows it;
// Windows cannot unlink an open file, so it is created to be deleted by the system when it is
// closed, which a crash closes too. Move-only; closing it (or destroying it) frees it.
class SpoolFile {
public:
    SpoolFile() = default;
    ~SpoolFile();
    SpoolFile(SpoolFile&& other) noexcept;
    SpoolFile& operator=(SpoolFile&& other) noexcept;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Creates the file at path (relative paths are in the working folder). A closed SpoolFile,
    // with the thread's last file error recorded, when it cannot be created. Any thread.
    static SpoolFile create(std::string_view path);

    bool isOpen() const { return m_descriptor >= 0; }
    // The bytes written so far.
    std::int64_t size() const { return m_size; }
    // Writes every byte at the end. False, with the thread's last file error recorded, when the
    // system refused (a full disk); the size then stays as it was.
    bool append(const char* data, std::size_t size);
    // Reads up to capacity bytes at offset: the count, 0 at the end, -1 on failure.
    std::int64_t readAt(std::int64_t offset, char* buffer, std::size_t capacity) const;
    // The system descriptor, for sending the file straight to a socket (sendFileSome).
    int descriptor() const { return m_descriptor; }
    void close();

private:
    int m_descriptor = -1;
    std::int64_t m_size = 0;
};

}  // namespace tolvex::platform
