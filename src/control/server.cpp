#include "control/server.h"

#include <algorithm>
#include <string>

#include "core/connection.h"
#include "core/event_log.h"
#include "core/ip_blacklist.h"
#include "core/texts.h"
#include "platform/before_blocking.h"
#include "platform/clock.h"
#include "platform/file_error.h"
#include "platform/standard_output.h"

namespace tolvex::control {

namespace {

constexpr int kListenBacklog = 1024;
// How long a restarted copy tries to open a port that is taken, and how often.
constexpr std::int64_t kRestartListenerPatience = 5000;
constexpr std::int64_t kRestartListenerRetryPause = 50;

// Through the echo: a standard output nobody reads must not hold up the accept loop.
void writeNewClientToStandardOutput() {
    platform::echoLine(core::text(core::TextId::NewClientStdout));
}

}  // namespace

Server& processServer() {
    static Server* server = new Server;
    return *server;
}

namespace {
// Made while the program loads, so the crash handler never meets it unmade (making it there
// would allocate inside a signal handler).
[[maybe_unused]] Server& madeAtLoad = processServer();
}  // namespace

bool Server::keepsRunning(std::uint64_t startedGeneration) const {
    return core::isRunning() && m_generation.load() == startedGeneration;
}

void Server::refreshStatusLine() const {
    if (void (*refresh)(bool) = m_statusLineRefresher.load()) {
        refresh(core::isRunning());
    }
}

// Opens the listener on all interfaces; logs the four-line failure message when that fails
// (after the retries a restarted copy is allowed).
platform::Socket Server::openListener(int port, std::uint64_t startedGeneration) {
    platform::startSocketLayer();
    bool retry = m_retryNextOpening.exchange(false);
    const std::int64_t giveUpAt = platform::elapsedMilliseconds() + kRestartListenerPatience;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_listenerLock);
            // Stopped before we could open: nothing to release.
            if (!keepsRunning(startedGeneration)) {
                return platform::kInvalidSocket;
            }
            platform::Socket opened = platform::openTcpListener(port, kListenBacklog);
            if (opened != platform::kInvalidSocket) {
                m_listener = opened;
                m_listenerForCrash.store(static_cast<long>(opened));
                m_port.store(platform::boundPort(opened));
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
void Server::closeOwnListener(platform::Socket opened) {
    std::lock_guard<std::mutex> hold(m_listenerLock);
    if (opened != platform::kInvalidSocket && m_listener == opened) {
        platform::closeSocket(m_listener);
        m_listener = platform::kInvalidSocket;
        m_listenerForCrash.store(static_cast<long>(platform::kInvalidSocket));
        m_port.store(0);
    }
}

void Server::markLoopEnded() {
    std::lock_guard<std::mutex> hold(m_loopLock);
    m_loopActive = false;
    m_loopEnded.notify_all();
}

// Serves the request just admitted on this very thread when nobody else waits to be accepted
// (one client at a time, the common case on a desktop) and the sleep period is 0 (the setting
// for speed): the client is then answered without waiting for another thread to wake. Before
// this thread could be held up (a large answer, a script run), a ready thread takes the accept
// loop over; when nothing blocked, or no thread could take it, the loop stays here and goes on
// after the answer.
Server::Admission Server::serveHere(AcceptLoop& loop,
                                    std::unique_ptr<core::ClientConnection> client) {
    loop.fileError = platform::lastFileError();
    bool moved = false;
    platform::setBeforeBlocking([this, &moved, loop] {
        moved = m_workers.run([this, loop] { runAcceptLoop(loop, true); });
    });
    platform::setLastFileError(0);  // the request is served as a new thread would serve it
    bool stays = core::serveRequests(*client);
    platform::setBeforeBlocking({});
    if (stays) {
        loop.idle->keep(std::move(client));
    } else {
        loop.idle->countClosed();
    }
    core::countClientOut();
    loop.idle->placeFreed();
    if (moved) {
        return Admission::ServedHereLoopMoved;
    }
    platform::setLastFileError(loop.fileError);
    return Admission::ServedHereLoopStays;
}

// A worker serves the request, and those that follow it while they come at once; then the
// connection goes back to the poller or is closed.
void Server::serveOnWorker(std::unique_ptr<core::ClientConnection> client, IdleConnections& idle) {
    if (core::serveRequests(*client)) {
        idle.keep(std::move(client));
    } else {
        idle.countClosed();
    }
    core::countClientOut();
    idle.placeFreed();
    // The count shown must not stay at this request once it is answered (the accept loop
    // refreshes only at its next admission). The window coalesces the refreshes, so a busy
    // server does not redraw per request. This worker's file errors were told by the steps that
    // failed; the refresh must not tell them again.
    platform::setLastFileError(0);
    refreshStatusLine();
}

// Hands a connection whose request is whole to a worker thread, when fewer than maximum
// clients requests are being served: true when it is taken (served, or closed because no thread
// could be had), false when every place is taken and the connection stays with the caller. The
// worker holds the connection's share of the snapshot, which may outlive this Start.
bool Server::handToWorker(const AcceptLoop& loop, std::unique_ptr<core::ClientConnection>& client) {
    if (!core::tryCountClientIn(loop.settings->maximumClients)) {
        return false;
    }
    // Counted before the task runs, so that Stop, which waits for it, never sees a worker that
    // still has the window's refresh to make once its client is counted out.
    m_workersFinishing.fetch_add(1);
    // The pool's tasks are copied: the connection travels as a pointer the task owns again.
    core::ClientConnection* handed = client.release();
    std::shared_ptr<IdleConnections> idle = loop.idle;
    if (!m_workers.run([this, handed, idle] {
            serveOnWorker(std::unique_ptr<core::ClientConnection>(handed), *idle);
            m_workersFinishing.fetch_sub(1);
        })) {
        m_workersFinishing.fetch_sub(1);
        client.reset(handed);
        core::closeConnection(*client);
        client.reset();
        idle->countClosed();
        core::countClientOut();
    }
    return true;
}

// The connection just admitted: served at once when its request has already come, else left to
// the poller, which also holds it while every worker place is taken.
Server::Admission Server::admit(AcceptLoop& loop, std::unique_ptr<core::ClientConnection> client) {
    loop.idle->countOpened();
    switch (core::receiveArrived(*client)) {
        case core::Arrival::NothingSent:
            // Nothing to log or answer: the admission line already names the client.
            core::closeConnection(*client);
            loop.idle->countClosed();
            return Admission::LeftToOthers;
        case core::Arrival::Incomplete:
            loop.idle->keep(std::move(client));
            return Admission::LeftToOthers;
        case core::Arrival::Complete:
            break;
    }
    // With a sleep period the accept loop pauses after this admission anyway, so serving here
    // would gain nothing; and while more clients queue, this thread is needed to accept them.
    bool here = loop.settings->sleepMilliseconds == 0 &&
                platform::waitReadable(loop.listening, 0) != platform::WaitResult::Ready;
    if (here && core::tryCountClientIn(loop.settings->maximumClients)) {
        return serveHere(loop, std::move(client));
    }
    if (!handToWorker(loop, client)) {
        loop.idle->keep(std::move(client));
    }
    return Admission::LeftToOthers;
}

// Admits at most one client (or refuses one black-listed address) per pass, none while maximum
// clients requests are being served. A resumed loop was handed over right after an admission
// and begins with that pass's pause.
void Server::runAcceptLoop(AcceptLoop loop, bool resumed) {
    platform::setLastFileError(loop.fileError);
    const std::uint64_t startedGeneration = loop.startedGeneration;
    const core::ServerSettings& settings = *loop.settings;
    if (resumed) {
        platform::sleepMilliseconds(settings.sleepMilliseconds);
    }
    while (keepsRunning(startedGeneration)) {
        refreshStatusLine();
        while (keepsRunning(startedGeneration)) {
            while (core::clientCount() >= settings.maximumClients &&
                   keepsRunning(startedGeneration)) {
                platform::sleepMilliseconds(settings.sleepMilliseconds);
            }
            platform::PeerAddress peer;
            platform::Socket connection = platform::acceptConnection(loop.listening, &peer);
            if (connection == platform::kInvalidSocket) {
                // Out of descriptors or memory: retrying at once would only spin.
                if (keepsRunning(startedGeneration)) {
                    platform::sleepMilliseconds(
                        std::max<std::int64_t>(1, settings.sleepMilliseconds));
                }
                continue;
            }
            writeNewClientToStandardOutput();
            std::string address = platform::addressText(peer);
            if (core::isBlacklisted(address)) {
                core::EventLog::write(
                    core::formatText(core::text(core::TextId::IpBlacklisted), {address}));
                platform::closeSocket(connection);
                break;
            }
            core::EventLog::write(
                core::formatText(core::text(core::TextId::NewClientLog), {address}));
            m_clientAdmitted.store(true, std::memory_order_relaxed);
            if (admit(loop, core::openConnection(connection, peer, loop.settings)) ==
                Admission::ServedHereLoopMoved) {
                return;
            }
            break;
        }
        platform::sleepMilliseconds(settings.sleepMilliseconds);
    }
    closeOwnListener(loop.listening);
    markLoopEnded();
}

// The poller of one Start, on a pool thread of its own until that Start ends.
void Server::runPoller(const AcceptLoop& loop) {
    const std::uint64_t startedGeneration = loop.startedGeneration;
    loop.idle->run([this, startedGeneration] { return keepsRunning(startedGeneration); },
                   [this, &loop](std::unique_ptr<core::ClientConnection>& client) {
                       return handToWorker(loop, client);
                   });
    m_pollersRunning.fetch_sub(1);
}

void Server::wakePoller() {
    std::lock_guard<std::mutex> hold(m_settingsLock);
    if (m_idle) {
        m_idle->wake();
    }
}

namespace {

// The addresses a user can type into a client, a phone on the same network say: this machine
// itself, then each of its network interfaces.
// An IPv6 address goes in brackets in a URL, where its colons would read as a port.
void logClientAddresses(int port, bool withIpv6) {
    std::string tail = ":" + std::to_string(port) + "/";
    core::EventLog::write(
        core::formatText(core::text(core::TextId::ClientAddress), {"http://127.0.0.1" + tail}));
    for (const std::string& address : platform::networkAddresses()) {
        bool ipv6 = address.find(':') != std::string::npos;
        if (ipv6 && !withIpv6) {
            continue;
        }
        std::string host = ipv6 ? "[" + address + "]" : address;
        core::EventLog::write(
            core::formatText(core::text(core::TextId::ClientAddress), {"http://" + host + tail}));
    }
}

}  // namespace

bool Server::start(const core::ServerSettings& settings) {
    // A previous loop still accepting would hold the port: release it first.
    releaseListener();
    waitForAcceptLoop();
    AcceptLoop loop;
    loop.settings = std::make_shared<core::ServerSettings>(settings);
    loop.idle = std::make_shared<IdleConnections>(
        openConnectionBound(platform::raiseOpenDescriptorLimit()));
    {
        std::lock_guard<std::mutex> hold(m_settingsLock);
        m_settings = loop.settings;
        m_idle = loop.idle;
    }
    loop.startedGeneration = m_generation.load();
    // Opened here, before anything says the server started: a port that cannot be had is
    // reported at once, and the start is refused instead of announced.
    loop.listening = openListener(loop.settings->port, loop.startedGeneration);
    if (loop.listening == platform::kInvalidSocket) {
        return false;
    }
    core::EventLog::write(core::text(core::TextId::ServerStarted));
    logClientAddresses(m_port.load(), platform::takesIpv6Clients(loop.listening));
    m_pollersRunning.fetch_add(1);
    if (!m_workers.run([this, loop] { runPoller(loop); })) {
        m_pollersRunning.fetch_sub(1);
        closeOwnListener(loop.listening);
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(m_loopLock);
        m_loopActive = true;
    }
    if (!m_workers.run([this, loop] { runAcceptLoop(loop, false); })) {
        closeOwnListener(loop.listening);
        markLoopEnded();
        releaseListener();  // ends the poller too
        return false;
    }
    return true;
}

void Server::waitForAcceptLoop() {
    std::unique_lock<std::mutex> hold(m_loopLock);
    m_loopEnded.wait(hold, [this] { return !m_loopActive; });
}

void Server::releaseListener() {
    {
        std::lock_guard<std::mutex> hold(m_listenerLock);
        m_generation.fetch_add(1);
        if (m_listener != platform::kInvalidSocket) {
            platform::shutdownSocket(m_listener);
            platform::closeSocket(m_listener);
            m_listener = platform::kInvalidSocket;
            m_listenerForCrash.store(static_cast<long>(platform::kInvalidSocket));
            m_port.store(0);
        }
    }
    // The poller ends its idle connections at once rather than at its next time-out.
    wakePoller();
}

void Server::giveUpWaiting() {
    std::lock_guard<std::mutex> hold(m_settingsLock);
    if (m_settings) {
        m_settings->timeoutSeconds.store(0);
    }
    if (m_idle) {
        m_idle->wake();
    }
}

void Server::setStatusLineRefresher(void (*refresh)(bool running)) {
    m_statusLineRefresher.store(refresh);
}

int Server::port() const {
    return m_port.load();
}

long Server::listenerDescriptorForCrash() const {
    return m_listenerForCrash.load();
}

bool Server::workersFinished() const {
    return m_workersFinishing.load() == 0;
}

bool Server::pollersFinished() const {
    return m_pollersRunning.load() == 0;
}

bool Server::clientAdmittedForCrash() const {
    return m_clientAdmitted.load(std::memory_order_relaxed);
}

void Server::retryListenerOpeningAfterRestart() {
    m_retryNextOpening.store(true);
}

}  // namespace tolvex::control
