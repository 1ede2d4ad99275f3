// Long-lived worker programs (php-cgi in FastCGI mode) that take connections on a local stream
// socket and serve request after request: where each worker listens, starting one so that it
// never outlives this process, and ending it.
//
// A worker is recorded among the runs endRunningChildren ends (the quit, Stop's forced end, the
// crash handler), and leads a process group (a job object on Windows) that is killed whole. On
// Linux it also gets SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG), which
// covers this process being killed outright: start workers from a thread that lives as long as
// the program. On Windows its job is killed when its last handle closes, which the system does
// when this process ends in any way.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net.h"

namespace tolvex::platform {

// Where one worker takes its connections, opened once for a pool and kept while its workers come
// and go. POSIX: a Unix-domain listener made by this process in a folder only its user may enter,
// handed to each worker as its standard input (php-cgi's FastCGI mode); this process keeps its
// own copy, so the path stays bound while a worker is replaced and a connection made meanwhile
// waits in the listener's queue for the next one. Windows: a loopback port, chosen free for each
// worker as it starts, which the worker is told to listen on itself (workerListenArguments):
// php-cgi.exe takes no listener handed to it.
struct WorkerEndpoint {
    Socket listener = kInvalidSocket;  // POSIX
    std::string path;                  // POSIX: where the listener is bound
    int port = 0;                      // Windows: set by WorkerProcess::start
};

// A folder for the endpoints of one pool: POSIX, a new folder under the temporary folder that
// only this user may enter (0700); Windows needs none and gets the empty text. Nothing when it
// cannot be made. Any thread.
std::optional<std::string> makeWorkerFolder();

// Removes what makeWorkerFolder made, once its endpoints are closed. Any thread.
void removeWorkerFolder(const std::string& folder);

// Opens endpoint number index of the pool whose folder this is: POSIX, a blocking listener bound
// there (php-cgi ends when its accept fails, as a non-blocking one would make it), close-on-exec,
// with room in its queue for a few connections. Nothing when the system refused. Any thread.
std::optional<WorkerEndpoint> openWorkerEndpoint(const std::string& folder, int index);

// Closes the endpoint's listener and removes its path. Any thread, once no worker is started on
// it any more.
void closeWorkerEndpoint(const WorkerEndpoint& endpoint);

// What a worker's command gets so that it listens on the endpoint: nothing on POSIX (its
// standard input is the listener), "-b 127.0.0.1:<port>" on Windows. Pure.
std::vector<std::string> workerListenArguments(const WorkerEndpoint& endpoint);

// A new connection to the endpoint's worker, non-blocking and never inherited. POSIX: made at once
// (it waits in the listener's queue until the worker accepts it), or kInvalidSocket when the
// queue is full. Windows: waits at most timeoutMilliseconds for the worker to take it. Any
// thread.
Socket connectToWorker(const WorkerEndpoint& endpoint, std::int64_t timeoutMilliseconds);

class RecordedRun;

// One started worker.
class WorkerProcess {
public:
    // Starts arguments[0] (a path, never searched for in PATH) with the whole vector, followed by
    // workerListenArguments(endpoint) on Windows, as its arguments; its environment is
    // environment's "NAME=value" entries plus what a script run gets of this process's (PATH,
    // and on Windows SystemRoot, windir, TEMP and TMP); standard input the endpoint's listener
    // (POSIX) or the null device (Windows), standard output the null device, standard error the
    // worker's error socket (POSIX; the null device on Windows); no other
    // handle of this process; default signal handling. Nothing when it could not be started
    // (the program is missing or cannot be executed, the program is ending, or
    // kMaximumRecordedRuns runs are in progress). Windows first chooses the endpoint's port. Call
    // it on a thread that lives as long as the program (see above).
    static std::unique_ptr<WorkerProcess> start(const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& environment,
                                                WorkerEndpoint& endpoint);

    // Ends the worker as end() does, and closes its error socket.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // True once the worker has ended by itself or was killed; it stays unreaped (its id its own)
    // until end(). Any thread.
    bool hasEnded();

    // Kills the worker's whole group without waiting. Any thread; harmless once ended.
    void kill();

    // Kills what is left of the group, frees its place among the recorded runs and reaps the
    // worker. Any thread; only the first call does anything.
    void end();

    // The system's process id, for the log and the tests.
    std::int64_t id() const { return m_id; }

    // This process's end of the worker's standard error, a non-blocking stream socket (POSIX;
    // kInvalidSocket on Windows): what a page writes there itself, and what php-cgi says there,
    // while it serves the page. Open until the WorkerProcess is destroyed, so that a reader it
    // was handed to never meets the number reused after end(). Read by one thread at a time.
    Socket errorOutput() const { return m_errors; }

private:
    WorkerProcess() = default;
    // Waits for the killed worker's end and frees what the system holds of it. end() only.
    void reap();

    std::mutex m_lock;     // orders kill() against end(), so no signal goes to a reused id
    bool m_ended = false;  // guarded by m_lock: end() has run
    std::unique_ptr<RecordedRun> m_record;
    // -1 for none on both systems.
    std::intptr_t m_process = -1;  // a process id on POSIX, a process handle on Windows
    std::intptr_t m_group = -1;    // a process group id on POSIX, a job handle on Windows
    std::int64_t m_id = 0;
    Socket m_errors = kInvalidSocket;
};

}  // namespace tolvex::platform
