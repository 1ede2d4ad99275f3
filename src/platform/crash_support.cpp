// What the crash handler needs from the system, the part the same on every system: the
// once-only rule, the line on standard output cut to its buffer, the listener's release, the
// environment variable taken.
// The rest comes from crash_support_posix.cpp or crash_support_win32.cpp.
#include "platform/crash_support.h"

#include "platform/crash_support_system.h"
#include "platform/net.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tolvex::platform {

namespace {

// The thread that claimed the crash handling; 0 while no thread has faulted.
std::atomic<long> crashOwner{0};

}  // namespace

bool claimCrashHandling(int signalNumber) {
    long self = currentThreadNumber();
    long expected = 0;
    if (crashOwner.compare_exchange_strong(expected, self)) {
        return true;
    }
    if (expected == self) {
        os::restoreDefaultFaultHandling(signalNumber);
        return false;
    }
    os::waitForever();
}

void writeLineToStandardOutput(const char* text) {
    // One buffer, one write: on a pipe a write of this size goes in whole or not at all, so the
    // reader never sees half a line.
    char line[512];
    std::size_t length = std::min(std::strlen(text), sizeof line - 2);
    std::memcpy(line, text, length);
    for (char c : os::kStandardOutputLineEnd) {
        line[length++] = c;
    }
    os::writeWithoutWaiting(line, length);
}

void releaseSocketForCrash(long socketDescriptor) {
    if (socketDescriptor >= 0) {
        shutdownSocket(static_cast<Socket>(socketDescriptor));
        closeSocket(static_cast<Socket>(socketDescriptor));
    }
}

std::string takeEnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return {};
    }
    std::string taken(value);
    os::removeEnvironmentVariable(name);
    return taken;
}

}  // namespace tolvex::platform
