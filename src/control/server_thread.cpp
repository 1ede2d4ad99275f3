#include "control/server_thread.h"

#include "control/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/connection.h"
#include "core/event_log.h"
#include "core/ip_blacklist.h"
#include "core/server_settings.h"
#include "core/texts.h"
#include "platform/clock.h"
#include "platform/file_error.h"
#include "platform/net.h"
#include "platform/standard_output.h"

namespace tolvex::control {

namespace {

constexpr int kListenBacklog = 1024;
// How often an accept loop without a listener, or after a failed accept, looks at the running
// flag: often enough for Stop, rarely enough not to burn a processor.
constexpr std::int64_t kIdlePause = 20;
// How long a restarted copy tries to open a port that is taken, and how often.
constexpr std::int64_t kRestartListenerPatience = 5000;
constexpr std::int64_t kRestartListenerRetryPause = 50;

// Orders the opening of a listener against its release, so a Stop that comes while the server
// thread is still opening leaves nothing open behind it.
std::mutex listenerLock;
platform::Socket listener = platform::kInvalidSocket;  // guarded by listenerLock
std::atomic<long> listenerForCrash{static_cast<long>(platform::kInvalidSocket)};
std::atomic<int> currentPort{0};
// Raised by every release: a server thread runs only while the generation it was started with
// is current, so a thread that wakes after a Stop never serves again, even when a new Start has
// set the running flag meanwhile.
std::atomic<std::uint64_t> generation{0};
std::atomic<void (*)(bool)> statusLineRefresher{nullptr};
std::atomic<bool> clientAdmitted{false};
std::atomic<bool> retryNextOpening{false};

bool keepsRunning(std::uint64_t startedGeneration) {
    return core::isRunning() && generation.load() == startedGeneration;
}

void refreshStatusLine() {
    if (void (*refresh)(bool) = statusLineRefresher.load()) {
        refresh(core::isRunning());
    }
}

void sleepOnePeriod() {
    platform::sleepMilliseconds(core::serverSettings().sleepMilliseconds);
}

// Opens the listener on all interfaces; logs the four-line failure message when that fails
// (after the retries a restarted copy is allowed).
platform::Socket openListener(int port, std::uint64_t startedGeneration) {
    platform::startSocketLayer();
    bool retry = retryNextOpening.exchange(false);
    const std::int64_t giveUpAt = platform::elapsedMilliseconds() + kRestartListenerPatience;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(listenerLock);
            // Stopped before we could open: nothing to release.
            if (!keepsRunning(startedGeneration)) {
                return platform::kInvalidSocket;
            }
            platform::Socket opened = platform::openTcpListener(port, kListenBacklog);
            if (opened != platform::kInvalidSocket) {
                listener = opened;
                listenerForCrash.store(static_cast<long>(opened));
                currentPort.store(platform::boundPort(opened));
                return opened;
            }
            if (!retry || platform::elapsedMilliseconds() >= giveUpAt) {
                core::EventLog::writeLines(core::text(core::TextId::ListenerFailed));
                return opened;
            }
        }
        // Outside the lock, so that a Stop meanwhile is not held up.
        platform::sleepMilliseconds(kRestartListenerRetryPause);
    }
}

// Closes the listener when the loop ends without a release (the running flag cleared alone).
void closeOwnListener(platform::Socket opened) {
    std::lock_guard<std::mutex> hold(listenerLock);
    if (opened != platform::kInvalidSocket && listener == opened) {
        platform::closeSocket(listener);
        listener = platform::kInvalidSocket;
        listenerForCrash.store(static_cast<long>(platform::kInvalidSocket));
        currentPort.store(0);
    }
}

// Through the echo: a standard output nobody reads must not hold up the accept loop.
void writeNewClientToStandardOutput() {
    platform::echoLine(core::text(core::TextId::NewClientStdout));
}

// The accept loop as it passes from thread to thread: what it accepts on, the start it
// belongs to, and the file error its thread had last (the status refresh reports it, so it
// travels with the loop rather than staying with the thread).
struct AcceptLoop {
    platform::Socket listening = platform::kInvalidSocket;
    std::uint64_t startedGeneration = 0;
    int fileError = 0;
};

// Whether the accept loop of the last Start still runs, on whichever thread. Never destroyed:
// the loop's last thread may still be signalling while the process ends.
struct LoopState {
    std::mutex lock;
    std::condition_variable ended;
    bool active = false;  // guarded by lock
};
LoopState& loopState() {
    static LoopState* state = new LoopState;
    return *state;
}

void markLoopEnded() {
    LoopState& state = loopState();
    std::lock_guard<std::mutex> hold(state.lock);
    state.active = false;
    state.ended.notify_all();
}

void runAcceptLoop(AcceptLoop loop, bool resumed);

enum class Admission { ServedHereLoopMoved, ServedHereLoopStays, LeftToWorker };

// Serves the client just admitted on this very thread when nobody else waits to be accepted
// (one client at a time, the common case on a desktop) and the sleep period is 0 (the setting
// for speed): the client is then answered without waiting for another thread to wake. Before
// this thread could be held up (the client is slow, a script runs) and at the latest once the
// answer is out, a ready thread takes the accept loop over. When no thread can take it, the
// loop stays here and goes on after the client.
Admission serveHere(AcceptLoop& loop, platform::Socket connection, platform::Ipv4Address peer) {
    // With a sleep period the reader pauses after its first receive anyway, so serving here
    // would gain nothing; and a client served at once more often finds its request not yet
    // arrived, which costs it a second pause.
    if (core::serverSettings().sleepMilliseconds > 0) {
        return Admission::LeftToWorker;
    }
    if (platform::waitReadable(loop.listening, 0) == platform::WaitResult::Ready) {
        return Admission::LeftToWorker;  // more clients queue: keep accepting here
    }
    loop.fileError = platform::lastFileError();
    bool moved = false;
    auto handOver = [&moved, loop] {
        moved = runOnWorkerThread([loop] { runAcceptLoop(loop, true); });
    };
    platform::setLastFileError(0);  // the client's worker starts as a new thread would
    core::connectionWorker(connection, peer, handOver);
    if (moved) {
        return Admission::ServedHereLoopMoved;
    }
    platform::setLastFileError(loop.fileError);
    return Admission::ServedHereLoopStays;
}

// Hands the client to a worker thread of its own; the client is closed when none can be had.
void startWorker(platform::Socket connection, platform::Ipv4Address peer) {
    if (!runOnWorkerThread([connection, peer] { core::connectionWorker(connection, peer); })) {
        platform::closeSocket(connection);
        core::countClientOut();
    }
}

// Admits at most one client (or refuses one black-listed address) per pass, never more than
// maximum clients at once. A resumed loop was handed over right after an admission and begins
// with that pass's pause.
void runAcceptLoop(AcceptLoop loop, bool resumed) {
    platform::setLastFileError(loop.fileError);
    const std::uint64_t startedGeneration = loop.startedGeneration;
    if (loop.listening == platform::kInvalidSocket) {
        refreshStatusLine();
        while (keepsRunning(startedGeneration)) {
            platform::sleepMilliseconds(kIdlePause);
        }
        markLoopEnded();
        return;
    }
    if (resumed) {
        sleepOnePeriod();
    }
    while (keepsRunning(startedGeneration)) {
        refreshStatusLine();
        while (keepsRunning(startedGeneration)) {
            while (core::clientCount() >= core::serverSettings().maximumClients &&
                   keepsRunning(startedGeneration)) {
                sleepOnePeriod();
            }
            platform::Ipv4Address peer = 0;
            platform::Socket connection = platform::acceptConnection(loop.listening, &peer);
            if (connection == platform::kInvalidSocket) {
                // Out of descriptors or memory: retrying at once would only spin.
                if (keepsRunning(startedGeneration)) {
                    platform::sleepMilliseconds(
                        std::max<std::int64_t>(1, core::serverSettings().sleepMilliseconds));
                }
                continue;
            }
            writeNewClientToStandardOutput();
            std::string address = platform::dottedAddress(peer);
            if (core::isBlacklisted(address)) {
                core::EventLog::write(
                    core::formatText(core::text(core::TextId::IpBlacklisted), {address}));
                platform::closeSocket(connection);
                break;
            }
            core::EventLog::write(
                core::formatText(core::text(core::TextId::NewClientLog), {address}));
            // The count is raised here, at admission, so that however short the sleep period,
            // no more than maximum clients are ever in; the worker counts the client out.
            core::countClientIn();
            clientAdmitted.store(true, std::memory_order_relaxed);
            Admission admission = serveHere(loop, connection, peer);
            if (admission == Admission::ServedHereLoopMoved) {
                return;
            }
            if (admission == Admission::LeftToWorker) {
                startWorker(connection, peer);
            }
            break;
        }
        sleepOnePeriod();
    }
    closeOwnListener(loop.listening);
    markLoopEnded();
}

void serverThreadMain(std::uint64_t startedGeneration) {
    core::EventLog::write(core::text(core::TextId::ServerStarted));
    AcceptLoop loop;
    loop.listening = openListener(core::serverSettings().port, startedGeneration);
    loop.startedGeneration = startedGeneration;
    runAcceptLoop(loop, false);
}

}  // namespace

void startServerThread() {
    // A previous loop still accepting would hold the port: release it first.
    releaseListener();
    waitForServerThread();
    {
        std::lock_guard<std::mutex> hold(loopState().lock);
        loopState().active = true;
    }
    std::uint64_t startedGeneration = generation.load();
    if (!runOnWorkerThread([startedGeneration] { serverThreadMain(startedGeneration); })) {
        // No thread could be had: the server shows as running and serves nothing until Stop.
        markLoopEnded();
    }
}

void waitForServerThread() {
    LoopState& state = loopState();
    std::unique_lock<std::mutex> hold(state.lock);
    state.ended.wait(hold, [&state] { return !state.active; });
}

void releaseListener() {
    std::lock_guard<std::mutex> hold(listenerLock);
    generation.fetch_add(1);
    if (listener != platform::kInvalidSocket) {
        platform::shutdownSocket(listener);
        platform::closeSocket(listener);
        listener = platform::kInvalidSocket;
        listenerForCrash.store(static_cast<long>(platform::kInvalidSocket));
        currentPort.store(0);
    }
}

void setStatusLineRefresher(void (*refresh)(bool running)) {
    statusLineRefresher.store(refresh);
}

int listenerPort() {
    return currentPort.load();
}

long listenerDescriptorForCrash() {
    return listenerForCrash.load();
}

bool clientAdmittedForCrash() {
    return clientAdmitted.load(std::memory_order_relaxed);
}

void retryListenerOpeningAfterRestart() {
    retryNextOpening.store(true);
}

}  // namespace tolvex::control
