// What the crash handler needs from the system on POSIX: signal dispositions, /proc/self/exe,
// _Fork and execve for the restart, the thread's id from the kernel.
#include "platform/crash_support.h"

#include "platform/crash_support_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

extern char** environ;

namespace tolvex::platform {

namespace {

constexpr int kFaultSignals[] = {
    SIGSEGV,
#ifdef SIGBUS
    SIGBUS,
#endif
    SIGFPE,  SIGILL, SIGABRT,
#ifdef SIGTRAP
    SIGTRAP,
#endif
#ifdef SIGSYS
    SIGSYS,
#endif
};

// The running program's path as the system records it, without the mark of a file that is no
// longer on disk under that path. Empty when unknown. Signal-safe.
std::size_t ownFilePath(char* path, std::size_t capacity) {
    ssize_t length = ::readlink("/proc/self/exe", path, capacity - 1);
    std::size_t kept = length > 0 ? static_cast<std::size_t>(length) : 0;
    constexpr char kDeletedMark[] = " (deleted)";
    constexpr std::size_t kMarkLength = sizeof kDeletedMark - 1;
    if (kept > kMarkLength &&
        std::memcmp(path + kept - kMarkLength, kDeletedMark, kMarkLength) == 0) {
        kept -= kMarkLength;
    }
    path[kept] = '\0';
    return kept;
}

}  // namespace

const std::string_view os::kStandardOutputLineEnd = "\n";

long currentThreadNumber() {
    return static_cast<long>(::syscall(SYS_gettid));
}

void pauseForCrash(int milliseconds) {
    timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

void installFaultHandlers(FaultHandler handler) {
    for (int signalNumber : kFaultSignals) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void os::restoreDefaultFaultHandling(int signalNumber) {
    std::signal(signalNumber, SIG_DFL);
}

void os::waitForever() {
    for (;;) {
        ::pause();
    }
}

void os::writeWithoutWaiting(const char* line, std::size_t length) {
    int savedErrno = errno;
    // Non-blocking for this one write only: the copy started next shares this standard output,
    // and so may the shell that started the program.
    int flags = ::fcntl(1, F_GETFL);
    bool madeNonBlocking =
        flags >= 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(1, F_SETFL, flags | O_NONBLOCK) == 0;
    const char* at = line;
    while (flags >= 0 && length > 0) {
        ssize_t written = ::write(1, at, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;  // full (EAGAIN), closed or broken: the restart matters more than the line
        }
        at += written;
        length -= static_cast<std::size_t>(written);
    }
    if (madeNonBlocking) {
        ::fcntl(1, F_SETFL, flags);
    }
    errno = savedErrno;
}

bool startOwnProgram(const char* const* givenArguments, const char* environmentEntry) {
    static char ownPath[4096];
    std::size_t length = ownFilePath(ownPath, sizeof ownPath);
    // Started through /proc/self/exe the copy would be named "exe"; through its path it keeps
    // its name, but only while that path still holds the running file.
    struct stat onDisk {};
    struct stat running {};
    bool pathHoldsRunningFile = length > 0 && ::stat(ownPath, &onDisk) == 0 &&
                                ::stat("/proc/self/exe", &running) == 0 &&
                                onDisk.st_dev == running.st_dev && onDisk.st_ino == running.st_ino;

    // The environment as it is, the entry in place of its variable. Entries past the array's
    // end are left out: no allocation here.
    static char* environment[2048];
    std::size_t count = 0;
    std::size_t nameLength = 0;
    if (environmentEntry != nullptr) {
        const char* equals = std::strchr(environmentEntry, '=');
        nameLength = equals != nullptr ? static_cast<std::size_t>(equals - environmentEntry) + 1
                                       : std::strlen(environmentEntry);
    }
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (count + 2 >= sizeof environment / sizeof environment[0]) {
            break;
        }
        if (environmentEntry != nullptr &&
            std::strncmp(*entry, environmentEntry, nameLength) == 0) {
            continue;
        }
        environment[count++] = *entry;
    }
    if (environmentEntry != nullptr) {
        environment[count++] = const_cast<char*>(environmentEntry);
    }
    environment[count] = nullptr;

    // Plain fork() may run the threads library's fork hooks, which take locks a faulting
    // thread can hold; _Fork() runs none.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    pid_t child = ::_Fork();
#else
    pid_t child = ::fork();
#endif
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        // The faulting signal is blocked while its handler runs, and the mask survives exec:
        // the new copy must start with none blocked, or its own fault handling would not run.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        char* arguments[8] = {length > 0 ? ownPath : const_cast<char*>("tolvex")};
        for (std::size_t at = 1; at + 1 < 8 && givenArguments[at - 1] != nullptr; ++at) {
            arguments[at] = const_cast<char*>(givenArguments[at - 1]);
        }
        if (pathHoldsRunningFile) {
            ::execve(ownPath, arguments, environment);
        }
        ::execve("/proc/self/exe", arguments, environment);
        ::_exit(127);
    }
    return true;
}

void nameProcessAfterOwnFile() {
#ifdef __linux__
    char path[4096];
    std::size_t length = ownFilePath(path, sizeof path);
    if (length == 0) {
        return;
    }
    const char* slash = std::strrchr(path, '/');
    ::prctl(PR_SET_NAME, slash != nullptr ? slash + 1 : path, 0, 0, 0);
#endif
}

void os::removeEnvironmentVariable(const char* name) {
    ::unsetenv(name);
}

std::int64_t steadyMillisecondsForCrash() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void endProcessNow(int exitCode) {
    ::_exit(exitCode);
}

}  // namespace tolvex::platform
