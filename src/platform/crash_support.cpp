#include "platform/crash_support.h"

#include <atomic>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tolvex::platform {

namespace {

// The thread that claimed the crash handling; 0 while no thread has faulted.
std::atomic<long> crashOwner{0};

long currentThreadNumber() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentThreadId());
#else
    return static_cast<long>(::syscall(SYS_gettid));
#endif
}

}  // namespace

void installFaultHandlers(FaultHandler handler) {
    for (int signalNumber : {SIGSEGV, SIGFPE, SIGILL}) {
#ifdef _WIN32
        std::signal(signalNumber, handler);
#else
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(signalNumber, &action, nullptr);
#endif
    }
}

bool claimCrashHandling(int signalNumber) {
    long self = currentThreadNumber();
    long expected = 0;
    if (crashOwner.compare_exchange_strong(expected, self)) {
        return true;
    }
    if (expected == self) {
        std::signal(signalNumber, SIG_DFL);
        return false;
    }
    for (;;) {
#ifdef _WIN32
        Sleep(INFINITE);
#else
        ::pause();
#endif
    }
}

void writeLineToStandardOutput(const char* text) {
    std::size_t length = std::strlen(text);
#ifdef _WIN32
    _write(1, text, static_cast<unsigned>(length));
    _write(1, "\r\n", 2);
#else
    while (length > 0) {
        ssize_t written = ::write(1, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    (void)!::write(1, "\n", 1);
#endif
}

void releaseSocketForCrash(long socketDescriptor) {
    if (socketDescriptor < 0) {
        return;
    }
#ifdef _WIN32
    shutdown(static_cast<SOCKET>(socketDescriptor), SD_BOTH);
    closesocket(static_cast<SOCKET>(socketDescriptor));
#else
    ::shutdown(static_cast<int>(socketDescriptor), SHUT_RDWR);
    ::close(static_cast<int>(socketDescriptor));
#endif
}

bool startOwnProgram(const char* argument) {
#ifdef _WIN32
    char path[256] = {};
    if (GetModuleFileNameA(nullptr, path, sizeof path - 1) == 0) {
        return false;
    }
    char commandLine[1024];
    wsprintfA(commandLine, "\"%s\" %s", path, argument);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
#else
    static char ownPath[4096];
    ssize_t length = ::readlink("/proc/self/exe", ownPath, sizeof ownPath - 1);
    ownPath[length > 0 ? length : 0] = '\0';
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
        char* arguments[] = {length > 0 ? ownPath : const_cast<char*>("tolvex"),
                             const_cast<char*>(argument), nullptr};
        ::execv("/proc/self/exe", arguments);
        ::_exit(127);
    }
    return true;
#endif
}

void endProcessNow(int exitCode) {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
#endif
    ::_exit(exitCode);
}

}  // namespace tolvex::platform
