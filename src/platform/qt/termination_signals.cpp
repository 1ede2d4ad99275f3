#include "platform/qt/termination_signals.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#endif

namespace tolvex::platform {

#ifndef _WIN32
namespace {

// The write end of the pipe that the signal handler wakes the event loop through; a handler
// may do no more than write(2) to it.
int g_wakeWriteEnd = -1;

void onTerminationSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_wakeWriteEnd, &byte, 1);
    errno = savedErrno;
}

class PosixTerminationSignalWatch final : public TerminationSignalWatch {
public:
    PosixTerminationSignalWatch(int readEnd, int writeEnd, std::function<void()> onSignal)
        : m_readEnd(readEnd), m_writeEnd(writeEnd), m_notifier(readEnd, QSocketNotifier::Read) {
        g_wakeWriteEnd = m_writeEnd;
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &m_previousInterrupt);
        sigaction(SIGTERM, &action, &m_previousTerminate);
        QObject::connect(&m_notifier, &QSocketNotifier::activated,
                         [this, onSignal = std::move(onSignal)] {
                             char bytes[64];
                             while (read(m_readEnd, bytes, sizeof bytes) > 0) {
                             }
                             onSignal();
                         });
    }

    ~PosixTerminationSignalWatch() override {
        sigaction(SIGINT, &m_previousInterrupt, nullptr);
        sigaction(SIGTERM, &m_previousTerminate, nullptr);
        m_notifier.setEnabled(false);
        g_wakeWriteEnd = -1;
        close(m_readEnd);
        close(m_writeEnd);
    }

    PosixTerminationSignalWatch(const PosixTerminationSignalWatch&) = delete;
    PosixTerminationSignalWatch& operator=(const PosixTerminationSignalWatch&) = delete;

private:
    int m_readEnd;
    int m_writeEnd;
    QSocketNotifier m_notifier;
    struct sigaction m_previousInterrupt = {};
    struct sigaction m_previousTerminate = {};
};

}  // namespace

std::unique_ptr<TerminationSignalWatch> watchTerminationSignals(std::function<void()> onSignal) {
    int ends[2];
    // Close-on-exec: a restarted copy of the program must inherit none of our descriptors.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return nullptr;
    }
    return std::make_unique<PosixTerminationSignalWatch>(ends[0], ends[1], std::move(onSignal));
}
#else
std::unique_ptr<TerminationSignalWatch> watchTerminationSignals(std::function<void()>) {
    return nullptr;
}
#endif

}  // namespace tolvex::platform
