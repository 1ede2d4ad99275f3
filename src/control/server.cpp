#include "control/server.h"

#include "control/https_setup.h"
#include "control/php_workers.h"
#include "control/server_control.h"

#include <algorithm>
#include <string>

#include "core/connection.h"
#include "core/event_log.h"
#include "core/ip_blacklist.h"
#include "core/password_gate.h"
#include "core/script_runner.h"
#include "core/texts.h"
#include "core/tls_connection.h"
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
// How long the system may hold a connection back from the pollers that share the listener while
// its first bytes have not come (a client that never sends is admitted after it all the same).
constexpr int kDeferAcceptSeconds = 1;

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
                listener.shared = false;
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

ServingPoller& Server::nextPoller(AcceptLoop& loop) {
    std::vector<std::shared_ptr<ServingPoller>>& each = loop.pollers->each;
    ServingPoller& poller = *each[loop.nextPoller % each.size()];
    ++loop.nextPoller;
    return poller;
}

// Past the bound of open connections: the poller whose longest-idle connection has waited the
// longest closes it. Several threads admit at once: one that finds the figure it chose on gone
// (another admission took that connection first) looks again.
void Server::makeRoom(const Pollers& pollers) {
    for (;;) {
        ServingPoller* oldest = nullptr;
        std::int64_t since = INT64_MAX;
        for (const std::shared_ptr<ServingPoller>& poller : pollers.each) {
            const std::int64_t idleSince = poller->longestIdleSince();
            if (idleSince < since) {
                since = idleSince;
                oldest = poller.get();
            }
        }
        if (oldest == nullptr || oldest->makeRoomForOne(since)) {
            return;
        }
    }
}

// A place among maximum clients for a request about to be served. Counted with the workers, so
// that Stop, which waits for them, never sees a thread that still has the pollers to tell once
// its request is counted out.
bool Server::takePlace(const Pollers& pollers) {
    if (!core::tryCountClientIn(pollers.settings->maximumClients)) {
        return false;
    }
    m_workersFinishing.fetch_add(1);
    return true;
}

void Server::givePlaceBack(const Pollers& pollers) {
    core::countClientOut();
    for (const std::shared_ptr<ServingPoller>& poller : pollers.each) {
        poller->placeFreed();
    }
    m_workersFinishing.fetch_sub(1);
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

// One accepted connection: announced, then refused when its address is black-listed (before any
// TLS handshake), else counted among the open connections (the longest idle closed past their
// bound) and opened, with its TLS session when it came to the HTTPS listener.
std::unique_ptr<core::ClientConnection> Server::admit(const Pollers& pollers,
                                                      platform::Socket connection,
                                                      const platform::PeerAddress& peer,
                                                      bool https) {
    writeNewClientToStandardOutput();
    std::string address = platform::addressText(peer);
    // Only what reading blacklist.txt meets is told below: an earlier request's file errors on
    // this thread were told by the steps that failed.
    platform::setLastFileError(0);
    if (core::isBlacklisted(address)) {
        core::EventLog::write(core::formatText(core::text(core::TextId::IpBlacklisted), {address}));
        platform::closeSocket(connection);
        return nullptr;
    }
    core::EventLog::write(core::formatText(core::text(core::TextId::NewClientLog), {address}));
    // What reading blacklist.txt met is told here, by the thread that admitted.
    core::EventLog::reportLastFileError();
    m_clientAdmitted.store(true, std::memory_order_relaxed);
    if (pollers.open->count.fetch_add(1) + 1 > pollers.open->bound) {
        makeRoom(pollers);
    }
    std::unique_ptr<core::ClientConnection> client =
        core::openConnection(connection, peer, pollers.settings);
    if (https) {
        client->tls =
            std::make_unique<core::TlsConnection>(pollers.settings->tlsContext, connection);
    }
    return client;
}

// One pass: waits for a connection, then takes every other one already waiting (at most the
// bound of open connections, so that a pass ends under any flood), each admitted or refused and
// handed to the next poller. The pass's due time is set by its first accept.
void Server::admitWaiting(AcceptLoop& loop) {
    const std::uint64_t startedGeneration = loop.startedGeneration;
    const std::int64_t period = std::int64_t{loop.settings->sleepMilliseconds} * 1000;
    for (std::int64_t taken = 0; taken < loop.pollers->open->bound; ++taken) {
        if (!keepsRunning(startedGeneration) ||
            (taken > 0 &&
             platform::waitReadable(loop.listening, 0) != platform::WaitResult::Ready)) {
            return;
        }
        platform::PeerAddress peer;
        platform::Socket connection = platform::acceptConnection(loop.listening, &peer);
        if (connection == platform::kInvalidSocket) {
            // Out of descriptors or memory: retrying at once would only spin.
            if (keepsRunning(startedGeneration)) {
                platform::sleepMilliseconds(
                    std::max<std::int64_t>(1, loop.settings->sleepMilliseconds));
            }
            return;
        }
        if (taken == 0 && period > 0) {
            loop.nextPassDue =
                nextPassDue(loop.nextPassDue, platform::elapsedMicroseconds(), period);
        }
        if (std::unique_ptr<core::ClientConnection> admitted =
                admit(*loop.pollers, connection, peer, loop.https)) {
            nextPoller(loop).keep(std::move(admitted));
        }
    }
}

// Admits every connection waiting at each pass, a pass a sleep period long: the period sets how
// often the loop wakes to save processor time, never how many it may admit, so a flood of
// connections cannot take the honest clients' turn. Admitting never waits for a place: open
// connections are bounded, and a whole request beyond maximum clients waits in its poller.
void Server::runAcceptLoop(AcceptLoop loop) {
    const std::uint64_t startedGeneration = loop.startedGeneration;
    const std::int64_t period = std::int64_t{loop.settings->sleepMilliseconds} * 1000;
    while (keepsRunning(startedGeneration)) {
        admitWaiting(loop);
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
void Server::runPoller(std::shared_ptr<Pollers> pollers, ServingPoller* poller) {
    const std::uint64_t startedGeneration = pollers->startedGeneration;
    if (poller->run([this, startedGeneration] { return keepsRunning(startedGeneration); }) ==
        ServingPoller::RunEnd::Ended) {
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
    serving.admit = [this, raw](platform::Socket connection, const platform::PeerAddress& peer) {
        return admit(*raw, connection, peer, false);
    };
    serving.takePlace = [this, raw] { return takePlace(*raw); };
    serving.givePlaceBack = [this, raw] { givePlaceBack(*raw); };
    serving.continuePolling = [this, weak](ServingPoller* poller) {
        std::shared_ptr<Pollers> share = weak.lock();
        return share && m_workers.run([this, share, poller] { runPoller(share, poller); });
    };
    for (int i = 0; i < count; ++i) {
        pollers->each.push_back(
            std::make_shared<ServingPoller>(*loop.settings, pollers->open, serving));
    }
    return pollers;
}

void Server::wakePollers() {
    std::lock_guard<std::mutex> hold(m_settingsLock);
    if (m_pollers) {
        for (const std::shared_ptr<ServingPoller>& poller : m_pollers->each) {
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

// The lines that say the server started: the addresses of each listener open (HTTPS's with its
// certificate's fingerprint, for a visitor to check), and the warning that a password asked
// without HTTPS crosses the network in clear.
void logStarted(const core::ServerSettings& served, platform::Socket plain,
                platform::Socket https) {
    core::EventLog::write(core::text(core::TextId::ServerStarted));
    if (https != platform::kInvalidSocket) {
        logClientAddresses("https", platform::boundPort(https), platform::takesIpv6Clients(https));
        core::EventLog::write(core::formatText(core::text(core::TextId::CertificateFingerprint),
                                               {served.certificateFingerprint}));
    }
    if (plain != platform::kInvalidSocket) {
        logClientAddresses("http", platform::boundPort(plain), platform::takesIpv6Clients(plain));
    }
    if (served.passwordRequired != 0 && served.httpsEnabled == 0) {
        core::EventLog::write(core::text(core::TextId::PasswordInClear));
    }
}

}  // namespace

// The pollers of the Start on pool threads; false, with none left running, when a thread could
// not be had.
bool Server::startPollers(const AcceptLoop& loop) {
    for (const std::shared_ptr<ServingPoller>& poller : loop.pollers->each) {
        m_pollersRunning.fetch_add(1);
        std::shared_ptr<Pollers> share = loop.pollers;
        ServingPoller* raw = poller.get();
        if (!m_workers.run([this, share, raw] { runPoller(share, raw); })) {
            m_pollersRunning.fetch_sub(1);
            return false;
        }
    }
    return true;
}

// The last poller's share of a shared listener is gone: closed now, and forgotten unless a
// release has already done so.
void Server::letSharedListenerGo(platform::Socket listening) {
    std::lock_guard<std::mutex> hold(m_listenerLock);
    if (m_plain.socket == listening) {
        m_plain.socket = platform::kInvalidSocket;
        m_plain.shared = false;
        m_plain.forCrash.store(static_cast<long>(platform::kInvalidSocket));
        m_plain.port.store(0);
    }
    platform::closeSocket(listening);
}

// One accept loop for a listener just opened, on a pool thread.
bool Server::startAcceptLoop(AcceptLoop loop) {
    {
        std::lock_guard<std::mutex> hold(m_loopLock);
        ++m_loopsActive;
    }
    if (!m_workers.run([this, loop] { runAcceptLoop(loop); })) {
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
    // The workers first: a page asked for as soon as the port opens waits for them.
    core::setPageWorkers(&runPageThroughWorkers);
    startPhpWorkers(settings.phpWorkers);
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
            stopPhpWorkers();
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
    // The pollers take plain connections from the listener themselves; an HTTPS connection is
    // always admitted by its accept loop and handed to a poller, handshake and all.
    const bool pollersAccept =
        plain && loop.settings->sleepMilliseconds == 0 &&
        platform::shareListenerWithPollers(loop.listening, kDeferAcceptSeconds);
    if (pollersAccept) {
        auto shared = std::make_shared<SharedListener>(
            loop.listening, [this](platform::Socket listening) { letSharedListenerGo(listening); });
        {
            std::lock_guard<std::mutex> hold(m_listenerLock);
            m_plain.shared = m_plain.socket == loop.listening;
        }
        for (const std::shared_ptr<ServingPoller>& poller : loop.pollers->each) {
            poller->acceptOn(shared);
        }
    }
    logStarted(*loop.settings, plain ? loop.listening : platform::kInvalidSocket,
               settings.httpsEnabled != 0 ? httpsLoop.listening : platform::kInvalidSocket);
    if (!startPollers(loop)) {
        releaseListener();  // ends the pollers already started
        return false;
    }
    if ((plain && !pollersAccept && !startAcceptLoop(loop)) ||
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
            if (listener->socket == platform::kInvalidSocket) {
                continue;
            }
            // A shared listener is closed by the last poller to let it go: shut down, it
            // accepts nothing more, and no poller meets its descriptor given to another socket.
            platform::shutdownSocket(listener->socket);
            if (!listener->shared) {
                platform::closeSocket(listener->socket);
            }
            listener->shared = false;
            listener->socket = platform::kInvalidSocket;
            listener->forCrash.store(static_cast<long>(platform::kInvalidSocket));
            listener->port.store(0);
        }
    }
    // The poller ends its idle connections at once rather than at its next time-out.
    wakePollers();
    stopPhpWorkers();
}

void Server::giveUpWaiting() {
    std::lock_guard<std::mutex> hold(m_settingsLock);
    if (m_settings) {
        m_settings->timeoutSeconds.store(0);
    }
    if (m_pollers) {
        for (const std::shared_ptr<ServingPoller>& poller : m_pollers->each) {
            poller->wake();
        }
    }
}

int Server::port() const {
    return m_plain.port.load();
}

int Server::httpsPort() const {
    return m_https.port.load();
}

// Read from the descriptor as it is now: one closed meanwhile answers false, and a number already
// reused by another socket at worst names the wrong family for the window's list.
bool Server::takesIpv6Clients() const {
    return platform::takesIpv6Clients(static_cast<platform::Socket>(m_plain.forCrash.load()));
}

bool Server::httpsTakesIpv6Clients() const {
    return platform::takesIpv6Clients(static_cast<platform::Socket>(m_https.forCrash.load()));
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
