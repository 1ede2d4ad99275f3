// Spool files: what both systems share; making, writing and closing one are each system's
// (spool_file_posix.cpp, spool_file_win32.cpp).
#include "platform/spool_file.h"

#include <utility>

#include "platform/file_system.h"

namespace tolvex::platform {

SpoolFile::~SpoolFile() {
    close();
}

SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_size(std::exchange(other.m_size, 0)) {}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept {
    if (this != &other) {
        close();
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

std::int64_t SpoolFile::readAt(std::int64_t offset, char* buffer, std::size_t capacity) const {
    return os::readAt(m_descriptor, offset, buffer, capacity);
}

}  // namespace tolvex::platform
