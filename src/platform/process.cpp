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
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
    if (argument.find_first_of("\r\n") != std::string_view::npos ||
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

// The output of a run on its way to the file, never past the cap.
class OutputCopy {
public:
    explicit OutputCopy(std::int64_t cap) : m_cap(cap), m_buffer(kOutputChunk) {}

    char* buffer() { return m_buffer.data(); }
    std::size_t capacity() const { return m_buffer.size(); }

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
    std::vector<char> m_buffer;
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

std::int64_t currentProcessId() {
#ifdef _WIN32
    return static_cast<std::int64_t>(GetCurrentProcessId());
#else
    return static_cast<std::int64_t>(::getpid());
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

// Moves what the pipe holds now into the output file without waiting for more. Full: the cap
// was reached or the file took no more.
PipeState moveOutput(HANDLE pipe, HANDLE output, OutputCopy& copy) {
    PipeState state = PipeState::Quiet;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            return PipeState::Closed;
        }
        if (available == 0) {
            return state;
        }
        DWORD count = 0;
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(available, copy.capacity()));
        if (!ReadFile(pipe, copy.buffer(), wanted, &count, nullptr) || count == 0) {
            return PipeState::Closed;
        }
        std::size_t admitted = copy.admit(count);
        DWORD written = 0;
        if ((admitted > 0 &&
             (!WriteFile(output, copy.buffer(), static_cast<DWORD>(admitted), &written, nullptr) ||
              written != admitted)) ||
            copy.capReached()) {
            return PipeState::Full;
        }
        state = PipeState::Moved;
    }
}

// Follows a started run to its end and ends its job: see runProcessToFile.
ProcessRun superviseRun(HANDLE process, HANDLE job, HANDLE pipe, HANDLE output,
                        const ProcessLimits& limits) {
    std::int64_t startedAt = elapsedMilliseconds();
    OutputCopy copy(limits.outputCapBytes);
    bool pipeOpen = true;
    std::int64_t pause = 1;
    std::optional<ProcessRun> result;
    while (!result) {
        bool progressed = false;
        if (pipeOpen) {
            PipeState state = moveOutput(pipe, output, copy);
            progressed = state == PipeState::Moved || state == PipeState::Closed;
            pipeOpen = state != PipeState::Closed;
            if (state == PipeState::Full) {
                result = ProcessRun::OutputCut;
                break;
            }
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
    if (pipeOpen && *result == ProcessRun::Finished &&
        moveOutput(pipe, output, copy) == PipeState::Full) {
        result = ProcessRun::OutputCut;
    }
    return *result;
}

// Runs application with the given full command line (an empty one is never started), standard
// handles and limits as runProcessToFile describes.
ProcessRun runCommandLineToFile(const std::string& application, std::string commandLine,
                                std::string_view outputPath, const ProcessLimits& limits) {
    runBeforeBlocking();  // the run holds this thread until the program ends
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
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
    RecordedRun record;
    if (application.empty() || commandLine.empty() || !record.reserved()) {
        CloseHandle(output);
        return ProcessRun::NotStarted;
    }
    // The null device serves as standard input and, since a windowed program has no error
    // output of its own to share, as standard error too.
    HANDLE input =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE pipeRead = nullptr;
    HANDLE pipeWrite = nullptr;
    // Killing the job kills every process the program started; closing its last handle too,
    // should this process end without its runner.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION jobLimits{};
    jobLimits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    bool handlesReady = input != INVALID_HANDLE_VALUE && job != nullptr &&
                        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &jobLimits,
                                                sizeof jobLimits) &&
                        CreatePipe(&pipeRead, &pipeWrite, &inheritable, 0) &&
                        SetHandleInformation(pipeRead, HANDLE_FLAG_INHERIT, 0);
    auto closeAll = [&] {
        for (HANDLE handle : {input, pipeRead, pipeWrite, job, output}) {
            if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
                CloseHandle(handle);
            }
        }
    };
    if (!handlesReady) {
        closeAll();
        return ProcessRun::NotStarted;
    }

    // Only the two standard handles are inherited, whatever else this process holds open.
    HANDLE inherited[2] = {input, pipeWrite};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listStorage(listSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
    bool listReady = InitializeProcThreadAttributeList(attributes, 1, 0, &listSize) &&
                     UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                               inherited, sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = pipeWrite;
    startup.StartupInfo.hStdError = input;
    startup.lpAttributeList = attributes;

    // Started suspended, so that it is in the job before it can start anything of its own.
    PROCESS_INFORMATION process{};
    bool started =
        listReady && record.beginStart() &&
        CreateProcessA(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                       nullptr, &startup.StartupInfo, &process);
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
    // The pipe ends for the program's side: the runner must see the end of the output once
    // every process of the job is gone.
    CloseHandle(input);
    input = nullptr;
    CloseHandle(pipeWrite);
    pipeWrite = nullptr;
    ProcessRun result = ProcessRun::NotStarted;
    if (started) {
        ResumeThread(process.hThread);
        result = superviseRun(process.hProcess, job, pipeRead, output, limits);
        record.release();
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    closeAll();
    return result;
}

}  // namespace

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
    // reset, so the interpreter behaves as if started from a shell.
    // The child's standard input and output become the given descriptors; every other
    // descriptor is closed where the system allows it (all of ours are close-on-exec anyway,
    // but a library's may not be). Signals the server ignores (a broken pipe) or blocks are
    // reset, so the interpreter behaves as if started from a shell. The child leads a process
    // group of its own, which ends the run's whole tree with one signal.
    bool prepare(int input, int output) {
        if (!m_ready || posix_spawn_file_actions_adddup2(&m_actions, input, 0) != 0 ||
            posix_spawn_file_actions_adddup2(&m_actions, output, 1) != 0) {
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

// Spawns the program with the prepared descriptors; -1 when it could not be started.
pid_t spawn(const std::vector<std::string>& arguments, int input, int output) {
    SpawnSetup setup;
    if (!setup.prepare(input, output)) {
        return -1;
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, arguments[0].c_str(), setup.actions(), setup.attributes(), argv.data(),
                    environ) != 0) {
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

enum class PipeState { Quiet, Moved, Closed, Full };

// Moves what the non-blocking pipe holds now into the output file. Full: the cap was reached
// or the file took no more.
PipeState moveOutput(int pipe, int output, OutputCopy& copy) {
    PipeState state = PipeState::Quiet;
    for (;;) {
        ssize_t count = ::read(pipe, copy.buffer(), copy.capacity());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 0) {
            return PipeState::Closed;
        }
        if (count < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? state : PipeState::Closed;
        }
        std::size_t admitted = copy.admit(static_cast<std::size_t>(count));
        if (!writeAll(output, copy.buffer(), admitted) || copy.capReached()) {
            return PipeState::Full;
        }
        state = PipeState::Moved;
    }
}

// Follows a started run to its end and ends its group: see runProcessToFile.
ProcessRun superviseRun(pid_t child, int pipe, int output, const ProcessLimits& limits) {
    std::int64_t startedAt = elapsedMilliseconds();
    OutputCopy copy(limits.outputCapBytes);
    bool pipeOpen = true;
    std::int64_t pause = 1;
    std::optional<ProcessRun> result;
    while (!result) {
        bool progressed = false;
        if (pipeOpen) {
            PipeState state = moveOutput(pipe, output, copy);
            progressed = state == PipeState::Moved || state == PipeState::Closed;
            pipeOpen = state != PipeState::Closed;
            if (state == PipeState::Full) {
                result = ProcessRun::OutputCut;
                break;
            }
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
        pollfd entry{pipe, POLLIN, 0};
        // Without the pipe, poll only sleeps: the program's end has no descriptor to wake us.
        ::poll(&entry, pipeOpen ? 1 : 0, static_cast<int>(pause));
    }
    // What is left of the group ends with it; then the last bytes the program wrote.
    ::kill(-child, SIGKILL);
    if (pipeOpen && *result == ProcessRun::Finished &&
        moveOutput(pipe, output, copy) == PipeState::Full) {
        result = ProcessRun::OutputCut;
    }
    return *result;
}

}  // namespace

ProcessRun runProcessToFile(const std::vector<std::string>& arguments, std::string_view outputPath,
                            const ProcessLimits& limits) {
    runBeforeBlocking();  // the run holds this thread until the program ends
    int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | (limits.exclusiveOutput ? O_EXCL | O_NOFOLLOW : O_TRUNC);
    int output = ::open(nativePath(outputPath).c_str(), flags, 0600);
    if (output < 0) {
        setLastFileError(errno);
        return ProcessRun::OutputFailed;
    }
    RecordedRun record;
    int input = -1;
    int pipeEnds[2] = {-1, -1};
    bool ready = !arguments.empty() && record.reserved() &&
                 (input = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 &&
                 ::pipe2(pipeEnds, O_CLOEXEC) == 0 &&
                 ::fcntl(pipeEnds[0], F_SETFL, ::fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK) == 0;
    pid_t child = -1;
    if (ready && record.beginStart()) {
        child = spawn(arguments, input, pipeEnds[1]);
        record.endStart(child > 0 ? child : 0);
    }
    for (int descriptor : {input, pipeEnds[1]}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    ProcessRun result = ProcessRun::NotStarted;
    if (child > 0) {
        result = superviseRun(child, pipeEnds[0], output, limits);
        record.release();
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (pipeEnds[0] >= 0) {
        ::close(pipeEnds[0]);
    }
    ::close(output);
    return result;
}

ProcessRun runBatchFileToFile(std::string_view scriptPath, std::string_view argument,
                              std::string_view outputPath, const ProcessLimits& limits) {
    return runProcessToFile(batchCommand(scriptPath, argument), outputPath, limits);
}

#endif

}  // namespace tolvex::platform
