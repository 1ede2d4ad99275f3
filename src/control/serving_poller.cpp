#include "control/serving_poller.h"

#include <algorithm>
#include <utility>

#include "core/client_transport.h"
#include "core/password_gate.h"
#include "platform/before_blocking.h"
#include "platform/clock.h"

namespace tolvex::control {

namespace {

constexpr std::int64_t kDescriptorsKept = 256;
constexpr std::int64_t kLargestBound = 4096;
constexpr std::int64_t kSmallestBound = 16;
// The longest wait when no time-out is near, so a stop is seen even if a wake-up were lost.
constexpr std::int64_t kLongestWait = 1000;
// The key the shared listener is watched under; no connection key is this large (the poller's
// own wake-up takes the largest).
constexpr std::uint64_t kListenerKey = ~std::uint64_t{0} - 1;
// The connections taken from the listener at one wake-up, so that a flood of them never keeps
// the connections already held waiting for long.
constexpr int kAcceptsPerWake = 16;
// How long a poller leaves a listener that failed to accept (out of descriptors, or shut down)
// before it watches it again: at once it would only spin.
constexpr std::int64_t kAcceptPause = 10000;  // microseconds

}  // namespace

std::int64_t openConnectionBound(std::int64_t descriptorLimit) {
    return std::clamp((descriptorLimit - kDescriptorsKept) / 2, kSmallestBound, kLargestBound);
}

ServingPoller::ServingPoller(const core::ServerSettings& settings,
                             std::shared_ptr<OpenConnections> open, RequestServing serving)
    : m_settings(settings), m_open(std::move(open)), m_serving(std::move(serving)) {}

void ServingPoller::closedOne() {
    m_open->count.fetch_sub(1);
}

void ServingPoller::wake() {
    m_poller.wake();
}

void ServingPoller::placeFreed() {
    if (m_readyWaiting.load()) {
        m_poller.wake();
    }
}

bool ServingPoller::makeRoomForOne(std::int64_t seen) {
    {
        std::lock_guard<std::mutex> hold(m_roomLock);
        if (m_longestIdleSince.load(std::memory_order_relaxed) != seen) {
            return false;
        }
        // Until this poller has made the room and told its new longest idle, its next oldest
        // stands for it: asked again on its old figure, it would close a connection younger
        // than the other pollers' longest idle.
        ++m_roomWanted;
        const auto next = static_cast<std::size_t>(m_roomWanted);
        m_longestIdleSince.store(next < kOldestTold ? m_oldestSince[next] : INT64_MAX,
                                 std::memory_order_relaxed);
    }
    m_poller.wake();
    return true;
}

std::int64_t ServingPoller::longestIdleSince() const {
    return m_longestIdleSince.load(std::memory_order_relaxed);
}

void ServingPoller::acceptOn(std::shared_ptr<SharedListener> listener) {
    m_listener = std::move(listener);
}

void ServingPoller::keep(std::unique_ptr<core::ClientConnection> connection) {
    {
        std::lock_guard<std::mutex> hold(m_incomingLock);
        if (!m_ended) {
            m_incoming.push_back(std::move(connection));
        }
    }
    if (connection) {
        core::endWaitingConnection(*connection, core::WaitEnd::ServerDown);
        closedOne();
        return;
    }
    // A poller that is not waiting looks at what came in before it waits again.
    if (m_sleeping.exchange(false)) {
        m_poller.wake();
    }
}

std::int64_t ServingPoller::timeoutMicroseconds() const {
    return std::int64_t{m_settings.timeoutSeconds.load()} * 1000000;
}

// The poller must let go of a socket before it is closed: a new socket given the same handle
// could be taken for it.
void ServingPoller::letGo(Held& held) {
    if (held.key != 0) {
        m_poller.unwatch(held.connection->socket);
        m_byKey.erase(held.key);
        held.key = 0;
    }
}

void ServingPoller::closeHeld(HeldList& list, HeldList::iterator at) {
    letGo(*at);
    core::closeConnection(*at->connection);
    closedOne();
    list.erase(at);
}

void ServingPoller::endHeld(HeldList& list, HeldList::iterator at, core::WaitEnd reason) {
    letGo(*at);
    core::endWaitingConnection(*at->connection, reason);
    closedOne();
    list.erase(at);
}

// A whole request brings no more readiness: it waits for a place instead of the socket.
void ServingPoller::toReady(HeldList& list, HeldList::iterator at) {
    letGo(*at);
    m_ready.splice(m_ready.end(), list, at);
    m_readyWaiting.store(true);
}

// A whole request whose client must wait before its password is checked: neither watched nor
// timed until then.
void ServingPoller::holdUntil(HeldList& list, HeldList::iterator at, std::int64_t dueAt) {
    letGo(*at);
    at->dueAt = dueAt;
    m_backingOff.splice(m_backingOff.end(), list, at);
}

// The connections whose back-off has ended go on where they stopped: false when the polling
// moved to another thread while one was served.
bool ServingPoller::releaseDue(std::int64_t now) {  // elapsed microseconds
    for (auto at = m_backingOff.begin(); at != m_backingOff.end();) {
        auto next = std::next(at);
        if (at->dueAt * 1000 <= now) {
            at->since = now;
            m_waiting.splice(m_waiting.end(), m_backingOff, at);
            if (advance(at, true, false) == Step::Moved) {
                return false;
            }
        }
        at = next;
    }
    return true;
}

// Watches the connection for what it waits for, from waitsFrom on or from the last moves of its
// body or answer, behind the others once that changed: false, ending it, when the system
// refused.
bool ServingPoller::keepWaiting(HeldList& list, HeldList::iterator at, bool forRoom,
                                std::int64_t waitsFrom) {
    Held& held = *at;
    const platform::Socket socket = held.connection->socket;
    const platform::Readiness wanted =
        forRoom ? platform::Readiness::Writable : platform::Readiness::Readable;
    bool watched = true;
    if (held.key == 0) {
        held.key = m_nextKey++;
        watched = m_poller.watch(socket, held.key, wanted);
        if (watched) {
            m_byKey[held.key] = at;
        } else {
            held.key = 0;
        }
    } else if (held.forRoom != forRoom) {
        watched = m_poller.rewatch(socket, held.key, wanted);
        if (!watched) {
            m_byKey.erase(held.key);
            held.key = 0;
        }
    }
    if (!watched) {
        endHeld(list, at, core::WaitEnd::MakingRoom);
        return false;
    }
    held.forRoom = forRoom;
    const std::int64_t since =
        std::max({held.since, held.connection->pace.lastProgressAt * 1000, waitsFrom});
    if (since != held.since || &list != &m_waiting) {
        held.since = since;
        held.lookedAtOnTime = false;
        m_waiting.splice(m_waiting.end(), list, at);
    }
    return true;
}

// Moves a held connection of m_waiting on as far as it goes without waiting: sends what its
// answer has queued, then takes what arrived (received afresh, or only what the inbox holds),
// and serves a whole request here when serveNow and nobody waits for a place before it.
ServingPoller::Step ServingPoller::advance(HeldList::iterator at, bool serveNow, bool receive) {
    core::ClientConnection& connection = *at->connection;
    // A TLS handshake waits here like a request: timed the same, holding no thread.
    switch (core::advanceHandshake(connection)) {
        case core::HandshakeStep::Waiting:
            return keepWaiting(m_waiting, at, core::transportWantsRoom(connection)) ? Step::Waiting
                                                                                    : Step::Ended;
        case core::HandshakeStep::Failed:
            closeHeld(m_waiting, at);
            return Step::Ended;
        case core::HandshakeStep::PlainHttp:
            receive = true;
            break;
        case core::HandshakeStep::Done:
            break;
    }
    if (!connection.outgoing.empty()) {
        switch (core::sendQueued(connection)) {
            case core::Sending::Pending:
                return keepWaiting(m_waiting, at, true) ? Step::Waiting : Step::Ended;
            case core::Sending::TooSlow:
                endHeld(m_waiting, at, core::WaitEnd::TooSlow);
                return Step::Ended;
            case core::Sending::Broken:
                closeHeld(m_waiting, at);
                return Step::Ended;
            case core::Sending::Done:
                if (!core::readsOn(connection)) {
                    closeHeld(m_waiting, at);
                    return Step::Ended;
                }
                receive = true;  // nothing was read while the answer went out
                break;
        }
    }
    switch (receive ? core::receiveArrived(connection) : core::arrivedSoFar(connection)) {
        case core::Arrival::NothingSent:
            // Nothing to log or answer: the client is done with the connection.
            closeHeld(m_waiting, at);
            return Step::Ended;
        case core::Arrival::TooSlow:
            endHeld(m_waiting, at, core::WaitEnd::TooSlow);
            return Step::Ended;
        case core::Arrival::Incomplete:
            // A "100 Continue" that did not go out whole waits for room first.
            return keepWaiting(m_waiting, at,
                               !connection.outgoing.empty() || core::transportWantsRoom(connection))
                       ? Step::Waiting
                       : Step::Ended;
        case core::Arrival::Complete:
            break;
    }
    if (const std::int64_t dueAt = core::credentialsCheckDueAt(connection); dueAt != 0) {
        holdUntil(m_waiting, at, dueAt);
        return Step::Waiting;
    }
    if (!serveNow || !m_ready.empty()) {
        toReady(m_waiting, at);  // behind those that wait for a place already
        return Step::Ready;
    }
    switch (serve(m_waiting, at)) {
        case Served::NoPlace:
            toReady(m_waiting, at);
            return Step::Ready;
        case Served::Moved:
            return Step::Moved;
        case Served::Kept:
            return Step::Waiting;
        default:
            return Step::Ended;
    }
}

void ServingPoller::takeIncoming(std::int64_t now) {
    std::vector<std::unique_ptr<core::ClientConnection>> incoming;
    {
        std::lock_guard<std::mutex> hold(m_incomingLock);
        if (m_incoming.empty()) {
            return;
        }
        incoming.swap(m_incoming);
    }
    for (std::unique_ptr<core::ClientConnection>& connection : incoming) {
        // A connection just admitted has most often brought its request by now: one receive
        // spares it a turn through the poll. One coming back after an answer was just found
        // without a next request, or has the rest of its answer to send first.
        const bool fresh = connection->requestsServed == 0 && connection->inbox.empty() &&
                           connection->outgoing.empty();
        Held held;
        held.connection = std::move(connection);
        held.since = now;
        advance(m_waiting.insert(m_waiting.end(), std::move(held)), false, fresh);
    }
}

// Serves the whole request of a held connection on this thread. Before the answer could hold
// the thread up, the connection leaves the poller's lists and another thread takes the polling
// over (Moved); this thread then finishes the request and hands the connection back like any
// other thread would. The place goes back as soon as the answer is made: what the socket did not
// take of it waits here for room.
ServingPoller::Served ServingPoller::serve(HeldList& list, HeldList::iterator at) {
    if (!m_serving.takePlace()) {
        return Served::NoPlace;
    }
    struct Moving {
        ServingPoller* self;
        HeldList* list;
        HeldList::iterator at;
        platform::Socket socket;
        bool detached = false;
        bool moved = false;
    } moving{this, &list, at, at->connection->socket};
    std::unique_ptr<core::ClientConnection> connection = std::move(at->connection);
    // One pointer captured: the step is set for every request and must not allocate.
    platform::setBeforeBlocking([&moving] {
        ServingPoller* self = moving.self;
        // The thread that polls next must never see this socket while it is served here.
        if (moving.at->key != 0) {
            self->m_poller.unwatch(moving.socket);
            self->m_byKey.erase(moving.at->key);
        }
        moving.list->erase(moving.at);
        moving.detached = true;
        moving.moved = self->m_serving.continuePolling(self);
    });
    bool stays = core::serveRequests(*connection);
    platform::setBeforeBlocking({});
    if (moving.detached) {
        if (stays) {
            keep(std::move(connection));
        } else {
            core::closeConnection(*connection);
            closedOne();
        }
        m_serving.givePlaceBack();
        return moving.moved ? Served::Moved : Served::Detached;
    }
    m_serving.givePlaceBack();
    at->connection = std::move(connection);
    if (!stays) {
        closeHeld(list, at);
        return Served::Closed;
    }
    // A request sent ahead whose client is now in its password back-off.
    if (const std::int64_t dueAt = core::credentialsCheckDueAt(*at->connection);
        dueAt != 0 && at->connection->outgoing.empty()) {
        holdUntil(list, at, dueAt);
        return Served::Kept;
    }
    if (!keepWaiting(list, at, !at->connection->outgoing.empty(),
                     platform::elapsedMicroseconds())) {
        return Served::Closed;
    }
    // A TLS session may hold the next request already decrypted, which the socket no longer
    // shows as readable: it is read now rather than waited for.
    if (at->connection->outgoing.empty() && core::clientInputBuffered(*at->connection)) {
        const Step step = advance(at, true, true);
        return step == Step::Moved   ? Served::Moved
               : step == Step::Ended ? Served::Closed
                                     : Served::Kept;
    }
    return Served::Kept;
}

void ServingPoller::watchListener(std::int64_t now) {
    if (m_listener && !m_listenerWatched && now >= m_listenerRetryAt) {
        m_listenerWatched = m_poller.watchSharedListener(m_listener->socket, kListenerKey);
        if (!m_listenerWatched) {
            m_listenerRetryAt = now + kAcceptPause;
        }
    }
}

// Takes the connections waiting on the shared listener, each admitted and, when its request came
// with it, served here at once. False when the polling moved to another thread meanwhile.
bool ServingPoller::acceptWaiting() {
    for (int taken = 0; taken < kAcceptsPerWake; ++taken) {
        platform::PeerAddress peer;
        bool noneWaiting = false;
        platform::Socket socket =
            platform::acceptConnection(m_listener->socket, &peer, &noneWaiting);
        if (socket == platform::kInvalidSocket) {
            if (!noneWaiting) {
                m_poller.unwatch(m_listener->socket);
                m_listenerWatched = false;
                m_listenerRetryAt = platform::elapsedMicroseconds() + kAcceptPause;
            }
            return true;
        }
        std::unique_ptr<core::ClientConnection> connection = m_serving.admit(socket, peer);
        if (!connection) {
            continue;
        }
        Held held;
        held.connection = std::move(connection);
        held.since = platform::elapsedMicroseconds();
        if (advance(m_waiting.insert(m_waiting.end(), std::move(held)), true, true) ==
            Step::Moved) {
            return false;
        }
    }
    return true;
}

bool ServingPoller::takeArrivals(const std::vector<std::uint64_t>& keys) {
    for (std::uint64_t key : keys) {
        if (key == kListenerKey) {
            if (!acceptWaiting()) {
                return false;
            }
            continue;
        }
        auto found = m_byKey.find(key);
        if (found != m_byKey.end() && advance(found->second, true, true) == Step::Moved) {
            return false;
        }
    }
    return true;
}

bool ServingPoller::serveReady() {
    while (!m_ready.empty()) {
        Served served = serve(m_ready, m_ready.begin());
        if (served == Served::NoPlace) {
            return true;  // a place frees up with placeFreed()
        }
        if (served == Served::Moved) {
            return false;
        }
    }
    m_readyWaiting.store(false);
    return true;
}

// A connection silent for the time-out is ended. One waiting for room is looked at once first:
// the system tells of room only once much of the socket's buffer is free, and a slow client
// may have taken a little meanwhile.
void ServingPoller::endOverdue(std::int64_t now) {
    const std::int64_t timeout = timeoutMicroseconds();
    while (!m_waiting.empty() && now - m_waiting.front().since > timeout) {
        Held& front = m_waiting.front();
        if (front.forRoom && !front.lookedAtOnTime && timeout > 0) {
            front.lookedAtOnTime = true;
            advance(m_waiting.begin(), false, false);
            continue;
        }
        endHeld(m_waiting, m_waiting.begin(), core::WaitEnd::TimeOut);
    }
}

// Under the lock with the figures told, so that an admission asking meanwhile reads them as they
// are once the room is made, not as they were before.
void ServingPoller::makeRoom() {
    std::lock_guard<std::mutex> hold(m_roomLock);
    if (m_roomWanted == 0) {
        return;
    }
    for (; m_roomWanted > 0 && !m_waiting.empty(); --m_roomWanted) {
        endHeld(m_waiting, m_waiting.begin(), core::WaitEnd::MakingRoom);
    }
    m_roomWanted = 0;
    tellLongestIdle();
}

void ServingPoller::publishLongestIdle() {
    std::lock_guard<std::mutex> hold(m_roomLock);
    if (m_roomWanted == 0) {
        tellLongestIdle();  // else told once the room is made
    }
}

void ServingPoller::tellLongestIdle() {
    m_oldestSince.fill(INT64_MAX);
    std::size_t told = 0;
    for (auto at = m_waiting.begin(); at != m_waiting.end() && told < kOldestTold; ++at) {
        m_oldestSince[told++] = at->since;
    }
    m_longestIdleSince.store(m_oldestSince[0], std::memory_order_relaxed);
}

std::int64_t ServingPoller::nextWaitMilliseconds(std::int64_t now) const {
    std::int64_t dueIn = kLongestWait * 1000;
    if (!m_waiting.empty()) {
        dueIn = std::min(dueIn, m_waiting.front().since + timeoutMicroseconds() - now + 1);
    }
    if (m_listener && !m_listenerWatched) {
        dueIn = std::min(dueIn, m_listenerRetryAt - now);
    }
    for (const Held& held : m_backingOff) {
        dueIn = std::min(dueIn, held.dueAt * 1000 - now);
    }
    // Rounded up: a wait that ends before its due time only comes back to wait again.
    return std::clamp<std::int64_t>((dueIn + 999) / 1000, 0, kLongestWait);
}

void ServingPoller::endAll() {
    if (m_listener) {
        if (m_listenerWatched) {
            m_poller.unwatch(m_listener->socket);
            m_listenerWatched = false;
        }
        m_listener.reset();  // the last poller to end closes it
    }
    std::vector<std::unique_ptr<core::ClientConnection>> incoming;
    {
        std::lock_guard<std::mutex> hold(m_incomingLock);
        m_ended = true;
        incoming.swap(m_incoming);
    }
    while (!m_waiting.empty()) {
        endHeld(m_waiting, m_waiting.begin(), core::WaitEnd::ServerDown);
    }
    while (!m_ready.empty()) {
        endHeld(m_ready, m_ready.begin(), core::WaitEnd::ServerDown);
    }
    while (!m_backingOff.empty()) {
        endHeld(m_backingOff, m_backingOff.begin(), core::WaitEnd::ServerDown);
    }
    for (std::unique_ptr<core::ClientConnection>& connection : incoming) {
        core::endWaitingConnection(*connection, core::WaitEnd::ServerDown);
        closedOne();
    }
    publishLongestIdle();
}

ServingPoller::RunEnd ServingPoller::run(const std::function<bool()>& keepsRunning) {
    if (!m_poller.isOpen()) {
        endAll();
        return RunEnd::Ended;
    }
    std::vector<std::uint64_t> arrived;
    while (keepsRunning()) {
        std::int64_t now = platform::elapsedMicroseconds();
        // Room is made among the connections held before this pass: the accept loop asks for
        // it before it hands in the connection it admitted, which must not be the one closed.
        makeRoom();
        takeIncoming(now);
        watchListener(now);
        if (!serveReady() || !releaseDue(now)) {
            return RunEnd::Moved;
        }
        endOverdue(now);
        publishLongestIdle();
        // Announced before the last look at what came in: a connection handed in after that
        // look finds the flag and wakes the wait.
        m_sleeping.store(true);
        std::int64_t wait = nextWaitMilliseconds(now);
        {
            std::lock_guard<std::mutex> hold(m_incomingLock);
            if (!m_incoming.empty()) {
                wait = 0;
            }
        }
        bool waited = m_poller.wait(wait, &arrived);
        m_sleeping.store(false);
        if (!waited) {
            break;
        }
        if (!takeArrivals(arrived)) {
            return RunEnd::Moved;
        }
    }
    endAll();
    return RunEnd::Ended;
}

}  // namespace tolvex::control
