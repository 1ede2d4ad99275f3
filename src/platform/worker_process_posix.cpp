// The long-lived workers' POSIX side: Unix-domain listeners in a private folder, and workers
// started by fork and exec, since posix_spawn cannot ask for PR_SET_PDEATHSIG.
#include "platform/worker_process.h"

#include "platform/process_system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tolvex::platform {

namespace {

// The listener's queue: the pool connects to a worker only while it has no request on it, and
// once more to probe it, so a short queue never fills.
constexpr int kEndpointBacklog = 16;

std::string endpointPath(const std::string& folder, int index) {
    return folder + "/" + std::to_string(index) + ".sock";
}

// Every descriptor from first up closed: ours are close-on-exec, but a library's may not be.
// Signal-safe.
void closeDescriptorsFrom(int first) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) {
        return;
    }
#endif
    long last = ::sysconf(_SC_OPEN_MAX);
    for (long descriptor = first; descriptor < (last > 0 ? last : 1024); ++descriptor) {
        ::close(static_cast<int>(descriptor));
    }
}

// What the child does between fork and exec: only signal-safe calls, on what the parent made.
// Tells the parent why exec failed through report (close-on-exec: the parent reads nothing once
// the program runs).
[[noreturn]] void becomeWorker(const char* path, char* const* argv, char* const* envp, int listener,
                               int nullDevice, int errors, int report, pid_t parent) {
    ::setpgid(0, 0);
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent's thread may have ended before the request took hold.
    if (::getppid() != parent) {
        ::_exit(127);
    }
#else
    (void)parent;
#endif
    // The report goes to descriptor 3, which stays open (close-on-exec) while the rest go; what
    // it replaces there was one of those just copied.
    constexpr int kReport = 3;
    if (::dup2(listener, 0) < 0 || ::dup2(nullDevice, 1) < 0 || ::dup2(errors, 2) < 0 ||
        (report != kReport && ::dup2(report, kReport) < 0) ||
        ::fcntl(kReport, F_SETFD, FD_CLOEXEC) != 0) {
        int error = errno;
        (void)!::write(report, &error, sizeof error);
        ::_exit(127);
    }
    closeDescriptorsFrom(kReport + 1);
    // Signals this process ignores (a broken pipe) or blocks come back to their defaults, so the
    // worker behaves as if started from a shell.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction initial {};
    initial.sa_handler = SIG_DFL;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        ::sigaction(signalNumber, &initial, nullptr);
    }
    ::execve(path, argv, envp);
    int error = errno;
    (void)!::write(kReport, &error, sizeof error);
    ::_exit(127);
}

// A pool's folder is named after the process that made it, so that what a program that crashed
// or was killed left behind can be told from the folders of programs still running.
constexpr const char* kFolderPrefix = "tolvex-php-";

// Removes the pools' folders under base, and the sockets in them, whose process has ended: a
// crash or a kill ends the program without its Stop. Only this user's folders are looked at.
void removeAbandonedWorkerFolders(const std::string& base) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(base, ignored)) {
        std::string name = entry.path().filename().string();
        struct stat status {};
        if (!name.starts_with(kFolderPrefix) || ::lstat(entry.path().c_str(), &status) != 0 ||
            !S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) {
            continue;
        }
        long owner = std::atol(name.c_str() + std::strlen(kFolderPrefix));
        if (owner <= 0 || (::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH)) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace

std::optional<std::string> makeWorkerFolder() {
    // A long temporary folder would leave no room for a socket's path (about 100 bytes).
    const char* temporary = ::getenv("TMPDIR");
    std::string base = temporary != nullptr && *temporary != '\0' && std::strlen(temporary) < 60
                           ? temporary
                           : "/tmp";
    removeAbandonedWorkerFolders(base);
    std::string pattern = base + "/" + kFolderPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {  // made 0700
        return std::nullopt;
    }
    return pattern;
}

void removeWorkerFolder(const std::string& folder) {
    if (!folder.empty()) {
        ::rmdir(folder.c_str());
    }
}

std::optional<WorkerEndpoint> openWorkerEndpoint(const std::string& folder, int index) {
    WorkerEndpoint endpoint;
    endpoint.path = endpointPath(folder, index);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (endpoint.path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, endpoint.path.data(), endpoint.path.size());
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        return std::nullopt;
    }
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, kEndpointBacklog) != 0) {
        ::close(listener);
        ::unlink(endpoint.path.c_str());
        return std::nullopt;
    }
    endpoint.listener = listener;
    return endpoint;
}

void closeWorkerEndpoint(const WorkerEndpoint& endpoint) {
    if (endpoint.listener != kInvalidSocket) {
        ::close(static_cast<int>(endpoint.listener));
    }
    if (!endpoint.path.empty()) {
        ::unlink(endpoint.path.c_str());
    }
}

std::vector<std::string> workerListenArguments(const WorkerEndpoint&) {
    return {};
}

Socket connectToWorker(const WorkerEndpoint& endpoint, std::int64_t) {
    return connectLocalSocket(endpoint.path);
}

std::unique_ptr<WorkerProcess> WorkerProcess::start(const std::vector<std::string>& arguments,
                                                    const std::vector<std::string>& environment,
                                                    WorkerEndpoint& endpoint) {
    std::unique_ptr<WorkerProcess> worker(new WorkerProcess);
    worker->m_record = std::make_unique<RecordedRun>();
    // A missing program is told without a fork, which copies this whole process for nothing.
    if (arguments.empty() || endpoint.listener == kInvalidSocket ||
        ::access(arguments[0].c_str(), X_OK) != 0 || !worker->m_record->reserved()) {
        return nullptr;
    }
    // Everything the child needs is made before the fork: after it, the child may only make
    // signal-safe calls.
    std::vector<std::string> entries = os::environmentWithSystemEntries(environment);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    int report[2] = {-1, -1};
    int errors[2] = {-1, -1};
    int nullDevice = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    bool ready = nullDevice >= 0 && ::pipe2(report, O_CLOEXEC) == 0 &&
                 ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, errors) == 0 &&
                 setNonBlocking(errors[0], true);
    if (!ready) {
        for (int descriptor : {nullDevice, report[0], report[1], errors[0], errors[1]}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
        return nullptr;
    }
    worker->m_errors = errors[0];
    pid_t child = -1;
    const pid_t parent = ::getpid();
    if (worker->m_record->beginStart()) {
        // A kept child, so that the sweep of orphans after a script run never takes it for one.
        child = static_cast<pid_t>(startKeptChild([&]() -> std::int64_t {
            pid_t forked = ::fork();
            if (forked == 0) {
                becomeWorker(arguments[0].c_str(), argv.data(), envp.data(),
                             static_cast<int>(endpoint.listener), nullDevice, errors[1], report[1],
                             parent);
            }
            if (forked > 0) {
                ::setpgid(forked, forked);  // also here, so the group exists before it is recorded
            }
            return forked;
        }));
        worker->m_record->endStart(child > 0 ? child : 0);
    }
    ::close(nullDevice);
    ::close(errors[1]);
    ::close(report[1]);
    int error = 0;
    ssize_t reported = -1;
    if (child > 0) {
        do {
            reported = ::read(report[0], &error, sizeof error);
        } while (reported < 0 && errno == EINTR);
    }
    ::close(report[0]);
    worker->m_process = child > 0 ? child : -1;
    worker->m_group = child > 0 ? child : -1;
    worker->m_id = child;
    if (child <= 0 || reported > 0) {
        worker->end();  // exec failed: the child has ended, or ends at once
        return nullptr;
    }
    return worker;
}

WorkerProcess::~WorkerProcess() {
    end();
    closeSocket(m_errors);
}

bool WorkerProcess::hasEnded() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_ended || m_process == -1) {
        return true;
    }
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(m_process), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    return result < 0 || info.si_pid != 0;
}

void WorkerProcess::reap() {
    if (m_process > 0) {
        int status = 0;
        while (::waitpid(static_cast<pid_t>(m_process), &status, 0) < 0 && errno == EINTR) {
        }
        forgetKeptChild(m_process);
    }
}

}  // namespace tolvex::platform
