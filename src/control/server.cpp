#include "control/server.h"

#include "control/https_setup.h"
#include "control/server_control.h"

#include <algorithm>
#include <string>

#include "core/connection.h"
#include "core/event_log.h"
#include "core/ip_blacklist.h"
#include "core/password_gate.h"
#include "core/texts.h"
#include "core/tls_connection.h"
#include "platform/before_blocking.h"
#include "platform/clock.h"
#include "platform/file_error.h"
#include "platform/process.h"
#include "platform/standard_output.h"

namespace tolvex::control {

namespace {

constexpr int kListenBacklog = 1024;
// How long a restarted copy tries to open a port that is taken, and how often.
constexpr std::int64_t kRestartListenerPatience = 5000;
constexpr std::int64_t kRestartListenerRetryPause = 50;
// How long the accept loop waits for a lone client's request at a sleep period of 0 before it
// leaves the client to a poller (any other client arriving ends the wait at once).
constexpr std::int64_t kLoneClientWait = 100;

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

// Opens the listener on all interfaces; logs why when that fails (after the retries a restarted
// copy is allowed): control::listenerFailureText.
platform::Socket Server::openListener(Listener& listener, int port, std::uint64_t startedGeneration,
                                      bool retry) {
    platform::startSocketLayer();
    const std::int64_t giveUpAt = platform::elapsedMilliseconds() + kRestartListenerPatience;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_listenerLock);
            // Stopped before we could open: nothing to release.
            if (!keepsRunning(startedGeneration)) {
                return platform::kInvalidSocket;
            }
            platform::ListenerError failure;
            platform::Socket opened = platform::openTcpListener(port, kListenBacklog, &failure);
            if (opened != platform::kInvalidSocket) {
                listener.socket = opened;
                listener.forCrash.store(static_cast<long>(opened));
                listener.port.store(platform::boundPort(opened));
                return opened;
            }
            if (!retry || platform::elapsedMilliseconds() >= giveUpAt) {
                core::EventLog::writeLines(listenerFailureText(failure, port));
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
    for (Listener* listener : {&m_plain, &m_https}) {
        if (opened != platform::kInvalidSocket && listener->socket == opened) {
            platform::closeSocket(listener->socket);
            listener->socket = platform::kInvalidSocket;
            listener->forCrash.store(static_cast<long>(platform::kInvalidSocket));
            listener->port.store(0);
        }
    }
}

void Server::markLoopEnded() {
    std::lock_guard<std::mutex> hold(m_loopLock);
    --m_loopsActive;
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
    struct Moving {
        Server* server;
        const AcceptLoop* loop;
        bool moved = false;
    } moving{this, &loop};
    // One pointer captured: the step must not allocate for every request.
    platform::setBeforeBlocking([&moving] {
        AcceptLoop resumed = *moving.loop;
        Server* server = moving.server;
        moving.moved =
            server->m_workers.run([server, resumed] { server->runAcceptLoop(resumed, true); });
    });
    platform::setLastFileError(0);  // the request is served as a new thread would serve it
    bool stays = core::serveRequests(*client);
    platform::setBeforeBlocking({});
    if (stays) {
        nextPoller(loop).keep(std::move(client));
    } else {
        core::closeConnection(*client);
        loop.pollers->open->count.fetch_sub(1);
    }
    givePlaceBack(*loop.pollers);
    if (moving.moved) {
        return Admission::ServedHereLoopMoved;
    }
    platform::setLastFileError(loop.fileError);
    return Admission::ServedHereLoopStays;
}

IdleConnections& Server::nextPoller(AcceptLoop& loop) {
    std::vector<std::shared_ptr<IdleConnections>>& each = loop.pollers->each;
    IdleConnections& poller = *each[loop.nextPoller % each.size()];
    ++loop.nextPoller;
    return poller;
}

// Past the bound of open connections: the poller whose longest-idle connection has waited the
// longest closes it.
void Server::makeRoom(const Pollers& pollers) {
    IdleConnections* oldest = nullptr;
    std::int64_t since = INT64_MAX;
    for (const std::shared_ptr<IdleConnections>& poller : pollers.each) {
        if (poller->longestIdleSince() < since) {
            since = poller->longestIdleSince();
            oldest = poller.get();
        }
    }
    if (oldest != nullptr) {
        oldest->makeRoomForOne();
    }
}

// A place among maximum clients for a request about to be served. Counted with the workers, so
// that Stop, which waits for them, never sees a thread that still has the window's refresh to
// make once its request is counted out.
bool Server::takePlace(const Pollers& pollers) {
    if (!core::tryCountClientIn(pollers.settings->maximumClients)) {
        return false;
    }
    m_workersFinishing.fetch_add(1);
    return true;
}

void Server::givePlaceBack(const Pollers& pollers) {
    core::countClientOut();
    for (const std::shared_ptr<IdleConnections>& poller : pollers.each) {
        poller->placeFreed();
    }
    // The count shown must not stay at this request once it is answered (the accept loop
    // refreshes only at its next admission). The window coalesces the refreshes, so a busy
    // server does not redraw per request. The file errors of this request were told by the steps
    // that failed; the refresh must not tell them again.
    platform::setLastFileError(0);
    refreshStatusLine();
    m_workersFinishing.fetch_sub(1);
}

// The connection just admitted: served at once here when its request has already come and
// nobody else waits, else handed to the next poller.
Server::Admission Server::admit(AcceptLoop& loop, std::unique_ptr<core::ClientConnection> client) {
    Pollers& pollers = *loop.pollers;
    if (pollers.open->count.fetch_add(1) + 1 > pollers.open->bound) {
        makeRoom(pollers);
    }
    // With a sleep period the accept loop pauses after this admission anyway, so serving here
    // would gain nothing; and while more clients queue, this thread is needed to accept them.
    // Otherwise the poller is the first to look at what the client sent. A TLS handshake is
    // always the poller's: a silent or slow one must never hold the accept loop.
    if (loop.https || loop.settings->sleepMilliseconds > 0 ||
        platform::waitReadable(loop.listening, 0) == platform::WaitResult::Ready) {
        nextPoller(loop).keep(std::move(client));
        return Admission::LeftToOthers;
    }
    core::Arrival arrival = core::receiveArrived(*client);
    // A lone client's request is most often on its way: waiting for it here, while nobody else
    // comes to be accepted, spares it the hand-over to a poller's thread.
    if (arrival == core::Arrival::Incomplete &&
        platform::waitReadableFirst(client->socket, loop.listening, kLoneClientWait) ==
            platform::FirstReady::First) {
        arrival = core::receiveArrived(*client);
    }
    switch (arrival) {
        case core::Arrival::NothingSent:
            // Nothing to log or answer: the admission line already names the client.
            core::closeConnection(*client);
            pollers.open->count.fetch_sub(1);
            return Admission::LeftToOthers;
        case core::Arrival::Complete:
            // A client in its password back-off waits for it in a poller.
            if (core::credentialsCheckDueAt(*client) == 0 && takePlace(pollers)) {
                return serveHere(loop, std::move(client));
            }
            break;
        case core::Arrival::Incomplete:
        case core::Arrival::TooSlow:  // the poller ends it
            break;
    }
    nextPoller(loop).keep(std::move(client));
    return Admission::LeftToOthers;
}

namespace {

// When the pass after one that accepted at acceptedAt may accept again, given when this one was
// due (microseconds): one period after this pass's due time while the loop keeps up, so that the
// pauses' small overshoots do not add up and the admission rate is the period's; one period after
// the accept when it came later (the loop had waited for a client).
std::int64_t nextPassDue(std::int64_t due, std::int64_t acceptedAt, std::int64_t period) {
    return (acceptedAt - due < period ? due : acceptedAt) + period;
}

}  // namespace

// One accepted connection: announced, then refused when its address is black-listed, else
// admitted.
Server::Admission Server::admitAccepted(AcceptLoop& loop, platform::Socket connection,
                                        const platform::PeerAddress& peer) {
    writeNewClientToStandardOutput();
    std::string address = platform::addressText(peer);
    if (core::isBlacklisted(address)) {
        core::EventLog::write(core::formatText(core::text(core::TextId::IpBlacklisted), {address}));
        platform::closeSocket(connection);
        return Admission::LeftToOthers;
    }
    core::EventLog::write(core::formatText(core::text(core::TextId::NewClientLog), {address}));
    m_clientAdmitted.store(true, std::memory_order_relaxed);
    std::unique_ptr<core::ClientConnection> client =
        core::openConnection(connection, peer, loop.settings);
    if (loop.https) {
        client->tls = std::make_unique<core::TlsConnection>(loop.settings->tlsContext, connection);
    }
    return admit(loop, std::move(client));
}

// One pass: waits for a connection, then takes every other one already waiting (at most the
// bound of open connections, so that a pass ends under any flood), each admitted or refused.
// The pass's due time is set by its first accept. False when the loop moved to another thread
// while this one served a client.
bool Server::admitWaiting(AcceptLoop& loop) {
    const std::uint64_t startedGeneration = loop.startedGeneration;
    const std::int64_t period = std::int64_t{loop.settings->sleepMilliseconds} * 1000;
    for (std::int64_t taken = 0; taken < loop.pollers->open->bound; ++taken) {
        if (!keepsRunning(startedGeneration) ||
            (taken > 0 &&
             platform::waitReadable(loop.listening, 0) != platform::WaitResult::Ready)) {
            return true;
        }
        platform::PeerAddress peer;
        platform::Socket connection = platform::acceptConnection(loop.listening, &peer);
        if (connection == platform::kInvalidSocket) {
            // Out of descriptors or memory: retrying at once would only spin.
            if (keepsRunning(startedGeneration)) {
                platform::sleepMilliseconds(
                    std::max<std::int64_t>(1, loop.settings->sleepMilliseconds));
            }
            return true;
        }
        if (taken == 0 && period > 0) {
            loop.nextPassDue =
                nextPassDue(loop.nextPassDue, platform::elapsedMicroseconds(), period);
        }
        if (admitAccepted(loop, connection, peer) == Admission::ServedHereLoopMoved) {
            return false;
        }
    }
    return true;
}

// Admits every connection waiting at each pass, a pass a sleep period long: the period sets how
// often the loop wakes to save processor time, never how many it may admit, so a flood of
// connections cannot take the honest clients' turn. Admitting never waits for a place: open
// connections are bounded, and a whole request beyond maximum clients waits in its poller. A
// resumed loop was handed over right after an admission and begins with that pass's pause.
void Server::runAcceptLoop(AcceptLoop loop, bool resumed) {
    platform::setLastFileError(loop.fileError);
    const std::uint64_t startedGeneration = loop.startedGeneration;
    const std::int64_t period = std::int64_t{loop.settings->sleepMilliseconds} * 1000;
    if (resumed && period > 0) {
        platform::sleepUntilMicroseconds(loop.nextPassDue);
    }
    while (keepsRunning(startedGeneration)) {
        refreshStatusLine();
        if (!admitWaiting(loop)) {
            return;
        }
        // A period of 0 asks for no pause at all: the next accept waits in the system anyway.
        if (period > 0) {
            platform::sleepUntilMicroseconds(loop.nextPassDue);
        }
    }
    closeOwnListener(loop.listening);
    markLoopEnded();
}

// A poller of one Start, on a pool thread, until that Start ends or the polling moves to
// another thread.
void Server::runPoller(std::shared_ptr<Pollers> pollers, IdleConnections* poller) {
    const std::uint64_t startedGeneration = pollers->startedGeneration;
    if (poller->run([this, startedGeneration] { return keepsRunning(startedGeneration); }) ==
        IdleConnections::RunEnd::Ended) {
        m_pollersRunning.fetch_sub(1);
    }
}

// One poller per processor the process may run on (at most 16): requests are served on the
// pollers' threads, so fewer would leave processors idle under load.
std::shared_ptr<Server::Pollers> Server::makePollers(const AcceptLoop& loop) {
    auto pollers = std::make_shared<Pollers>();
    pollers->startedGeneration = loop.startedGeneration;
    pollers->settings = loop.settings;
    pollers->open = std::make_shared<OpenConnections>(
        openConnectionBound(platform::raiseOpenDescriptorLimit()));
    const int count = std::clamp(platform::usableProcessors(), 1, 16);
    // The pollers' calls hold raw pointers: every thread that makes them holds a share of the
    // Pollers (the accept loop's and each polling task's); the next polling task takes a share
    // of its own from the weak one.
    Pollers* raw = pollers.get();
    std::weak_ptr<Pollers> weak = pollers;
    RequestServing serving;
    serving.takePlace = [this, raw] { return takePlace(*raw); };
    serving.givePlaceBack = [this, raw] { givePlaceBack(*raw); };
    serving.continuePolling = [this, weak](IdleConnections* poller) {
        std::shared_ptr<Pollers> share = weak.lock();
        return share && m_workers.run([this, share, poller] { runPoller(share, poller); });
    };
    for (int i = 0; i < count; ++i) {
        pollers->each.push_back(
            std::make_shared<IdleConnections>(*loop.settings, pollers->open, serving));
    }
    return pollers;
}

void Server::wakePollers() {
    std::lock_guard<std::mutex> hold(m_settingsLock);
    if (m_pollers) {
        for (const std::shared_ptr<IdleConnections>& poller : m_pollers->each) {
            poller->wake();
        }
    }
}

namespace {

// The addresses a user can type into a client, a phone on the same network say: this machine
// itself, then each of its network interfaces.
// An IPv6 address goes in brackets in a URL, where its colons would read as a port.
void logClientAddresses(std::string_view scheme, int port, bool withIpv6) {
    std::string tail = ":" + std::to_string(port) + "/";
    const std::string start = std::string(scheme) + "://";
    core::EventLog::write(
        core::formatText(core::text(core::TextId::ClientAddress), {start + "127.0.0.1" + tail}));
    for (const std::string& address : platform::networkAddresses()) {
        bool ipv6 = address.find(':') != std::string::npos;
        if (ipv6 && !withIpv6) {
            continue;
        }
        std::string host = ipv6 ? "[" + address + "]" : address;
        core::EventLog::write(
            core::formatText(core::text(core::TextId::ClientAddress), {start + host + tail}));
    }
}

}  // namespace

// One accept loop for a listener just opened, on a pool thread.
bool Server::startAcceptLoop(AcceptLoop loop) {
    {
        std::lock_guard<std::mutex> hold(m_loopLock);
        ++m_loopsActive;
    }
    if (!m_workers.run([this, loop] { runAcceptLoop(loop, false); })) {
        closeOwnListener(loop.listening);
        markLoopEnded();
        return false;
    }
    return true;
}

bool Server::start(const core::ServerSettings& settings) {
    // A previous loop still accepting would hold the port: release it first.
    releaseListener();
    waitForAcceptLoop();
    AcceptLoop loop;
    loop.settings = std::make_shared<core::ServerSettings>(settings);
    if (settings.passwordRequired != 0) {
        loop.settings->passwordGate =
            std::make_shared<core::PasswordGate>(settings.userName, settings.passwordHash);
    }
    loop.startedGeneration = m_generation.load();
    // The certificate is made or loaded before any port opens: one that cannot serve refuses
    // the Start, said in the log.
    if (settings.httpsEnabled != 0 && !prepareHttps(*loop.settings)) {
        return false;
    }
    loop.pollers = makePollers(loop);
    {
        std::lock_guard<std::mutex> hold(m_settingsLock);
        m_settings = loop.settings;
        m_pollers = loop.pollers;
    }
    // Opened here, before anything says the server started: a port that cannot be had is
    // reported at once, and the start is refused instead of announced.
    const bool retry = m_retryNextOpening.exchange(false);
    const bool plain = settings.httpsEnabled == 0 || settings.plainHttpKept != 0;
    AcceptLoop httpsLoop = loop;
    httpsLoop.https = true;
    if (plain) {
        loop.listening = openListener(m_plain, loop.settings->port, loop.startedGeneration, retry);
        if (loop.listening == platform::kInvalidSocket) {
            return false;
        }
    }
    if (settings.httpsEnabled != 0) {
        httpsLoop.listening =
            openListener(m_https, settings.httpsPort, loop.startedGeneration, retry);
        if (httpsLoop.listening == platform::kInvalidSocket) {
            releaseListener();
            return false;
        }
        // The port bound (a port of 0 takes a free one), which redirects name.
        loop.settings->httpsPort = m_https.port.load();
    }
    core::EventLog::write(core::text(core::TextId::ServerStarted));
    if (settings.httpsEnabled != 0) {
        logClientAddresses("https", m_https.port.load(),
                           platform::takesIpv6Clients(httpsLoop.listening));
        core::EventLog::write(core::formatText(core::text(core::TextId::CertificateFingerprint),
                                               {loop.settings->certificateFingerprint}));
    }
    if (plain) {
        logClientAddresses("http", m_plain.port.load(), platform::takesIpv6Clients(loop.listening));
    }
    if (settings.passwordRequired != 0 && settings.httpsEnabled == 0) {
        core::EventLog::write(core::text(core::TextId::PasswordInClear));
    }
    for (const std::shared_ptr<IdleConnections>& poller : loop.pollers->each) {
        m_pollersRunning.fetch_add(1);
        std::shared_ptr<Pollers> share = loop.pollers;
        IdleConnections* raw = poller.get();
        if (!m_workers.run([this, share, raw] { runPoller(share, raw); })) {
            m_pollersRunning.fetch_sub(1);
            releaseListener();  // ends the pollers already started
            return false;
        }
    }
    if ((plain && !startAcceptLoop(loop)) ||
        (settings.httpsEnabled != 0 && !startAcceptLoop(httpsLoop))) {
        releaseListener();  // ends the pollers and the other loop too
        return false;
    }
    return true;
}

void Server::waitForAcceptLoop() {
    std::unique_lock<std::mutex> hold(m_loopLock);
    m_loopEnded.wait(hold, [this] { return m_loopsActive == 0; });
}

void Server::releaseListener() {
    {
        std::lock_guard<std::mutex> hold(m_listenerLock);
        m_generation.fetch_add(1);
        for (Listener* listener : {&m_plain, &m_https}) {
            if (listener->socket != platform::kInvalidSocket) {
                platform::shutdownSocket(listener->socket);
                platform::closeSocket(listener->socket);
                listener->socket = platform::kInvalidSocket;
                listener->forCrash.store(static_cast<long>(platform::kInvalidSocket));
                listener->port.store(0);
            }
        }
    }
    // The poller ends its idle connections at once rather than at its next time-out.
    wakePollers();
}

void Server::giveUpWaiting() {
    std::lock_guard<std::mutex> hold(m_settingsLock);
    if (m_settings) {
        m_settings->timeoutSeconds.store(0);
    }
    if (m_pollers) {
        for (const std::shared_ptr<IdleConnections>& poller : m_pollers->each) {
            poller->wake();
        }
    }
}

void Server::setStatusLineRefresher(void (*refresh)(bool running)) {
    m_statusLineRefresher.store(refresh);
}

int Server::port() const {
    return m_plain.port.load();
}

int Server::httpsPort() const {
    return m_https.port.load();
}

std::string Server::certificateFingerprint() const {
    std::lock_guard<std::mutex> hold(m_settingsLock);
    return m_settings && m_https.port.load() != 0 ? m_settings->certificateFingerprint
                                                  : std::string();
}

long Server::listenerDescriptorForCrash() const {
    return m_plain.forCrash.load();
}

long Server::httpsListenerDescriptorForCrash() const {
    return m_https.forCrash.load();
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
