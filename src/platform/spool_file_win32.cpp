// Spool files on Windows: deleted by the system once closed, the handle a C runtime descriptor
// as the served files' are, so that sendFileSome reads it alike.
#include "platform/spool_file.h"

#include <fcntl.h>
#include <io.h>
#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/file_error.h"
#include "platform/wide_text_win32.h"

namespace tolvex::platform {

namespace {

HANDLE osHandle(int descriptor) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

OVERLAPPED at(std::int64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return position;
}

}  // namespace

SpoolFile SpoolFile::create(std::string_view path) {
    // Not shared with anyone, not inherited by a started program; the default rights of a
    // file the user creates.
    const std::optional<std::wstring> name = widePath(path);
    if (!name) {
        setLastFileError(EINVAL);
        return SpoolFile();
    }
    HANDLE handle = CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setLastFileError(errnoFromSystemError(GetLastError()));
        return SpoolFile();
    }
    int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        setLastFileError(EMFILE);
        CloseHandle(handle);
        return SpoolFile();
    }
    SpoolFile file;
    file.m_descriptor = fd;
    return file;
}

bool SpoolFile::append(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED position = at(m_size + static_cast<std::int64_t>(done));
        DWORD written = 0;
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        if (!WriteFile(osHandle(m_descriptor), data + done, wanted, &written, &position) ||
            written == 0) {
            setLastFileError(errnoFromSystemError(GetLastError()));
            return false;
        }
        done += written;
    }
    m_size += static_cast<std::int64_t>(size);
    return true;
}

void SpoolFile::close() {
    if (m_descriptor >= 0) {
        ::_close(m_descriptor);  // the last handle: the system deletes the file
        m_descriptor = -1;
        m_size = 0;
    }
}

}  // namespace tolvex::platform
