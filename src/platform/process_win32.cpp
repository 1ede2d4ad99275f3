// The process runner's Windows side: CreateProcess into a job object, pipes whose write end for
// the standard input never waits, and a wait on the process between two passes over a run.
#include "platform/process.h"

#include "platform/file.h"
#include "platform/file_error.h"
#include "platform/process_system.h"
#include "platform/text_encoding.h"
#include "platform/wide_text_win32.h"

#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

namespace tolvex::platform {

namespace os {

struct ProgramCommand {
    std::string application;  // the program's path; empty: nothing is started
    std::string commandLine;  // its whole command line, which the program splits itself
};

}  // namespace os

namespace {

void closeHandle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    handle = nullptr;
}

HANDLE handleOf(std::intptr_t number) {
    return reinterpret_cast<HANDLE>(number);
}

// The handle as a RunningProgram holds it: -1 for none.
std::intptr_t numberOf(HANDLE handle) {
    return handle != nullptr ? reinterpret_cast<std::intptr_t>(handle) : -1;
}

// The handles of a run in the making, each closed on every way out unless taken for the
// RunningProgram.
struct RunHandles {
    HANDLE nullDevice = nullptr;
    HANDLE outputRead = nullptr;
    HANDLE outputWrite = nullptr;
    HANDLE inputRead = nullptr;
    HANDLE inputWrite = nullptr;
    HANDLE errorRead = nullptr;
    HANDLE errorWrite = nullptr;
    HANDLE job = nullptr;

    RunHandles() = default;
    RunHandles(const RunHandles&) = delete;
    RunHandles& operator=(const RunHandles&) = delete;
    ~RunHandles() {
        for (HANDLE* handle : {&nullDevice, &outputRead, &outputWrite, &inputRead, &inputWrite,
                               &errorRead, &errorWrite, &job}) {
            closeHandle(*handle);
        }
    }

    // Opens the null device, the job and the pipes the streams ask for. False when the system
    // refused one.
    bool open(const ProcessStreams& streams) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        // The null device stands in for the streams the caller does not take: standard input
        // without a source and, since a windowed program has no error output of its own to
        // share, standard error.
        nullDevice =
            CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Killing the job kills every process the program started; closing its last handle
        // too, should this process end without its runner. Without JOB_OBJECT_LIMIT_BREAKAWAY_OK
        // no process in it can leave it.
        job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION jobLimits{};
        jobLimits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        DWORD noWait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
        return nullDevice != INVALID_HANDLE_VALUE && job != nullptr &&
               SetInformationJobObject(job, JobObjectExtendedLimitInformation, &jobLimits,
                                       sizeof jobLimits) &&
               CreatePipe(&outputRead, &outputWrite, &inheritable, 0) &&
               SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0) &&
               (!streams.readInput ||
                (CreatePipe(&inputRead, &inputWrite, &inheritable, 0) &&
                 SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0) &&
                 SetNamedPipeHandleState(inputWrite, &noWait, nullptr, nullptr))) &&
               (!streams.takeError || (CreatePipe(&errorRead, &errorWrite, &inheritable, 0) &&
                                       SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0)));
    }
};

// Creates the program suspended, so that it is in the job before it can start anything of its
// own, with only the standard handles inherited, whatever else this process holds open.
bool createSuspended(const os::ProgramCommand& command, const ProcessStreams& streams,
                     RunHandles& handles, RecordedRun& record, PROCESS_INFORMATION* process) {
    HANDLE childInput = streams.readInput ? handles.inputRead : handles.nullDevice;
    HANDLE childError = streams.takeError ? handles.errorWrite : handles.nullDevice;
    // The list must not name one handle twice.
    std::vector<HANDLE> inherited = {childInput, handles.outputWrite};
    if (childError != childInput) {
        inherited.push_back(childError);
    }
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listStorage(listSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
    bool listReady = InitializeProcThreadAttributeList(attributes, 1, 0, &listSize) &&
                     UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                               inherited.data(), inherited.size() * sizeof(HANDLE),
                                               nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childInput;
    startup.StartupInfo.hStdOutput = handles.outputWrite;
    startup.StartupInfo.hStdError = childError;
    startup.lpAttributeList = attributes;
    std::wstring environment =
        streams.environment
            ? wideEnvironmentBlock(os::environmentWithSystemEntries(*streams.environment))
            : std::wstring();
    // The program by its exact name; its command line by the display rule, as every argument
    // here is UTF-8 already (runBatchFileToFile makes the query so).
    const std::optional<std::wstring> application = widePath(command.application);
    std::wstring commandLine = displayWide(command.commandLine);
    bool started = listReady && application && record.beginStart() &&
                   CreateProcessW(application->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW |
                                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                                  streams.environment ? environment.data() : nullptr, nullptr,
                                  &startup.StartupInfo, process);
    if (listReady) {
        DeleteProcThreadAttributeList(attributes);
    }
    return started;
}

}  // namespace

std::vector<std::string> os::environmentWithSystemEntries(const std::vector<std::string>& entries) {
    std::vector<std::string> environment = entries;
    for (const wchar_t* name : {L"PATH", L"SystemRoot", L"windir", L"TEMP", L"TMP"}) {
        std::wstring value(32768, L'\0');
        const DWORD length =
            GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        value.resize(length < value.size() ? length : 0);
        std::optional<std::string> text = utf8FromWide(std::wstring(name) + L"=" + value);
        if (!value.empty() && text) {
            environment.push_back(std::move(*text));
        }
    }
    return environment;
}

std::optional<os::RunningProgram> os::startProgram(const ProgramCommand& command,
                                                   const ProcessStreams& streams,
                                                   RecordedRun& record) {
    if (command.application.empty() || command.commandLine.empty()) {
        return std::nullopt;
    }
    RunHandles handles;
    if (!handles.open(streams)) {
        return std::nullopt;
    }
    PROCESS_INFORMATION process{};
    bool started = createSuspended(command, streams, handles, record, &process);
    if (started && !AssignProcessToJobObject(handles.job, process.hProcess)) {
        TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        started = false;
    }
    record.endStart(started ? reinterpret_cast<std::intptr_t>(handles.job) : 0);
    if (!started) {
        return std::nullopt;
    }
    // The program's ends: the runner must see the end of each stream once the job is gone.
    closeHandle(handles.nullDevice);
    closeHandle(handles.outputWrite);
    closeHandle(handles.inputRead);
    closeHandle(handles.errorWrite);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    RunningProgram program;
    program.process = numberOf(process.hProcess);
    program.group = numberOf(std::exchange(handles.job, nullptr));
    program.output = numberOf(std::exchange(handles.outputRead, nullptr));
    program.error = numberOf(std::exchange(handles.errorRead, nullptr));
    program.input = numberOf(std::exchange(handles.inputWrite, nullptr));
    return program;
}

std::int64_t os::readPipe(std::intptr_t pipe, char* buffer, std::size_t capacity) {
    DWORD available = 0;
    if (!PeekNamedPipe(handleOf(pipe), nullptr, 0, nullptr, &available, nullptr)) {
        return -1;
    }
    if (available == 0) {
        return 0;
    }
    DWORD count = 0;
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(available, capacity));
    if (!::ReadFile(handleOf(pipe), buffer, wanted, &count, nullptr) || count == 0) {
        return -1;
    }
    return static_cast<std::int64_t>(count);
}

std::int64_t os::writePipe(std::intptr_t pipe, const char* data, std::size_t size) {
    DWORD written = 0;
    if (!WriteFile(handleOf(pipe), data, static_cast<DWORD>(size), &written, nullptr)) {
        return -1;
    }
    return static_cast<std::int64_t>(written);  // 0: the pipe is full
}

void os::closePipe(std::intptr_t pipe) {
    HANDLE handle = handleOf(pipe);
    closeHandle(handle);
}

bool os::programHasEnded(const RunningProgram& program) {
    return WaitForSingleObject(handleOf(program.process), 0) == WAIT_OBJECT_0;
}

void os::waitForProgress(const RunningProgram& program, const ProgressWaits&,
                         std::int64_t pauseMilliseconds) {
    // Returns early when the program ends; an anonymous pipe has no wait of its own.
    WaitForSingleObject(handleOf(program.process), static_cast<DWORD>(pauseMilliseconds));
}

void os::endGroup(std::intptr_t group) {
    TerminateJobObject(handleOf(group), 1);
}

// The job holds the run's whole tree: a descendant cannot leave it (the job allows no
// breakaway, so CREATE_BREAKAWAY_FROM_JOB fails), and its end kills every process in it.
void os::endOrphans() {}

// Kept children are the caller's own job's (a later step): nothing else is a child here.
void os::endEveryChild() {}

void os::finishProgram(const RunningProgram& program) {
    for (std::intptr_t number : {program.process, program.output, program.error, program.group}) {
        HANDLE handle = handleOf(number);
        closeHandle(handle);
    }
}

std::optional<std::intptr_t> os::createOutputFile(std::string_view path, bool exclusive) {
    const std::optional<std::wstring> outputName = widePath(path);
    if (!outputName) {
        setLastFileError(EINVAL);
        return std::nullopt;
    }
    HANDLE output = CreateFileW(
        outputName->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        setLastFileError(GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES);
        return std::nullopt;
    }
    return reinterpret_cast<std::intptr_t>(output);
}

bool os::writeOutputFile(std::intptr_t file, const char* data, std::size_t size) {
    DWORD written = 0;
    return size == 0 ||
           (WriteFile(handleOf(file), data, static_cast<DWORD>(size), &written, nullptr) &&
            written == size);
}

void os::closeOutputFile(std::intptr_t file) {
    CloseHandle(handleOf(file));
}

namespace {

os::ProgramCommand commandOf(const std::vector<std::string>& arguments) {
    return {arguments.empty() ? std::string() : arguments[0], windowsCommandLine(arguments)};
}

}  // namespace

ProcessRun runProcess(const std::vector<std::string>& arguments, const ProcessStreams& streams,
                      const ProcessLimits& limits) {
    return runCommand(commandOf(arguments), streams, limits);
}

ProcessRun runProcessToFile(const std::vector<std::string>& arguments, std::string_view outputPath,
                            const ProcessLimits& limits) {
    return runCommandToFile(commandOf(arguments), outputPath, limits);
}

ProcessRun runBatchFileToFile(std::string_view scriptPath, std::string_view argument,
                              std::string_view outputPath, const ProcessLimits& limits) {
    // Named by its full path: a cmd.exe in the working directory must not be the one run.
    wchar_t systemFolder[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(systemFolder, MAX_PATH);
    std::string interpreter =
        (length > 0 && length < MAX_PATH ? utf8FromWide(std::wstring_view(systemFolder, length))
                                         : std::nullopt)
            .value_or("C:\\Windows\\System32") +
        "\\cmd.exe";
    std::string script = optionSafePath(nativePath(scriptPath));
    // The query's bytes reach cmd as the display rule reads them (UTF-8 when they are, else
    // Windows-1252), so that the whole command line is UTF-8 and the script's name stays exact.
    return runCommandToFile(
        {interpreter, windowsBatchCommandLine(interpreter, script, displayUtf8(argument))},
        outputPath, limits);
}

std::int64_t startKeptChild(const std::function<std::int64_t()>& start) {
    return start();
}

void forgetKeptChild(std::int64_t) {}

namespace {

// True when the batch file's text names an argument without its quotes: "%~" with its modifier
// letters ("%~nx1", "%~$PATH:1") before a digit of 1 to 9. "%~dp0" and the like name the
// script's own path, which no client chooses.
bool takesAnArgumentUnquoted(std::string_view script) {
    for (std::size_t at = script.find("%~"); at != std::string_view::npos;
         at = script.find("%~", at + 2)) {
        std::size_t end = at + 2;
        while (end < script.size() && (std::isalpha(static_cast<unsigned char>(script[end])) != 0 ||
                                       script[end] == '$' || script[end] == ':')) {
            ++end;
        }
        if (end < script.size() && script[end] >= '1' && script[end] <= '9') {
            return true;
        }
    }
    return false;
}

}  // namespace

bool reachesBatchFileIntact(std::string_view argument, std::string_view scriptPath) {
    if (argument.find_first_of(std::string_view("\r\n\0%", 4)) != std::string_view::npos) {
        return false;
    }
    if (scriptPath.empty() || argument.find_first_of("&|<>^()\"") == std::string_view::npos) {
        return true;
    }
    // A script that cannot be read is not run by this runner either.
    std::string script;
    return readWholeFile(scriptPath, &script) && !takesAnArgumentUnquoted(script);
}

std::vector<std::string> programArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    }
    std::vector<std::string> arguments;
    for (int at = 1; at < count; ++at) {
        // A lone surrogate has no UTF-8 form: an argument that names nothing, refused as such.
        arguments.push_back(utf8FromWide(wide[at]).value_or(std::string("\xFF")));
    }
    LocalFree(wide);
    return arguments;
}

std::int64_t currentProcessId() {
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

int usableProcessors() {
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) {
        return 1;
    }
    int count = 0;
    for (; processMask != 0; processMask &= processMask - 1) {
        ++count;
    }
    return std::max(count, 1);
}

}  // namespace tolvex::platform
