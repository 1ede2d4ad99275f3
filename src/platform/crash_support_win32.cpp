// What the crash handler needs from the system on Windows: the unhandled exception filter for
// every thread, a thread of its own that takes over the handling of a stack overflow, and
// CreateProcessW for the restart with the standard handles only.
#include "platform/crash_support.h"

#include "platform/crash_support_system.h"

#include <io.h>
#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdlib>

namespace tolvex::platform {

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

// A thread that overflowed its stack has a few kilobytes left, far less than the handler's
// saves and the restart take: it hands the handling to this thread, made at installation and
// asleep until then, and waits for the end of the process. The event is set once.
HANDLE overflowReported = nullptr;
std::atomic<long> overflowedThread{0};

DWORD WINAPI handleStackOverflow(void*) {
    WaitForSingleObject(overflowReported, INFINITE);
    if (FaultHandler handler = installedHandler.load()) {
        handler(SIGSEGV);
    }
    // The handler refused it (a second fault): the process ends as the system would end it.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(EXCEPTION_STACK_OVERFLOW));
    return 0;
}

// First of all handlers, for a stack overflow only: the overflowed thread has not the stack even
// for the system's own way to the unhandled exception filter, so it hands the fault over at once
// and waits for the end of the process. Nothing of the program handles an overflow otherwise.
LONG WINAPI onStackOverflow(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW ||
        installedHandler.load() == nullptr || overflowReported == nullptr) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    long none = 0;
    if (overflowedThread.compare_exchange_strong(none, currentThreadNumber())) {
        SetEvent(overflowReported);
    }
    for (;;) {
        Sleep(INFINITE);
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

const std::string_view os::kStandardOutputLineEnd = "\r\n";

long currentThreadNumber() {
    return static_cast<long>(GetCurrentThreadId());
}

void pauseForCrash(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
}

void installFaultHandlers(FaultHandler handler) {
    installedHandler.store(handler);
    if (overflowReported == nullptr) {
        overflowReported = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Its own stack, large enough for the whole handling, whatever the overflowed one had.
        HANDLE guard = overflowReported == nullptr
                           ? nullptr
                           : CreateThread(nullptr, 1 << 20, &handleStackOverflow, nullptr,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (guard != nullptr) {
            CloseHandle(guard);
            AddVectoredExceptionHandler(1, &onStackOverflow);
        } else if (overflowReported != nullptr) {
            CloseHandle(overflowReported);
            overflowReported = nullptr;
        }
    }
    SetUnhandledExceptionFilter(&onUnhandledException);
    // An abort (an assertion, an uncaught exception) is the C runtime's own signal.
    std::signal(SIGABRT, handler);
}

void os::restoreDefaultFaultHandling(int signalNumber) {
    // The filter's part ends with the handler: nothing but the system's end comes next.
    installedHandler.store(nullptr);
    if (signalNumber == SIGABRT) {
        std::signal(SIGABRT, SIG_DFL);
    }
}

void os::waitForever() {
    for (;;) {
        Sleep(INFINITE);
    }
}

void os::writeWithoutWaiting(const char* line, std::size_t length) {
    _write(1, line, static_cast<unsigned>(length));
}

bool startOwnProgram(const char* const* arguments, const char* environmentEntry) {
    if (environmentEntry != nullptr) {
        _putenv(environmentEntry);
    }
    // Static storage: nothing is allocated on a faulting thread. The wide name, so that a
    // program stored under any folder comes back.
    static wchar_t path[32768];
    DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    if (length == 0 || length >= 32768) {
        return false;
    }
    static wchar_t commandLine[32768 + 256];
    std::size_t at = 0;
    commandLine[at++] = L'"';
    for (DWORD i = 0; i < length; ++i) {
        commandLine[at++] = path[i];
    }
    commandLine[at++] = L'"';
    // The arguments are the program's own, plain ASCII.
    for (const char* const* argument = arguments; *argument != nullptr; ++argument) {
        commandLine[at++] = L' ';
        for (const char* c = *argument;
             *c != '\0' && at + 1 < sizeof commandLine / sizeof commandLine[0]; ++c) {
            commandLine[at++] = static_cast<wchar_t>(static_cast<unsigned char>(*c));
        }
    }
    commandLine[at] = L'\0';
    STARTUPINFOEXW startup{};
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
    // A window program gets no console anyway, and a console program started so gets none
    // either: no console window opens at a restart. A headless copy keeps the standard output
    // it inherits (platform::prepareConsoleOutput).
    const DWORD flags = CREATE_NO_WINDOW | (inherit ? EXTENDED_STARTUPINFO_PRESENT : 0);
    if (!CreateProcessW(path, commandLine, nullptr, nullptr, inherit ? TRUE : FALSE, flags, nullptr,
                        nullptr, &startup.StartupInfo, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

void nameProcessAfterOwnFile() {}

void os::removeEnvironmentVariable(const char* name) {
    _putenv_s(name, "");
}

std::int64_t steadyMillisecondsForCrash() {
    return static_cast<std::int64_t>(GetTickCount64());
}

void endProcessNow(int exitCode) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    ::_exit(exitCode);
}

}  // namespace tolvex::platform
