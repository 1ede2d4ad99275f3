// The C library's text for an error number.
#include "platform/file_error.h"

#include "platform/file_error_system.h"

#include <cstring>

namespace tolvex::platform {

std::string os::errorText(int errorNumber) {
    char text[256] = {};
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(errorNumber, text, sizeof text);
#else
    if (strerror_r(errorNumber, text, sizeof text) != 0) {
        return "Unknown error";
    }
    return text;
#endif
}

}  // namespace tolvex::platform
