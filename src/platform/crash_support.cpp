#include "platform/crash_support.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <io.h>
#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

#ifndef _WIN32
extern char** environ;
#endif

namespace tolvex::platform {

namespace {

#ifndef _WIN32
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
#endif

// The thread that claimed the crash handling; 0 while no thread has faulted.
std::atomic<long> crashOwner{0};

}  // namespace

long currentThreadNumber() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentThreadId());
#else
    return static_cast<long>(::syscall(SYS_gettid));
#endif
}

void pauseForCrash(int milliseconds) {
#ifdef _WIN32
    Sleep(static_cast<DWORD>(milliseconds));
#else
    timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
#endif
}

#ifdef _WIN32
namespace {

std::atomic<FaultHandler> installedHandler{nullptr};

// The signal that stands for a structured exception; 0 for one that is no fault of ours.
int signalForException(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
        case EXCEPTION_STACK_OVERFLOW:
        case EXCEPTION_GUARD_PAGE:
            return SIGSEGV;
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
        case EXCEPTION_FLT_UNDERFLOW:
        case EXCEPTION_FLT_INEXACT_RESULT:
        case EXCEPTION_FLT_DENORMAL_OPERAND:
        case EXCEPTION_FLT_STACK_CHECK:
            return SIGFPE;
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_BREAKPOINT:  // the C runtime here has no SIGTRAP
        case EXCEPTION_SINGLE_STEP:
            return SIGILL;
        default:
            return 0;
    }
}

// A fault that nothing on the faulting thread handles ends here, on that thread, whichever
// thread it is: one filter covers the whole process. The C runtime's signal() covers only
// the faults its own start-up filter maps, and not every thread the system starts.
LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* exception) {
    FaultHandler handler = installedHandler.load();
    int signalNumber = signalForException(exception->ExceptionRecord->ExceptionCode);
    if (handler != nullptr && signalNumber != 0) {
        handler(signalNumber);
    }
    // The handler returned: it refused a second fault; the system ends the process.
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace
#endif

void installFaultHandlers(FaultHandler handler) {
#ifdef _WIN32
    installedHandler.store(handler);
    SetUnhandledExceptionFilter(&onUnhandledException);
    // An abort (an assertion, an uncaught exception) is the C runtime's own signal.
    std::signal(SIGABRT, handler);
#else
    for (int signalNumber : kFaultSignals) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(signalNumber, &action, nullptr);
    }
#endif
}

bool claimCrashHandling(int signalNumber) {
    long self = currentThreadNumber();
    long expected = 0;
    if (crashOwner.compare_exchange_strong(expected, self)) {
        return true;
    }
    if (expected == self) {
#ifdef _WIN32
        // The filter's part ends with the handler: nothing but the system's end comes next.
        installedHandler.store(nullptr);
        if (signalNumber == SIGABRT) {
            std::signal(SIGABRT, SIG_DFL);
        }
#else
        std::signal(signalNumber, SIG_DFL);
#endif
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
    // One buffer, one write: on a pipe a write of this size goes in whole or not at all, so the
    // reader never sees half a line.
    char line[512];
    std::size_t length = std::min(std::strlen(text), sizeof line - 2);
    std::memcpy(line, text, length);
#ifdef _WIN32
    line[length++] = '\r';
    line[length++] = '\n';
    _write(1, line, static_cast<unsigned>(length));
#else
    line[length++] = '\n';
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

#ifndef _WIN32
namespace {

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
#endif

bool startOwnProgram(const char* argument, const char* environmentEntry) {
#ifdef _WIN32
    if (environmentEntry != nullptr) {
        _putenv(environmentEntry);
    }
    char path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    char commandLine[MAX_PATH + 64];
    wsprintfA(commandLine, "\"%s\" %s", path, argument);
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    // Only the three standard handles are inherited, so whoever reads this program's output
    // goes on reading the copy's; no other handle (a socket, a served file) is handed over.
    // Static storage: nothing is allocated on a faulting thread.
    alignas(std::max_align_t) static char listStorage[256];
    static HANDLE standardHandles[3];
    DWORD handleCount = 0;
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE handle = GetStdHandle(which);
        bool listed = false;
        for (DWORD i = 0; i < handleCount; ++i) {
            listed = listed || standardHandles[i] == handle;
        }
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && !listed &&
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            standardHandles[handleCount++] = handle;
        }
    }
    SIZE_T listSize = sizeof listStorage;
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage);
    bool inherit =
        handleCount > 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &listSize) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, standardHandles,
                                  handleCount * sizeof(HANDLE), nullptr, nullptr);
    if (inherit) {
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        startup.lpAttributeList = attributes;
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(path, commandLine, nullptr, nullptr, inherit ? TRUE : FALSE,
                        inherit ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr,
                        &startup.StartupInfo, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
#else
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
        char* arguments[] = {length > 0 ? ownPath : const_cast<char*>("tolvex"),
                             const_cast<char*>(argument), nullptr};
        if (pathHoldsRunningFile) {
            ::execve(ownPath, arguments, environment);
        }
        ::execve("/proc/self/exe", arguments, environment);
        ::_exit(127);
    }
    return true;
#endif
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

std::string takeEnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return {};
    }
    std::string taken(value);
#ifdef _WIN32
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
    return taken;
}

std::int64_t steadyMillisecondsForCrash() {
#ifdef _WIN32
    return static_cast<std::int64_t>(GetTickCount64());
#else
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
}

void endProcessNow(int exitCode) {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
#endif
    ::_exit(exitCode);
}

}  // namespace tolvex::platform
