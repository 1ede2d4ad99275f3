#include "platform/process.h"

#include "platform/before_blocking.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <csignal>

extern char** environ;
#endif

namespace tolvex::platform {

std::string optionSafePath(std::string_view path) {
    if (!path.empty() && path.front() == '-') {
        return "./" + std::string(path);
    }
    return std::string(path);
}

std::vector<std::string> batchCommand(std::string_view scriptPath, std::string_view argument) {
    return {"/bin/sh", optionSafePath(nativePath(scriptPath)), std::string(argument)};
}

std::string windowsCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) {
            line += ' ';
        }
        if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += argument;
            continue;
        }
        line += '"';
        std::size_t pendingBackslashes = 0;
        for (char c : argument) {
            if (c == '\\') {
                ++pendingBackslashes;
                continue;
            }
            // Backslashes count as escapes only in front of a double quote.
            std::size_t count = c == '"' ? pendingBackslashes * 2 + 1 : pendingBackslashes;
            line.append(count, '\\');
            pendingBackslashes = 0;
            line += c;
        }
        line.append(pendingBackslashes * 2, '\\');
        line += '"';
    }
    return line;
}

std::string windowsBatchCommandLine(std::string_view interpreter, std::string_view scriptPath,
                                    std::string_view argument) {
    if (argument.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos ||
        scriptPath.find('"') != std::string_view::npos) {
        return {};
    }
    // Characters that make cmd split, redirect, chain, escape or expand outside double quotes.
    constexpr std::string_view kSpecial = "\t &()[]{}^=;!'+,`~%|<>\"";
    bool quote = argument.empty();
    for (char c : argument) {
        quote = quote || kSpecial.find(c) != std::string_view::npos ||
                static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    }
    std::string line(interpreter);
    line.append(" /e:ON /v:OFF /d /c \"\"").append(scriptPath).append("\" ");
    if (quote) {
        line += '"';
    }
    std::size_t pendingBackslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++pendingBackslashes;
        } else {
            // The batch file's own argument splitting still treats backslashes before a double
            // quote as escapes.
            if (c == '"') {
                line.append(pendingBackslashes, '\\');
            }
            pendingBackslashes = 0;
        }
        if (c == '%' && quote) {
            // "%cd:~,%" expands to nothing, so the "%" before it can never open a variable.
            line.append("%%cd:~,");
        } else if (c == '"') {
            line += '"';
        }
        line += c;
    }
    if (quote) {
        line.append(pendingBackslashes, '\\');
        line += '"';
    }
    line += '"';
    return line;
}

namespace {

// The runs in progress: a process group id (a job handle on Windows) per slot, 0 for a free
// slot, kReservedSlot while its run is being started. Lock-free atomics only, so that
// endRunningChildren may read them inside a signal handler.
constexpr std::intptr_t kReservedSlot = -1;
std::atomic<std::intptr_t> recordedRuns[kMaximumRecordedRuns];
// Runs between their check of endingRuns and the recording of their group.
std::atomic<int> runsBeingStarted{0};
std::atomic<bool> endingRuns{false};

static_assert(std::atomic<std::intptr_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// The longest pause between two checks of a run's limits.
constexpr std::int64_t kLongestCheckMilliseconds = 50;
constexpr std::size_t kOutputChunk = 64 * 1024;

// A slot for one run, released on every way out.
class RecordedRun {
public:
    RecordedRun() {
        for (int i = 0; i < kMaximumRecordedRuns; ++i) {
            std::intptr_t free = 0;
            if (recordedRuns[i].compare_exchange_strong(free, kReservedSlot)) {
                m_slot = i;
                return;
            }
        }
    }
    ~RecordedRun() { release(); }
    RecordedRun(const RecordedRun&) = delete;
    RecordedRun& operator=(const RecordedRun&) = delete;

    bool reserved() const { return m_slot >= 0; }

    // Opens the window in which endRunningChildren waits for this run to record its group.
    // False when the program is ending: the run must not start.
    bool beginStart() {
        runsBeingStarted.fetch_add(1);
        if (endingRuns.load()) {
            runsBeingStarted.fetch_sub(1);
            return false;
        }
        m_starting = true;
        return true;
    }
    // Records the started group (none when it could not be started) and closes the window.
    void endStart(std::intptr_t group) {
        if (group != 0) {
            recordedRuns[m_slot].store(group);
        }
        if (m_starting) {
            runsBeingStarted.fetch_sub(1);
            m_starting = false;
        }
    }
    // Frees the slot; before the group's leader is reaped, so its id is never reused while
    // recorded.
    void release() {
        endStart(0);
        if (m_slot >= 0) {
            recordedRuns[m_slot].store(0);
            m_slot = -1;
        }
    }

private:
    int m_slot = -1;
    bool m_starting = false;
};

// The output of a run on its way to its file, never past the cap.
class OutputCopy {
public:
    explicit OutputCopy(std::int64_t cap) : m_cap(cap) {}

    // How many of count bytes just read may be stored; fewer than count means the cap is
    // reached and the run must end.
    std::size_t admit(std::size_t count) {
        if (m_cap < 0) {
            return count;
        }
        std::size_t room = static_cast<std::size_t>(std::max<std::int64_t>(0, m_cap - m_stored));
        std::size_t admitted = std::min(count, room);
        m_stored += static_cast<std::int64_t>(admitted);
        if (admitted < count) {
            m_capReached = true;
        }
        return admitted;
    }
    bool capReached() const { return m_capReached; }

private:
    std::int64_t m_cap;
    std::int64_t m_stored = 0;
    bool m_capReached = false;
};

// The limits' verdict between two waits; nothing while the run may go on.
std::optional<ProcessRun> earlyEnd(const ProcessLimits& limits, std::int64_t startedAt) {
    if (limits.keepRunning && !limits.keepRunning()) {
        return ProcessRun::Stopped;
    }
    if (limits.timeLimitMilliseconds >= 0 &&
        elapsedMilliseconds() - startedAt >= limits.timeLimitMilliseconds) {
        return ProcessRun::TimedOut;
    }
    if (limits.watchedSocket != kInvalidSocket && peerHasGone(limits.watchedSocket)) {
        return ProcessRun::ClientGone;
    }
    return std::nullopt;
}

// The next pause: short while output flows or the run has just begun, so that a quick program
// is not held up, and growing to kLongestCheckMilliseconds while it is quiet.
std::int64_t nextPause(std::int64_t pause, bool progressed, const ProcessLimits& limits,
                       std::int64_t startedAt) {
    std::int64_t next = progressed ? 1 : std::min(pause * 2, kLongestCheckMilliseconds);
    if (limits.timeLimitMilliseconds >= 0) {
        std::int64_t left = limits.timeLimitMilliseconds - (elapsedMilliseconds() - startedAt);
        next = std::clamp<std::int64_t>(left, 0, next);
    }
    return next;
}

}  // namespace

bool reachesBatchFileIntact(std::string_view argument) {
#ifdef _WIN32
    return argument.find_first_of(std::string_view("\r\n\0%", 4)) == std::string_view::npos;
#else
    (void)argument;
    return true;
#endif
}

std::int64_t currentProcessId() {
#ifdef _WIN32
    return static_cast<std::int64_t>(GetCurrentProcessId());
#else
    return static_cast<std::int64_t>(::getpid());
#endif
}

int usableProcessors() {
#ifdef _WIN32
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
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return std::max(CPU_COUNT(&set), 1);
#endif
}

void endRunningChildren() {
    endingRuns.store(true);
    // A run between its check and its recording finishes its start first (bounded: a start
    // that hangs must not keep the program from ending).
    for (int waited = 0; runsBeingStarted.load() > 0 && waited < 100; ++waited) {
#ifdef _WIN32
        Sleep(1);
#else
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
#endif
    }
    for (std::atomic<std::intptr_t>& slot : recordedRuns) {
        std::intptr_t group = slot.load();
        if (group == 0 || group == kReservedSlot) {
            continue;
        }
#ifdef _WIN32
        TerminateJobObject(reinterpret_cast<HANDLE>(group), 1);
#else
        ::kill(-static_cast<pid_t>(group), SIGKILL);
#endif
    }
}

#ifdef _WIN32

namespace {

enum class PipeState { Quiet, Moved, Closed, Full };

// Hands what the pipe holds now to take without waiting for more; a pass stops after a
// bounded amount unless whole. Full: take refused more.
template <typename Take>
PipeState movePipe(HANDLE pipe, std::vector<char>& buffer, bool whole, Take take) {
    PipeState state = PipeState::Quiet;
    for (int chunk = 0; whole || chunk < 16; ++chunk) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            return PipeState::Closed;
        }
        if (available == 0) {
            return state;
        }
        DWORD count = 0;
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(available, buffer.size()));
        if (!::ReadFile(pipe, buffer.data(), wanted, &count, nullptr) || count == 0) {
            return PipeState::Closed;
        }
        if (!take(buffer.data(), static_cast<std::size_t>(count))) {
            return PipeState::Full;
        }
        state = PipeState::Moved;
    }
    return state;
}

void closeHandle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    handle = nullptr;
}

// The program's standard input on its way from the caller's source into the pipe, whose
// write end is in non-waiting mode so that a full pipe never blocks the runner.
class InputFeed {
public:
    InputFeed(HANDLE pipe, const ProcessStreams& streams)
        : m_pipe(pipe), m_streams(streams), m_buffer(pipe != nullptr ? kOutputChunk : 0) {}
    ~InputFeed() { closeHandle(m_pipe); }
    InputFeed(const InputFeed&) = delete;
    InputFeed& operator=(const InputFeed&) = delete;

    bool move(bool* progressed) {
        for (int pass = 0; m_pipe != nullptr && pass < 16; ++pass) {
            if (m_at == m_size) {
                std::int64_t count = m_streams.readInput(m_buffer.data(), m_buffer.size());
                if (count == kInputFailed) {
                    return false;
                }
                if (count == kInputPending) {
                    return true;
                }
                if (count <= 0) {
                    closeHandle(m_pipe);
                    return true;
                }
                m_at = 0;
                m_size = static_cast<std::size_t>(count);
                *progressed = true;
            }
            DWORD written = 0;
            if (!WriteFile(m_pipe, m_buffer.data() + m_at, static_cast<DWORD>(m_size - m_at),
                           &written, nullptr)) {
                closeHandle(m_pipe);  // the program closed its input
                return true;
            }
            if (written == 0) {
                return true;  // the pipe is full
            }
            m_at += written;
            *progressed = true;
        }
        return true;
    }

private:
    HANDLE m_pipe;
    const ProcessStreams& m_streams;
    std::vector<char> m_buffer;
    std::size_t m_at = 0;
    std::size_t m_size = 0;
};

// Follows a started run to its end and ends its job: see runProcess.
ProcessRun superviseRun(HANDLE process, HANDLE job, HANDLE output, HANDLE error, InputFeed& input,
                        const ProcessStreams& streams, const ProcessLimits& limits) {
    std::int64_t startedAt = elapsedMilliseconds();
    std::vector<char> buffer(kOutputChunk);
    auto takeError = [&](const char* data, std::size_t size) {
        streams.takeError(data, size);
        return true;
    };
    bool outputOpen = true;
    bool errorOpen = error != nullptr;
    std::int64_t pause = 1;
    std::optional<ProcessRun> result;
    while (!result) {
        bool progressed = false;
        if (outputOpen) {
            PipeState state = movePipe(output, buffer, false, streams.takeOutput);
            progressed = state == PipeState::Moved || state == PipeState::Closed;
            outputOpen = state != PipeState::Closed;
            if (state == PipeState::Full) {
                result = ProcessRun::OutputCut;
                break;
            }
        }
        if (errorOpen) {
            errorOpen = movePipe(error, buffer, false, takeError) != PipeState::Closed;
        }
        if (!input.move(&progressed)) {
            result = ProcessRun::InputFailed;
            break;
        }
        if (progressed && limits.timeLimitFromLastProgress) {
            startedAt = elapsedMilliseconds();
        }
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            result = ProcessRun::Finished;
            break;
        }
        result = earlyEnd(limits, startedAt);
        if (result) {
            break;
        }
        pause = nextPause(pause, progressed, limits, startedAt);
        // Returns early when the program ends; an anonymous pipe has no wait of its own.
        WaitForSingleObject(process, static_cast<DWORD>(pause));
    }
    TerminateJobObject(job, 1);
    if (outputOpen && *result == ProcessRun::Finished &&
        movePipe(output, buffer, true, streams.takeOutput) == PipeState::Full) {
        result = ProcessRun::OutputCut;
    }
    if (errorOpen) {
        movePipe(error, buffer, true, takeError);
    }
    return *result;
}

// The environment block of a run with an environment of its own: its entries and what a
// process needs from this one to start at all, each ended by a zero, the block by another.
std::string environmentBlock(const std::vector<std::string>& entries) {
    std::string block;
    for (const std::string& entry : entries) {
        block.append(entry).push_back('\0');
    }
    for (const char* name : {"PATH", "SystemRoot", "windir", "TEMP", "TMP"}) {
        char value[32768];
        DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
        if (length > 0 && length < sizeof value) {
            block.append(name).append("=").append(value, length).push_back('\0');
        }
    }
    block.push_back('\0');
    return block;
}

// Runs application with the given full command line (an empty one is never started), standard
// streams and limits as runProcess describes.
ProcessRun runCommandLine(const std::string& application, std::string commandLine,
                          const ProcessStreams& streams, const ProcessLimits& limits) {
    runBeforeBlocking();  // the run holds this thread until the program ends
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    RecordedRun record;
    if (application.empty() || commandLine.empty() || !record.reserved() || !streams.takeOutput) {
        return ProcessRun::NotStarted;
    }
    // The null device stands in for the streams the caller does not take: standard input
    // without a source and, since a windowed program has no error output of its own to share,
    // standard error.
    HANDLE nullDevice =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE outputRead = nullptr;
    HANDLE outputWrite = nullptr;
    HANDLE inputRead = nullptr;
    HANDLE inputWrite = nullptr;
    HANDLE errorRead = nullptr;
    HANDLE errorWrite = nullptr;
    // Killing the job kills every process the program started; closing its last handle too,
    // should this process end without its runner.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION jobLimits{};
    jobLimits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    DWORD noWait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    bool handlesReady =
        nullDevice != INVALID_HANDLE_VALUE && job != nullptr &&
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &jobLimits,
                                sizeof jobLimits) &&
        CreatePipe(&outputRead, &outputWrite, &inheritable, 0) &&
        SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0) &&
        (!streams.readInput || (CreatePipe(&inputRead, &inputWrite, &inheritable, 0) &&
                                SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0) &&
                                SetNamedPipeHandleState(inputWrite, &noWait, nullptr, nullptr))) &&
        (!streams.takeError || (CreatePipe(&errorRead, &errorWrite, &inheritable, 0) &&
                                SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0)));
    auto closeAll = [&] {
        for (HANDLE* handle : {&nullDevice, &outputRead, &outputWrite, &inputRead, &inputWrite,
                               &errorRead, &errorWrite, &job}) {
            closeHandle(*handle);
        }
    };
    if (!handlesReady) {
        closeAll();
        return ProcessRun::NotStarted;
    }

    HANDLE childInput = streams.readInput ? inputRead : nullDevice;
    HANDLE childError = streams.takeError ? errorWrite : nullDevice;
    // Only the standard handles are inherited, whatever else this process holds open; the
    // list must not name one handle twice.
    std::vector<HANDLE> inherited = {childInput, outputWrite};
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

    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childInput;
    startup.StartupInfo.hStdOutput = outputWrite;
    startup.StartupInfo.hStdError = childError;
    startup.lpAttributeList = attributes;
    std::string environment =
        streams.environment ? environmentBlock(*streams.environment) : std::string();

    // Started suspended, so that it is in the job before it can start anything of its own.
    PROCESS_INFORMATION process{};
    bool started =
        listReady && record.beginStart() &&
        CreateProcessA(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_SUSPENDED,
                       streams.environment ? environment.data() : nullptr, nullptr,
                       &startup.StartupInfo, &process);
    if (started && !AssignProcessToJobObject(job, process.hProcess)) {
        TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        started = false;
    }
    record.endStart(started ? reinterpret_cast<std::intptr_t>(job) : 0);
    if (listReady) {
        DeleteProcThreadAttributeList(attributes);
    }
    // The program's ends: the runner must see the end of each stream once the job is gone.
    closeHandle(nullDevice);
    closeHandle(outputWrite);
    closeHandle(inputRead);
    closeHandle(errorWrite);
    InputFeed input(inputWrite, streams);
    inputWrite = nullptr;
    ProcessRun result = ProcessRun::NotStarted;
    if (started) {
        ResumeThread(process.hThread);
        result = superviseRun(process.hProcess, job, outputRead, errorRead, input, streams, limits);
        record.release();
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    closeAll();
    return result;
}

// Runs as runCommandLine does with the output copied into a file under the cap.
ProcessRun runCommandLineToFile(const std::string& application, std::string commandLine,
                                std::string_view outputPath, const ProcessLimits& limits) {
    std::string outputName(outputPath);
    // Only the runner writes the file: the program writes into a pipe.
    HANDLE output = CreateFileA(outputName.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                limits.exclusiveOutput ? CREATE_NEW : CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        setLastFileError(GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES);
        return ProcessRun::OutputFailed;
    }
    OutputCopy copy(limits.outputCapBytes);
    ProcessStreams streams;
    streams.takeOutput = [&](const char* data, std::size_t size) {
        std::size_t admitted = copy.admit(size);
        DWORD written = 0;
        bool stored = admitted == 0 ||
                      (WriteFile(output, data, static_cast<DWORD>(admitted), &written, nullptr) &&
                       written == admitted);
        return stored && !copy.capReached();
    };
    ProcessRun result = runCommandLine(application, std::move(commandLine), streams, limits);
    CloseHandle(output);
    return result;
}

}  // namespace

ProcessRun runProcess(const std::vector<std::string>& arguments, const ProcessStreams& streams,
                      const ProcessLimits& limits) {
    return runCommandLine(arguments.empty() ? std::string() : arguments[0],
                          windowsCommandLine(arguments), streams, limits);
}

ProcessRun runProcessToFile(const std::vector<std::string>& arguments, std::string_view outputPath,
                            const ProcessLimits& limits) {
    return runCommandLineToFile(arguments.empty() ? std::string() : arguments[0],
                                windowsCommandLine(arguments), outputPath, limits);
}
ProcessRun runBatchFileToFile(std::string_view scriptPath, std::string_view argument,
                              std::string_view outputPath, const ProcessLimits& limits) {
    // Named by its full path: a cmd.exe in the working directory must not be the one run.
    char systemFolder[MAX_PATH] = {};
    UINT length = GetSystemDirectoryA(systemFolder, MAX_PATH);
    std::string interpreter = (length > 0 && length < MAX_PATH ? std::string(systemFolder, length)
                                                               : "C:\\Windows\\System32") +
                              "\\cmd.exe";
    std::string script = optionSafePath(nativePath(scriptPath));
    return runCommandLineToFile(interpreter, windowsBatchCommandLine(interpreter, script, argument),
                                outputPath, limits);
}

#else

namespace {

// The spawn attributes and file actions, destroyed on every way out.
class SpawnSetup {
public:
    SpawnSetup() {
        m_ready = posix_spawn_file_actions_init(&m_actions) == 0;
        if (m_ready && posix_spawnattr_init(&m_attributes) != 0) {
            posix_spawn_file_actions_destroy(&m_actions);
            m_ready = false;
        }
    }
    ~SpawnSetup() {
        if (m_ready) {
            posix_spawnattr_destroy(&m_attributes);
            posix_spawn_file_actions_destroy(&m_actions);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child's standard input and output become the given descriptors; every other
    // descriptor is closed where the system allows it (all of ours are close-on-exec anyway,
    // but a library's may not be). Signals the server ignores (a broken pipe) or blocks are
    // reset, so the interpreter behaves as if started from a shell. The child leads a process
    // group of its own, which ends the run's whole tree with one signal. An error descriptor
    // of -1 leaves standard error shared with this process.
    bool prepare(int input, int output, int error) {
        if (!m_ready || posix_spawn_file_actions_adddup2(&m_actions, input, 0) != 0 ||
            posix_spawn_file_actions_adddup2(&m_actions, output, 1) != 0 ||
            (error >= 0 && posix_spawn_file_actions_adddup2(&m_actions, error, 2) != 0)) {
            return false;
        }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        if (posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) != 0) {
            return false;
        }
#endif
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        return posix_spawnattr_setsigmask(&m_attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&m_attributes, &all) == 0 &&
               posix_spawnattr_setpgroup(&m_attributes, 0) == 0 &&
               posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSIGDEF |
                                                           POSIX_SPAWN_SETPGROUP) == 0;
    }

    const posix_spawn_file_actions_t* actions() const {
        return &m_actions;
    }
    const posix_spawnattr_t* attributes() const {
        return &m_attributes;
    }

private:
    bool m_ready = false;
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attributes{};
};

// The environment a run with an environment of its own gets: its entries and this process's
// PATH, which the program needs to find the programs it starts in turn.
std::vector<std::string> childEnvironment(const std::vector<std::string>& entries) {
    std::vector<std::string> environment = entries;
    if (const char* path = ::getenv("PATH"); path != nullptr) {
        environment.push_back(std::string("PATH=") + path);
    }
    return environment;
}

// Spawns the program with the prepared descriptors; -1 when it could not be started.
pid_t spawn(const std::vector<std::string>& arguments, int input, int output, int error,
            const std::optional<std::vector<std::string> >& environment) {
    SpawnSetup setup;
    if (!setup.prepare(input, output, error)) {
        return -1;
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    std::vector<char*> envp;
    if (environment) {
        entries = childEnvironment(*environment);
        for (std::string& entry : entries) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
    }
    pid_t child = -1;
    if (posix_spawn(&child, arguments[0].c_str(), setup.actions(), setup.attributes(), argv.data(),
                    environment ? envp.data() : environ) != 0) {
        return -1;
    }
    return child;
}

// True once the child has ended; it is left unreaped, so its id (the group's) stays its own.
bool hasEnded(pid_t child) {
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    return result < 0 || info.si_pid != 0;
}

bool writeAll(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(descriptor, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool makeNonBlocking(int descriptor) {
    return ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK) == 0;
}

void closeDescriptor(int& descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

enum class PipeState { Quiet, Moved, Closed, Full };

// Reads a pass or all of what the non-blocking pipe holds now and hands it to take. A pass
// stops after a bounded amount, so a program that writes without pause still lets the runner
// look at its limits. Full: take refused more.
template <typename Take>
PipeState movePipe(int pipe, std::vector<char>& buffer, bool whole, Take take) {
    PipeState state = PipeState::Quiet;
    for (int chunk = 0; whole || chunk < 16; ++chunk) {
        ssize_t count = ::read(pipe, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 0) {
            return PipeState::Closed;
        }
        if (count < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? state : PipeState::Closed;
        }
        if (!take(buffer.data(), static_cast<std::size_t>(count))) {
            return PipeState::Full;
        }
        state = PipeState::Moved;
    }
    return state;
}

// The program's standard input on its way from the caller's source into the pipe.
class InputFeed {
public:
    InputFeed(int pipe, const ProcessStreams& streams)
        : m_pipe(pipe), m_streams(streams), m_buffer(pipe >= 0 ? kOutputChunk : 0) {
        // A program that ends without reading all its input must not end this process: the
        // write then fails with EPIPE instead.
        static const bool brokenPipesIgnored = [] {
            std::signal(SIGPIPE, SIG_IGN);
            return true;
        }();
        (void)brokenPipesIgnored;
    }
    ~InputFeed() { closeDescriptor(m_pipe); }
    InputFeed(const InputFeed&) = delete;
    InputFeed& operator=(const InputFeed&) = delete;

    // Moves what it can without blocking. False when the source failed.
    bool move(bool* progressed) {
        for (int pass = 0; m_pipe >= 0 && pass < 16; ++pass) {
            m_sourceWaiting = false;
            if (m_at == m_size) {
                std::int64_t count = m_streams.readInput(m_buffer.data(), m_buffer.size());
                if (count == kInputFailed) {
                    return false;
                }
                if (count == kInputPending) {
                    m_sourceWaiting = true;
                    return true;
                }
                if (count <= 0) {
                    closeDescriptor(m_pipe);  // the program sees the end of its input
                    return true;
                }
                m_at = 0;
                m_size = static_cast<std::size_t>(count);
                *progressed = true;
            }
            ssize_t written = ::write(m_pipe, m_buffer.data() + m_at, m_size - m_at);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            }
            if (written <= 0) {
                // The program closed its input: it wants no more, which is its own affair.
                closeDescriptor(m_pipe);
                return true;
            }
            m_at += static_cast<std::size_t>(written);
            *progressed = true;
        }
        return true;
    }
    // The descriptors the next wait should watch, appended to entries.
    void addWaits(std::vector<pollfd>& entries) const {
        if (m_pipe < 0) {
            return;
        }
        if (m_at < m_size) {
            entries.push_back({m_pipe, POLLOUT, 0});
        } else if (m_sourceWaiting && m_streams.inputSocket != kInvalidSocket) {
            entries.push_back({static_cast<int>(m_streams.inputSocket), POLLIN, 0});
        }
    }

private:
    int m_pipe;
    const ProcessStreams& m_streams;
    std::vector<char> m_buffer;
    std::size_t m_at = 0;
    std::size_t m_size = 0;
    bool m_sourceWaiting = false;
};

// Follows a started run to its end and ends its group: see runProcess.
ProcessRun superviseRun(pid_t child, int output, int error, InputFeed& input,
                        const ProcessStreams& streams, const ProcessLimits& limits) {
    std::int64_t startedAt = elapsedMilliseconds();
    std::vector<char> buffer(kOutputChunk);
    auto takeError = [&](const char* data, std::size_t size) {
        streams.takeError(data, size);
        return true;
    };
    bool outputOpen = true;
    bool errorOpen = error >= 0;
    std::int64_t pause = 1;
    std::optional<ProcessRun> result;
    std::vector<pollfd> entries;
    while (!result) {
        bool progressed = false;
        if (outputOpen) {
            PipeState state = movePipe(output, buffer, false, streams.takeOutput);
            progressed = state == PipeState::Moved || state == PipeState::Closed;
            outputOpen = state != PipeState::Closed;
            if (state == PipeState::Full) {
                result = ProcessRun::OutputCut;
                break;
            }
        }
        if (errorOpen) {
            errorOpen = movePipe(error, buffer, false, takeError) != PipeState::Closed;
        }
        if (!input.move(&progressed)) {
            result = ProcessRun::InputFailed;
            break;
        }
        if (progressed) {
            startedAt = limits.timeLimitFromLastProgress ? elapsedMilliseconds() : startedAt;
        }
        if (hasEnded(child)) {
            result = ProcessRun::Finished;
            break;
        }
        result = earlyEnd(limits, startedAt);
        if (result) {
            break;
        }
        pause = nextPause(pause, progressed, limits, startedAt);
        entries.clear();
        if (outputOpen) {
            entries.push_back({output, POLLIN, 0});
        }
        if (errorOpen) {
            entries.push_back({error, POLLIN, 0});
        }
        input.addWaits(entries);
        // Without a descriptor, poll only sleeps: the program's end has none to wake us.
        ::poll(entries.data(), entries.size(), static_cast<int>(pause));
    }
    // What is left of the group ends with it; then the last bytes the program wrote.
    ::kill(-child, SIGKILL);
    if (outputOpen && *result == ProcessRun::Finished &&
        movePipe(output, buffer, true, streams.takeOutput) == PipeState::Full) {
        result = ProcessRun::OutputCut;
    }
    if (errorOpen) {
        movePipe(error, buffer, true, takeError);
    }
    return *result;
}

}  // namespace

ProcessRun runProcess(const std::vector<std::string>& arguments, const ProcessStreams& streams,
                      const ProcessLimits& limits) {
    runBeforeBlocking();  // the run holds this thread until the program ends
    RecordedRun record;
    int inputEnds[2] = {-1, -1};
    int outputEnds[2] = {-1, -1};
    int errorEnds[2] = {-1, -1};
    bool ready = !arguments.empty() && record.reserved() && streams.takeOutput;
    if (ready && streams.readInput) {
        ready = ::pipe2(inputEnds, O_CLOEXEC) == 0 && makeNonBlocking(inputEnds[1]);
    } else if (ready) {
        ready = (inputEnds[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;
    }
    ready = ready && ::pipe2(outputEnds, O_CLOEXEC) == 0 && makeNonBlocking(outputEnds[0]);
    if (ready && streams.takeError) {
        ready = ::pipe2(errorEnds, O_CLOEXEC) == 0 && makeNonBlocking(errorEnds[0]);
    }
    pid_t child = -1;
    if (ready && record.beginStart()) {
        child = spawn(arguments, inputEnds[0], outputEnds[1], errorEnds[1], streams.environment);
        record.endStart(child > 0 ? child : 0);
    }
    // The program's ends: the runner must see the end of each stream once the program is gone.
    closeDescriptor(inputEnds[0]);
    closeDescriptor(outputEnds[1]);
    closeDescriptor(errorEnds[1]);
    InputFeed input(inputEnds[1], streams);
    ProcessRun result = ProcessRun::NotStarted;
    if (child > 0) {
        result = superviseRun(child, outputEnds[0], errorEnds[0], input, streams, limits);
        record.release();
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    closeDescriptor(outputEnds[0]);
    closeDescriptor(errorEnds[0]);
    return result;
}

ProcessRun runProcessToFile(const std::vector<std::string>& arguments, std::string_view outputPath,
                            const ProcessLimits& limits) {
    int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | (limits.exclusiveOutput ? O_EXCL | O_NOFOLLOW : O_TRUNC);
    int output = ::open(nativePath(outputPath).c_str(), flags, 0600);
    if (output < 0) {
        setLastFileError(errno);
        return ProcessRun::OutputFailed;
    }
    OutputCopy copy(limits.outputCapBytes);
    ProcessStreams streams;
    streams.takeOutput = [&](const char* data, std::size_t size) {
        std::size_t admitted = copy.admit(size);
        return writeAll(output, data, admitted) && !copy.capReached();
    };
    ProcessRun result = runProcess(arguments, streams, limits);
    ::close(output);
    return result;
}

ProcessRun runBatchFileToFile(std::string_view scriptPath, std::string_view argument,
                              std::string_view outputPath, const ProcessLimits& limits) {
    return runProcessToFile(batchCommand(scriptPath, argument), outputPath, limits);
}

#endif

}  // namespace tolvex::platform
