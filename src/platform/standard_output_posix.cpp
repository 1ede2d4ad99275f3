// Standard output on POSIX: SIGPIPE, and a write that waits for room.
#include "platform/standard_output.h"

#include "platform/standard_output_system.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace tolvex::platform {

void ignoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

void prepareConsoleOutput() {}

void os::prepareWriterThread() {
    // Even where broken pipes are not ignored process-wide: blocked on this thread, the signal
    // only stays pending here.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
}

long os::writeStandardOutput(const char* data, std::size_t size) {
    for (;;) {
        ssize_t written = ::write(1, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone made standard output non-blocking: wait for room rather than spin.
            pollfd room{1, POLLOUT, 0};
            ::poll(&room, 1, -1);
            continue;
        }
        return written;
    }
}

}  // namespace tolvex::platform
