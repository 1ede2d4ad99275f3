// The process runner's POSIX side: posix_spawn into a process group of its own, non-blocking
// pipes, poll between two passes over a run, and the orphans of ended runs found and killed.
#include "platform/process.h"

#include "platform/file.h"
#include "platform/file_error.h"
#include "platform/process_system.h"
#include "platform/raw_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace tolvex::platform {

namespace os {

struct ProgramCommand {
    // The program's argument vector, the first its path (never searched for in PATH).
    const std::vector<std::string>& arguments;
};

}  // namespace os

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
        entries = os::environmentWithSystemEntries(*environment);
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

// Every program this process started and has not reaped yet (a run's, or a kept child), each
// id with the number of children it stands for: an id reaped and at once given to the next
// child counts twice until the first is forgotten. A child of this process that is not here is
// an orphan the system handed over. Spawning, recording and the sweep of orphans hold the
// lock, so the sweep never sees a child between its creation and its record.
struct StartedChildren {
    std::mutex lock;
    std::unordered_map<pid_t, int> counts;  // guarded by lock
};

// Never destroyed: a run may end while the process does.
StartedChildren& startedChildren() {
    static StartedChildren* children = new StartedChildren;
    return *children;
}

void forgetStartedChild(pid_t child) {
    StartedChildren& children = startedChildren();
    std::lock_guard<std::mutex> hold(children.lock);
    auto found = children.counts.find(child);
    if (found != children.counts.end() && --found->second == 0) {
        children.counts.erase(found);
    }
}

// Makes this process the reaper of its descendants, once, before its first child: a
// descendant whose parent ends becomes its child instead of init's, where endOrphans finds it.
void becomeReaperOfDescendants() {
#ifdef PR_SET_CHILD_SUBREAPER
    static const bool done = [] {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        return true;
    }();
    (void)done;
#endif
}

// The ids in a list of decimal numbers separated by blanks, as the system's children files
// and a stat line's fields hold them.
void appendIds(std::string_view text, std::vector<pid_t>* ids) {
    pid_t id = 0;
    bool inNumber = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            id = id * 10 + (c - '0');
            inNumber = true;
        } else if (inNumber) {
            ids->push_back(id);
            id = 0;
            inNumber = false;
        }
    }
    if (inNumber) {
        ids->push_back(id);
    }
}

// This process's children: each thread's children file (a child belongs to the thread that
// made it; an orphan to the one the system chose), or, where the system has no such files,
// every process whose parent is this one.
std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    bool childrenFiles = false;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* task = ::readdir(tasks)) {
            std::ifstream file(std::string("/proc/self/task/") + task->d_name + "/children");
            if (task->d_name[0] != '.' && file) {
                childrenFiles = true;
                std::string text((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
                appendIds(text, &children);
            }
        }
        ::closedir(tasks);
    }
    if (childrenFiles) {
        return children;
    }
    const pid_t self = ::getpid();
    if (DIR* processes = ::opendir("/proc")) {
        while (dirent* process = ::readdir(processes)) {
            std::ifstream file(std::string("/proc/") + process->d_name + "/stat");
            std::string line;
            if (process->d_name[0] < '1' || process->d_name[0] > '9' || !std::getline(file, line)) {
                continue;
            }
            // "pid (name) state ppid ...": the name may hold blanks and parentheses.
            std::vector<pid_t> fields;
            appendIds(std::string_view(line).substr(line.rfind(')') + 1), &fields);
            if (!fields.empty() && fields[0] == self) {
                children.push_back(static_cast<pid_t>(std::atoi(process->d_name)));
            }
        }
        ::closedir(processes);
    }
    return children;
}

bool makeNonBlocking(int descriptor) {
    return ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK) == 0;
}

void closeEnd(int& descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

}  // namespace

std::vector<std::string> os::environmentWithSystemEntries(const std::vector<std::string>& entries) {
    std::vector<std::string> environment = entries;
    if (const char* path = ::getenv("PATH"); path != nullptr) {
        environment.push_back(std::string("PATH=") + path);
    }
    return environment;
}

std::optional<os::RunningProgram> os::startProgram(const ProgramCommand& command,
                                                   const ProcessStreams& streams,
                                                   RecordedRun& record) {
    // A program that ends without reading all its input must not end this process: the write
    // then fails with EPIPE instead.
    static const bool brokenPipesIgnored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)brokenPipesIgnored;
    int inputEnds[2] = {-1, -1};
    int outputEnds[2] = {-1, -1};
    int errorEnds[2] = {-1, -1};
    bool ready = !command.arguments.empty();
    if (ready && streams.readInput) {
        ready = ::pipe2(inputEnds, O_CLOEXEC) == 0 && makeNonBlocking(inputEnds[1]);
    } else if (ready) {
        ready = (inputEnds[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;
    }
    ready = ready && ::pipe2(outputEnds, O_CLOEXEC) == 0 && makeNonBlocking(outputEnds[0]);
    if (ready && streams.takeError) {
        ready = ::pipe2(errorEnds, O_CLOEXEC) == 0 && makeNonBlocking(errorEnds[0]);
    }
    becomeReaperOfDescendants();
    pid_t child = -1;
    if (ready && record.beginStart()) {
        StartedChildren& children = startedChildren();
        std::lock_guard<std::mutex> hold(children.lock);
        child = spawn(command.arguments, inputEnds[0], outputEnds[1], errorEnds[1],
                      streams.environment);
        if (child > 0) {
            ++children.counts[child];
        }
        record.endStart(child > 0 ? child : 0);
    }
    // The program's ends: the runner must see the end of each stream once the program is gone.
    closeEnd(inputEnds[0]);
    closeEnd(outputEnds[1]);
    closeEnd(errorEnds[1]);
    if (child <= 0) {
        closeEnd(inputEnds[1]);
        closeEnd(outputEnds[0]);
        closeEnd(errorEnds[0]);
        return std::nullopt;
    }
    RunningProgram program;
    program.process = child;
    program.group = child;
    program.output = outputEnds[0];
    program.error = errorEnds[0];
    program.input = inputEnds[1];
    return program;
}

std::int64_t os::readPipe(std::intptr_t pipe, char* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t count = ::read(static_cast<int>(pipe), buffer, capacity);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
        return count == 0 ? -1 : count;  // 0 bytes read: the end of the stream
    }
}

std::int64_t os::writePipe(std::intptr_t pipe, const char* data, std::size_t size) {
    for (;;) {
        ssize_t written = ::write(static_cast<int>(pipe), data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        }
        return written <= 0 ? -1 : written;
    }
}

void os::closePipe(std::intptr_t pipe) {
    ::close(static_cast<int>(pipe));
}

bool os::programHasEnded(const RunningProgram& program) {
    siginfo_t info{};
    int result;
    do {
        result =
            ::waitid(P_PID, static_cast<id_t>(program.process), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    return result < 0 || info.si_pid != 0;
}

void os::waitForProgress(const RunningProgram& program, const ProgressWaits& waits,
                         std::int64_t pauseMilliseconds) {
    pollfd entries[4];
    nfds_t count = 0;
    if (waits.output) {
        entries[count++] = {static_cast<int>(program.output), POLLIN, 0};
    }
    if (waits.error) {
        entries[count++] = {static_cast<int>(program.error), POLLIN, 0};
    }
    if (waits.inputRoom) {
        entries[count++] = {static_cast<int>(program.input), POLLOUT, 0};
    } else if (waits.inputSource != kInvalidSocket) {
        entries[count++] = {static_cast<int>(waits.inputSource), POLLIN, 0};
    }
    if (waits.outputRoom != kInvalidSocket) {
        entries[count++] = {static_cast<int>(waits.outputRoom), POLLOUT, 0};
    }
    // Without a descriptor, poll only sleeps: the program's end has none to wake us.
    ::poll(entries, count, static_cast<int>(pauseMilliseconds));
}

void os::endGroup(std::intptr_t group) {
    ::kill(-static_cast<pid_t>(group), SIGKILL);
}

void os::finishProgram(const RunningProgram& program) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(program.process), &status, 0) < 0 && errno == EINTR) {
    }
    forgetStartedChild(static_cast<pid_t>(program.process));
    ::close(static_cast<int>(program.output));
    if (program.error >= 0) {
        ::close(static_cast<int>(program.error));
    }
}

void os::endOrphans() {
    // Killing an orphan hands its own children over in turn: a few rounds end a whole tree.
    for (int round = 0; round < 8; ++round) {
        std::vector<pid_t> killed;
        {
            StartedChildren& started = startedChildren();
            std::lock_guard<std::mutex> hold(started.lock);
            for (pid_t child : childrenOfThisProcess()) {
                if (started.counts.contains(child)) {
                    continue;
                }
                const pid_t group = ::getpgid(child);
                if (group != child && inRunInProgress(group)) {
                    continue;  // still its run's: that run's end kills its group
                }
                // A run leads a group of its own, and its descendants stay in that group or
                // make their own: a child in this process's group was started outside the
                // runner (popen, a test's helper), and is its starter's affair.
                if (group == ::getpgrp()) {
                    continue;
                }
                // One that leads a group of its own (setsid) takes its group with it.
                if (group == child) {
                    ::kill(-child, SIGKILL);
                }
                ::kill(child, SIGKILL);
                killed.push_back(child);
            }
        }
        if (killed.empty()) {
            return;
        }
        // Reaped here, or by the next run's sweep should one be slow to die.
        for (pid_t child : killed) {
            for (int waited = 0; waited < 100; ++waited) {
                int status = 0;
                pid_t reaped = ::waitpid(child, &status, WNOHANG);
                if (reaped != 0 && !(reaped < 0 && errno == EINTR)) {
                    break;
                }
                ::usleep(1000);
            }
        }
    }
}

void os::endEveryChild() {
    // Only system calls and fixed buffers: this may run in a signal handler. The system hands
    // orphans to the process's first thread, whose children file this is.
    static char path[64];
    static char children[16384];
    const char prefix[] = "/proc/self/task/";
    std::size_t length = 0;
    for (const char* c = prefix; *c != '\0'; ++c) {
        path[length++] = *c;
    }
    char digits[16];
    int count = 0;
    for (pid_t self = ::getpid(); self > 0; self /= 10) {
        digits[count++] = static_cast<char>('0' + self % 10);
    }
    while (count > 0) {
        path[length++] = digits[--count];
    }
    for (const char* c = "/children"; *c != '\0'; ++c) {
        path[length++] = *c;
    }
    path[length] = '\0';
    int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return;
    }
    ssize_t size = ::read(file, children, sizeof children);
    ::close(file);
    pid_t child = 0;
    for (ssize_t i = 0; i <= size; ++i) {
        if (i < size && children[i] >= '0' && children[i] <= '9') {
            child = child * 10 + (children[i] - '0');
        } else if (child > 0) {
            ::kill(-child, SIGKILL);  // its group, when it leads one; else nothing happens
            ::kill(child, SIGKILL);
            child = 0;
        }
    }
}

std::optional<std::intptr_t> os::createOutputFile(std::string_view path, bool exclusive) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC);
    int output = ::open(nativePath(path).c_str(), flags, 0600);
    if (output < 0) {
        setLastFileError(errno);
        return std::nullopt;
    }
    return output;
}

bool os::writeOutputFile(std::intptr_t file, const char* data, std::size_t size) {
    return writeAll(static_cast<FileDescriptor>(file), data, size);
}

void os::closeOutputFile(std::intptr_t file) {
    ::close(static_cast<int>(file));
}

ProcessRun runProcess(const std::vector<std::string>& arguments, const ProcessStreams& streams,
                      const ProcessLimits& limits) {
    return runCommand(os::ProgramCommand{arguments}, streams, limits);
}

ProcessRun runProcessToFile(const std::vector<std::string>& arguments, std::string_view outputPath,
                            const ProcessLimits& limits) {
    return runCommandToFile(os::ProgramCommand{arguments}, outputPath, limits);
}

ProcessRun runBatchFileToFile(std::string_view scriptPath, std::string_view argument,
                              std::string_view outputPath, const ProcessLimits& limits) {
    return runProcessToFile(batchCommand(scriptPath, argument), outputPath, limits);
}

std::int64_t startKeptChild(const std::function<std::int64_t()>& start) {
    becomeReaperOfDescendants();
    StartedChildren& children = startedChildren();
    std::lock_guard<std::mutex> hold(children.lock);
    std::int64_t child = start();
    if (child > 0) {
        ++children.counts[static_cast<pid_t>(child)];
    }
    return child;
}

void forgetKeptChild(std::int64_t processId) {
    forgetStartedChild(static_cast<pid_t>(processId));
}

bool reachesBatchFileIntact(std::string_view, std::string_view) {
    return true;
}

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::int64_t currentProcessId() {
    return static_cast<std::int64_t>(::getpid());
}

int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return std::max(CPU_COUNT(&set), 1);
}

}  // namespace tolvex::platform
