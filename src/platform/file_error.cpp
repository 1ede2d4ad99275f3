#include "platform/file_error.h"

#include <cerrno>
#include <cstring>

namespace tolvex::platform {

namespace {
thread_local int threadFileError = 0;
}

int lastFileError() {
    return threadFileError;
}

void setLastFileError(int errorNumber) {
    threadFileError = errorNumber;
}

std::string describeFileError(int errorNumber) {
    if (errorNumber == 0) {
        return "No error";
    }
    if (errorNumber == ERANGE) {
        return "Result too large";
    }
    char text[256] = {};
#ifdef _WIN32
    strerror_s(text, sizeof text, errorNumber);
    return text;
#elif defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(errorNumber, text, sizeof text);
#else
    if (strerror_r(errorNumber, text, sizeof text) != 0) {
        return "Unknown error";
    }
    return text;
#endif
}

}  // namespace tolvex::platform
