#include "control/idle_connections.h"

#include <algorithm>

#include "platform/before_blocking.h"
#include "platform/clock.h"

namespace tolvex::control {

namespace {

constexpr std::int64_t kDescriptorsKept = 256;
constexpr std::int64_t kLargestBound = 4096;
constexpr std::int64_t kSmallestBound = 16;
// The longest wait when no time-out is near, so a stop is seen even if a wake-up were lost.
constexpr std::int64_t kLongestWait = 1000;

}  // namespace

std::int64_t openConnectionBound(std::int64_t descriptorLimit) {
    return std::clamp(descriptorLimit - kDescriptorsKept, kSmallestBound, kLargestBound);
}

IdleConnections::IdleConnections(const core::ServerSettings& settings,
                                 std::shared_ptr<OpenConnections> open, RequestServing serving)
    : m_settings(settings), m_open(std::move(open)), m_serving(std::move(serving)) {}

void IdleConnections::closedOne() {
    m_open->count.fetch_sub(1);
}

void IdleConnections::wake() {
    m_poller.wake();
}

void IdleConnections::placeFreed() {
    if (m_readyWaiting.load()) {
        m_poller.wake();
    }
}

void IdleConnections::makeRoomForOne() {
    m_roomWanted.fetch_add(1);
    m_poller.wake();
}

std::int64_t IdleConnections::longestIdleSince() const {
    return m_longestIdleSince.load(std::memory_order_relaxed);
}

void IdleConnections::keep(std::unique_ptr<core::ClientConnection> connection) {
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

std::int64_t IdleConnections::timeoutMilliseconds() const {
    return std::int64_t{m_settings.timeoutSeconds.load()} * 1000;
}

void IdleConnections::toReady(HeldList::iterator at) {
    m_poller.unwatch(at->connection->socket);
    m_byKey.erase(at->key);
    m_ready.splice(m_ready.end(), m_waiting, at);
    m_readyWaiting.store(true);
}

void IdleConnections::takeIncoming(std::int64_t now) {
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
        // without a next request.
        core::Arrival arrival = connection->requestsServed == 0 && connection->inbox.empty()
                                    ? core::receiveArrived(*connection)
                                    : core::arrivedSoFar(*connection);
        if (arrival == core::Arrival::NothingSent) {
            core::closeConnection(*connection);
            closedOne();
            continue;
        }
        if (arrival == core::Arrival::TooSlow) {
            core::endWaitingConnection(*connection, core::WaitEnd::TooSlow);
            closedOne();
            continue;
        }
        Held held;
        held.connection = std::move(connection);
        held.waitingSince = now;
        // A request already whole (pipelined, or admitted while every place was taken) brings
        // no more readiness: it waits for a place instead of the socket.
        if (arrival == core::Arrival::Complete) {
            m_ready.push_back(std::move(held));
            m_readyWaiting.store(true);
            continue;
        }
        held.key = m_nextKey++;
        if (!m_poller.watch(held.connection->socket, held.key)) {
            core::endWaitingConnection(*held.connection, core::WaitEnd::MakingRoom);
            closedOne();
            continue;
        }
        std::uint64_t key = held.key;
        m_byKey[key] = m_waiting.insert(m_waiting.end(), std::move(held));
    }
}

// Serves the whole request of a held connection on this thread. Before the answer could hold
// the thread up, the connection leaves the poller's lists and another thread takes the polling
// over (Moved); this thread then finishes the request and hands the connection back like any
// other thread would.
IdleConnections::Served IdleConnections::serve(HeldList& list, HeldList::iterator at) {
    if (!m_serving.takePlace()) {
        return Served::NoPlace;
    }
    struct Moving {
        IdleConnections* self;
        HeldList* list;
        HeldList::iterator at;
        platform::Socket socket;
        bool detached = false;
        bool moved = false;
    } moving{this, &list, at, at->connection->socket};
    std::unique_ptr<core::ClientConnection> connection = std::move(at->connection);
    // One pointer captured: the step is set for every request and must not allocate.
    platform::setBeforeBlocking([&moving] {
        IdleConnections* self = moving.self;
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
    if (!stays) {
        if (at->key != 0) {
            m_poller.unwatch(connection->socket);
            m_byKey.erase(at->key);
        }
        core::closeConnection(*connection);
        list.erase(at);
        closedOne();
        return Served::Closed;
    }
    at->connection = std::move(connection);
    at->waitingSince = platform::elapsedMilliseconds();
    if (at->key == 0) {
        at->key = m_nextKey++;
        if (!m_poller.watch(at->connection->socket, at->key)) {
            core::endWaitingConnection(*at->connection, core::WaitEnd::MakingRoom);
            list.erase(at);
            closedOne();
            return Served::Closed;
        }
        m_byKey[at->key] = at;
    }
    m_waiting.splice(m_waiting.end(), list, at);
    return Served::Kept;
}

bool IdleConnections::takeArrivals(const std::vector<std::uint64_t>& keys) {
    for (std::uint64_t key : keys) {
        auto found = m_byKey.find(key);
        if (found == m_byKey.end()) {
            continue;
        }
        HeldList::iterator at = found->second;
        switch (core::receiveArrived(*at->connection)) {
            case core::Arrival::Incomplete:
                // Bytes of a body are a sign of life, those of a head are not: the time-out of
                // a body counts from its last bytes.
                if (at->connection->pace.lastProgressAt > at->waitingSince) {
                    at->waitingSince = at->connection->pace.lastProgressAt;
                    m_waiting.splice(m_waiting.end(), m_waiting, at);
                }
                break;
            case core::Arrival::TooSlow:
                endHeld(m_waiting, at, core::WaitEnd::TooSlow);
                break;
            case core::Arrival::NothingSent:
                // Nothing to log or answer: the client is done with the connection.
                m_poller.unwatch(at->connection->socket);
                core::closeConnection(*at->connection);
                closedOne();
                m_byKey.erase(found);
                m_waiting.erase(at);
                break;
            case core::Arrival::Complete:
                if (!m_ready.empty()) {
                    toReady(at);  // behind those that wait for a place already
                    break;
                }
                switch (serve(m_waiting, at)) {
                    case Served::NoPlace:
                        toReady(at);
                        break;
                    case Served::Moved:
                        return false;
                    default:
                        break;
                }
                break;
        }
    }
    return true;
}

bool IdleConnections::serveReady() {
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

void IdleConnections::endHeld(HeldList& list, HeldList::iterator at, core::WaitEnd reason) {
    if (at->key != 0) {
        m_poller.unwatch(at->connection->socket);
        m_byKey.erase(at->key);
    }
    core::endWaitingConnection(*at->connection, reason);
    closedOne();
    list.erase(at);
}

void IdleConnections::endOverdue(std::int64_t now) {
    const std::int64_t timeout = timeoutMilliseconds();
    while (!m_waiting.empty() && now - m_waiting.front().waitingSince > timeout) {
        endHeld(m_waiting, m_waiting.begin(), core::WaitEnd::TimeOut);
    }
}

void IdleConnections::makeRoom() {
    while (m_roomWanted.load() > 0) {
        m_roomWanted.fetch_sub(1);
        if (!m_waiting.empty()) {
            endHeld(m_waiting, m_waiting.begin(), core::WaitEnd::MakingRoom);
        }
    }
}

void IdleConnections::publishLongestIdle() {
    m_longestIdleSince.store(m_waiting.empty() ? INT64_MAX : m_waiting.front().waitingSince,
                             std::memory_order_relaxed);
}

std::int64_t IdleConnections::nextWaitMilliseconds(std::int64_t now) const {
    if (m_waiting.empty()) {
        return kLongestWait;
    }
    std::int64_t dueIn = m_waiting.front().waitingSince + timeoutMilliseconds() - now + 1;
    return std::clamp<std::int64_t>(dueIn, 0, kLongestWait);
}

void IdleConnections::endAll() {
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
    for (std::unique_ptr<core::ClientConnection>& connection : incoming) {
        core::endWaitingConnection(*connection, core::WaitEnd::ServerDown);
        closedOne();
    }
    publishLongestIdle();
}

IdleConnections::RunEnd IdleConnections::run(const std::function<bool()>& keepsRunning) {
    if (!m_poller.isOpen()) {
        endAll();
        return RunEnd::Ended;
    }
    std::vector<std::uint64_t> arrived;
    while (keepsRunning()) {
        std::int64_t now = platform::elapsedMilliseconds();
        takeIncoming(now);
        makeRoom();
        if (!serveReady()) {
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
