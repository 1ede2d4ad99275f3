// The Server: the one object that serves. It owns the listening socket, the generation of the
// last Start, the accept loop's state, the settings snapshot in force, the pollers and the pool
// threads they all run on.
//
// The pollers (ServingPoller, one per processor) hold every open connection that waits on its
// client (for a request, the rest of its body, room for the rest of its answer), with no thread
// of its own each, and serve a whole request on their own thread (core::serveRequests, knowing
// nothing of threads) while fewer than maximum clients are being served; before that thread
// could be held up (a script run), the polling moves to another pool thread.
//
// Who admits (announces each connection, refuses the black-listed, counts it against the bound
// of open connections) depends on the sleep period. At 0, every poller accepts on the listener
// itself, the system waking one free poller for each connection, and serves at once a request
// that came with it. Above 0, an accept loop wakes once a period, admits every connection then
// waiting and hands each to the pollers in turn; so it does at 0 too where the pollers cannot
// share the listener (Windows).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/serving_poller.h"
#include "control/worker_pool.h"
#include "core/server_settings.h"
#include "platform/net.h"

namespace tolvex::control {

class Server {
public:
    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts serving under a snapshot of settings taken now, with its pool of PHP workers
    // (control/php_workers.h, as many as the settings say); the running flag must already be
    // set. Waits first for the accept loop of the previous Start, if any, to end, so only one
    // ever runs, then opens the listener on the calling thread (a restarted copy retries a taken
    // port for a few seconds). Once it is open, logs the start and the addresses clients can
    // open and starts the pollers (and the accept loop, where one admits): returns true. When it
    // cannot be opened, logs the listener's failure, ends the pool and returns false, serving
    // nothing. Window thread (Start), or a test's.
    bool start(const core::ServerSettings& settings);

    // Makes a blocked accept return by shutting down the listening socket (closed now, or by the
    // last poller that accepts on it), ends the current generation (the accept loop and the
    // pollers then end on their own and never serve again, whatever the running flag says
    // later), then ends the PHP workers, every one reaped before it returns. Any thread but the
    // workers' own.
    void releaseListener();

    // Waits until the accept loop of the last Start, if any, has ended (on whichever thread it
    // ran last; the client it may still be serving there is not waited for). Call only after the
    // running flag was cleared and the listener released, else it waits for the next Stop.
    // Window thread (or a test's).
    void waitForAcceptLoop();

    // Sets the time-out of the snapshot in force to 0, so that the connections waiting for a
    // request are ended at once (stopping from the window). Any thread.
    void giveUpWaiting();

    // The port the plain HTTP listener is bound to, and the HTTPS one, or 0 while none is open
    // (before Start has opened it, after a failure, after a release): a caller that set port 0
    // learns the one the system chose. Any thread.
    int port() const;
    int httpsPort() const;

    // Whether the plain listener, and the HTTPS one, take IPv6 clients as well as IPv4 ones;
    // false while none is open. Any thread.
    bool takesIpv6Clients() const;
    bool httpsTakesIpv6Clients() const;

    // The SHA-256 fingerprint of the certificate the last Start serves HTTPS with, or empty
    // while HTTPS is off. Any thread.
    std::string certificateFingerprint() const;

    // The listening sockets' descriptors (kInvalidSocket when none): plain HTTP's, HTTPS's.
    // Async-signal-safe.
    long listenerDescriptorForCrash() const;
    long httpsListenerDescriptorForCrash() const;

    // True when no thread is still serving a request or giving its place back (the count of
    // clients lowered first, then the pollers told). Stop waits for it as it waits for the
    // client count. Any thread.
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
    // The pollers of one Start, with what they share: the settings snapshot and the count of
    // open connections.
    struct Pollers {
        std::uint64_t startedGeneration = 0;
        std::shared_ptr<core::ServerSettings> settings;
        std::shared_ptr<OpenConnections> open;
        std::vector<std::shared_ptr<ServingPoller>> each;
    };
    // The accept loop (a sleep period above 0, or a system whose pollers cannot share the
    // listener): what it accepts on, the start it belongs to, the snapshot it serves under.
    struct AcceptLoop {
        platform::Socket listening = platform::kInvalidSocket;
        std::uint64_t startedGeneration = 0;
        std::shared_ptr<core::ServerSettings> settings;
        std::shared_ptr<Pollers> pollers;
        std::size_t nextPoller = 0;    // the poller the next connection goes to
        std::int64_t nextPassDue = 0;  // when the next pass may accept (elapsed microseconds)
        bool https = false;            // its clients speak TLS (settings->tlsContext)
    };
    // A listener's own state: plain HTTP's, or HTTPS's.
    struct Listener {
        platform::Socket socket = platform::kInvalidSocket;  // guarded by m_listenerLock
        // The pollers accept on it themselves: a release only shuts it down, and the last
        // poller to let it go closes it.
        bool shared = false;  // guarded by m_listenerLock
        std::atomic<long> forCrash{static_cast<long>(platform::kInvalidSocket)};
        std::atomic<int> port{0};
    };

    void runAcceptLoop(AcceptLoop loop);
    void admitWaiting(AcceptLoop& loop);
    std::unique_ptr<core::ClientConnection> admit(const Pollers& pollers,
                                                  platform::Socket connection,
                                                  const platform::PeerAddress& peer, bool https);
    bool startPollers(const AcceptLoop& loop);
    void letSharedListenerGo(platform::Socket listening);
    ServingPoller& nextPoller(AcceptLoop& loop);
    void makeRoom(const Pollers& pollers);
    bool takePlace(const Pollers& pollers);
    void givePlaceBack(const Pollers& pollers);
    std::shared_ptr<Pollers> makePollers(const AcceptLoop& loop);
    void runPoller(std::shared_ptr<Pollers> pollers, ServingPoller* poller);
    void wakePollers();
    platform::Socket openListener(Listener& listener, int port, std::uint64_t startedGeneration,
                                  bool retry);
    void closeOwnListener(platform::Socket opened);
    bool startAcceptLoop(AcceptLoop loop);
    bool keepsRunning(std::uint64_t startedGeneration) const;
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
    std::atomic<bool> m_clientAdmitted{false};
    std::atomic<int> m_workersFinishing{0};  // requests taking a place, not yet given it back
    std::atomic<int> m_pollersRunning{0};    // pollers of idle connections not yet ended
    std::atomic<bool> m_retryNextOpening{false};

    // How many accept loops of the last Start (one per listener the pollers do not accept on)
    // still run.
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
