// Private files on Windows: a new temporary under the folder's access rules, flushed, then moved
// over the path.
#include "platform/private_file.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/file.h"
#include "platform/file_error.h"

namespace tolvex::platform {
namespace {

std::atomic<unsigned> temporaryCounter{0};

}  // namespace

bool replaceWithPrivateFile(std::string_view path, std::string_view content) {
    const std::string target = nativePath(path);
    std::string temporary;
    bool created = false;
    for (int attempt = 0; attempt < 100 && !created; ++attempt) {
        temporary = target + "." + std::to_string(GetCurrentProcessId()) + "." +
                    std::to_string(temporaryCounter.fetch_add(1)) + ".tmp";
        // writeNewPrivateFile creates with CREATE_NEW: never over a file that exists.
        created = writeNewPrivateFile(temporary, content);
        if (!created && GetLastError() != ERROR_FILE_EXISTS) {
            return false;
        }
    }
    if (!created) {
        return false;
    }
    if (!MoveFileExA(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        setLastFileError(errnoFromSystemError(GetLastError()));
        DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

bool isPrivateFile(std::string_view path) {
    DWORD attributes = GetFileAttributesA(nativePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace tolvex::platform
