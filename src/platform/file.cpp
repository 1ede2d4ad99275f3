// Files as the serving core uses them, the part the same on every system: paths, the ReadFile
// value, whole reads and whole writes. What it asks of the system is in file_system.h.
#include "platform/file.h"

#include "platform/file_error.h"
#include "platform/file_system.h"

#include <cerrno>
#include <utility>

namespace tolvex::platform {

std::string nativePath(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\' || c == '/') {
            c = os::kPathSeparator;
        }
    }
    return out;
}

ReadFile::~ReadFile() {
    close();
}

ReadFile::ReadFile(ReadFile&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)),
      m_size(std::exchange(other.m_size, 0)),
      m_modifiedNanoseconds(std::exchange(other.m_modifiedNanoseconds, 0)),
      m_shared(std::move(other.m_shared)) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
    if (this != &other) {
        close();
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_size = std::exchange(other.m_size, 0);
        m_modifiedNanoseconds = std::exchange(other.m_modifiedNanoseconds, 0);
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

bool readWholeFile(std::string_view path, std::string* content) {
    content->clear();
    ReadFile file = ReadFile::open(path);
    if (!file.isOpen()) {
        return false;
    }
    char buffer[65536];
    std::int64_t offset = 0;
    for (;;) {
        std::int64_t count = file.readAt(offset, buffer, sizeof buffer);
        if (count < 0) {
            content->clear();
            return false;
        }
        if (count == 0) {
            return true;
        }
        content->append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
}

bool writeAllAndClose(std::intptr_t file, std::string_view content) {
    int error = 0;
    for (std::size_t at = 0; at < content.size() && error == 0;) {
        std::size_t written = 0;
        error = os::writeSome(file, content.data() + at, content.size() - at, &written);
        at += written;
    }
    // Closed whatever came of the writes; the first failure is the one recorded.
    int closeError = os::closeWritten(file);
    if (error == 0) {
        error = closeError;
    }
    if (error != 0) {
        setLastFileError(error);
    }
    return error == 0;
}

NewFile::~NewFile() {
    close();
}

NewFile::NewFile(NewFile&& other) noexcept : m_file(std::exchange(other.m_file, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        close();
        m_file = std::exchange(other.m_file, -1);
    }
    return *this;
}

NewFile NewFile::create(std::string_view path) {
    return NewFile(os::createNewFile(nativePath(path)));
}

bool NewFile::append(std::string_view bytes) {
    int error = m_file == -1 ? EBADF : 0;
    for (std::size_t at = 0; at < bytes.size() && error == 0;) {
        std::size_t written = 0;
        error = os::writeSome(m_file, bytes.data() + at, bytes.size() - at, &written);
        at += written;
    }
    if (error != 0) {
        setLastFileError(error);
    }
    return error == 0;
}

bool NewFile::close() {
    if (m_file == -1) {
        return true;
    }
    const int error = os::closeWritten(std::exchange(m_file, -1));
    if (error != 0) {
        setLastFileError(error);
    }
    return error == 0;
}

bool fileIdentity(std::string_view path, FileIdentity* identity) {
    FileVersion version;
    if (!fileVersion(path, &version)) {
        return false;
    }
    identity->device = version.device;
    identity->index = version.inode;
    return true;
}

}  // namespace tolvex::platform
