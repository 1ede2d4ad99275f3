// The Server: the one object that serves. It owns the listening socket, the generation of the
// last Start, the accept loop's state, the settings snapshot in force, the pollers and the pool
// threads they all run on.
//
// Its roles are kept apart: the accept loop admits (every connection waiting at each pass, the
// sleep period between two, the black-list refused) and hands each connection to one of the
// pollers of its Start in turn; the pollers (IdleConnections, one per processor) hold every
// open connection that waits on its client (for a request, the rest of its body, room for the
// rest of its answer), with no thread of its own each, and serve a whole request on their own
// thread (core::serveRequests, knowing nothing of threads) while fewer than maximum clients are
// being served; before that thread could be held up (a script run), the polling moves to
// another pool thread.
//
// The accept loop is not tied to one system thread: when it admits a client whose request is
// already whole at a sleep period of 0 while nobody else waits to be accepted, its thread serves
// that request itself, so a lone client is answered without waiting for another thread to wake.
// Before that thread could be held up (the platform's first blocking call while serving: a wait for
// the client or its socket, a pause, a script run), a ready pool thread takes the loop over; when
// nothing blocked, the loop goes on on the same thread once the answer is out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/idle_connections.h"
#include "control/worker_pool.h"
#include "core/server_settings.h"
#include "platform/net.h"

namespace tolvex::control {

class Server {
public:
    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts serving under a snapshot of settings taken now; the running flag must already be
    // set. Waits first for the accept loop of the previous Start, if any, to end, so only one
    // ever runs, then opens the listener on the calling thread (a restarted copy retries a taken
    // port for a few seconds). Once it is open, logs the start and the addresses clients can
    // open and starts the accept loop: returns true. When it cannot be opened, logs the
    // listener's failure and returns false, serving nothing. Window thread (Start), or a test's.
    bool start(const core::ServerSettings& settings);

    // Makes a blocked accept return by shutting down and closing the listening socket, and ends
    // the current generation: the accept loop then ends on its own and never serves again,
    // whatever the running flag says later. Any thread.
    void releaseListener();

    // Waits until the accept loop of the last Start, if any, has ended (on whichever thread it
    // ran last; the client it may still be serving there is not waited for). Call only after the
    // running flag was cleared and the listener released, else it waits for the next Stop.
    // Window thread (or a test's).
    void waitForAcceptLoop();

    // Sets the time-out of the snapshot in force to 0, so that the connections waiting for a
    // request are ended at once (stopping from the window). Any thread.
    void giveUpWaiting();

    // What refreshes the window's status line at every pass of the accept loop's outer loop,
    // with the running flag; null for nothing. Set by the window before any Start.
    void setStatusLineRefresher(void (*refresh)(bool running));

    // The port the plain HTTP listener is bound to, and the HTTPS one, or 0 while none is
    // open. Any thread.
    int port() const;
    int httpsPort() const;

    // The SHA-256 fingerprint of the certificate the last Start serves HTTPS with, or empty
    // while HTTPS is off. Any thread.
    std::string certificateFingerprint() const;

    // The listening sockets' descriptors (kInvalidSocket when none): plain HTTP's, HTTPS's.
    // Async-signal-safe.
    long listenerDescriptorForCrash() const;
    long httpsListenerDescriptorForCrash() const;

    // True when no thread is still serving a request or refreshing the status line after it
    // (the place is given back first, then the refresh made). Stop waits for it as it waits for
    // the client count, so nothing reaches the window after Stop. Any thread.
    bool workersFinished() const;

    // True when no poller of idle connections is still running or ending its connections (each
    // Start's ends once that Start is stopped). Stop waits for it too. Any thread.
    bool pollersFinished() const;

    // Whether an accept loop of this process has admitted a client yet. Async-signal-safe.
    bool clientAdmittedForCrash() const;

    // Makes the next opening of the listener retry for a few seconds while the port is taken.
    // Window thread, before the Start of a restarted copy.
    void retryListenerOpeningAfterRestart();

private:
    // The accept loop as it passes from thread to thread: what it accepts on, the start it
    // belongs to, the snapshot it serves under, and the file error its thread had last (the
    // status refresh reports it, so it travels with the loop rather than staying with the
    // thread).
    // The pollers of one Start, with what they share: the settings snapshot and the count of
    // open connections.
    struct Pollers {
        std::uint64_t startedGeneration = 0;
        std::shared_ptr<core::ServerSettings> settings;
        std::shared_ptr<OpenConnections> open;
        std::vector<std::shared_ptr<IdleConnections>> each;
    };
    struct AcceptLoop {
        platform::Socket listening = platform::kInvalidSocket;
        std::uint64_t startedGeneration = 0;
        std::shared_ptr<core::ServerSettings> settings;
        std::shared_ptr<Pollers> pollers;
        std::size_t nextPoller = 0;    // the poller the next connection goes to
        std::int64_t nextPassDue = 0;  // when the next pass may accept (elapsed microseconds)
        int fileError = 0;
        bool https = false;  // its clients speak TLS (settings->tlsContext)
    };
    // A listener's own state: plain HTTP's, or HTTPS's.
    struct Listener {
        platform::Socket socket = platform::kInvalidSocket;  // guarded by m_listenerLock
        std::atomic<long> forCrash{static_cast<long>(platform::kInvalidSocket)};
        std::atomic<int> port{0};
    };
    enum class Admission { ServedHereLoopMoved, ServedHereLoopStays, LeftToOthers };

    void runAcceptLoop(AcceptLoop loop, bool resumed);
    bool admitWaiting(AcceptLoop& loop);
    Admission admitAccepted(AcceptLoop& loop, platform::Socket connection,
                            const platform::PeerAddress& peer);
    Admission admit(AcceptLoop& loop, std::unique_ptr<core::ClientConnection> client);
    Admission serveHere(AcceptLoop& loop, std::unique_ptr<core::ClientConnection> client);
    IdleConnections& nextPoller(AcceptLoop& loop);
    void makeRoom(const Pollers& pollers);
    bool takePlace(const Pollers& pollers);
    void givePlaceBack(const Pollers& pollers);
    std::shared_ptr<Pollers> makePollers(const AcceptLoop& loop);
    void runPoller(std::shared_ptr<Pollers> pollers, IdleConnections* poller);
    void wakePollers();
    platform::Socket openListener(Listener& listener, int port, std::uint64_t startedGeneration,
                                  bool retry);
    void closeOwnListener(platform::Socket opened);
    bool startAcceptLoop(AcceptLoop loop);
    bool keepsRunning(std::uint64_t startedGeneration) const;
    void refreshStatusLine() const;
    void markLoopEnded();

    // Orders the opening of a listener against its release, so a Stop that comes while Start is
    // still opening it leaves nothing open behind it.
    std::mutex m_listenerLock;
    Listener m_plain;
    Listener m_https;
    // Raised by every release: an accept loop runs only while the generation it was started
    // with is current, so a thread that wakes after a Stop never serves again, even when a new
    // Start has set the running flag meanwhile.
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<void (*)(bool)> m_statusLineRefresher{nullptr};
    std::atomic<bool> m_clientAdmitted{false};
    std::atomic<int> m_workersFinishing{0};  // requests taking a place, not yet refreshed after
    std::atomic<int> m_pollersRunning{0};    // pollers of idle connections not yet ended
    std::atomic<bool> m_retryNextOpening{false};

    // How many accept loops of the last Start (one per listener) still run, on whichever thread.
    std::mutex m_loopLock;
    std::condition_variable m_loopEnded;
    int m_loopsActive = 0;  // guarded by m_loopLock

    // The snapshot of the last Start. Every accept loop, poller and connection holds a share, so a
    // client still served after a Stop keeps its settings while a new Start takes new ones.
    mutable std::mutex m_settingsLock;
    std::shared_ptr<core::ServerSettings> m_settings;  // guarded by m_settingsLock
    std::shared_ptr<Pollers> m_pollers;                // guarded by m_settingsLock

    WorkerPool m_workers;
};

// The process's Server, never destroyed: its last threads may still run while the process
// ends. Any thread; the crash handler reads it without locking.
Server& processServer();

}  // namespace tolvex::control
