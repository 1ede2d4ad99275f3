#include "control/idle_connections.h"

#include <algorithm>

#include "core/connection.h"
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

IdleConnections::IdleConnections(std::int64_t openBound) : m_openBound(openBound) {}

void IdleConnections::countOpened() {
    m_open.fetch_add(1);
}

void IdleConnections::countClosed() {
    m_open.fetch_sub(1);
}

std::int64_t IdleConnections::openCount() const {
    return m_open.load();
}

void IdleConnections::wake() {
    m_poller.wake();
}

void IdleConnections::placeFreed() {
    if (m_readyWaiting.load()) {
        m_poller.wake();
    }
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
        countClosed();
        return;
    }
    m_poller.wake();
}

std::int64_t IdleConnections::timeoutMilliseconds() const {
    // Every connection of one Start is served under the same snapshot.
    const core::ServerSettings* settings =
        m_waiting.empty() ? nullptr : m_waiting.front().connection->settings;
    return settings == nullptr ? kLongestWait
                               : std::int64_t{settings->timeoutSeconds.load()} * 1000;
}

void IdleConnections::takeIncoming(std::int64_t now) {
    std::vector<std::unique_ptr<core::ClientConnection>> incoming;
    {
        std::lock_guard<std::mutex> hold(m_incomingLock);
        incoming.swap(m_incoming);
    }
    for (std::unique_ptr<core::ClientConnection>& connection : incoming) {
        // A request already whole (pipelined, or admitted while the workers were all busy)
        // brings no more readiness: it waits for a worker place instead of the socket.
        core::Arrival arrival = core::arrivedSoFar(*connection);
        if (arrival == core::Arrival::NothingSent) {
            core::closeConnection(*connection);
            countClosed();
            continue;
        }
        if (arrival == core::Arrival::Complete) {
            m_ready.push_back(std::move(connection));
            continue;
        }
        std::uint64_t key = m_nextKey++;
        if (!m_poller.watch(connection->socket, key)) {
            core::endWaitingConnection(*connection, core::WaitEnd::MakingRoom);
            countClosed();
            continue;
        }
        Held held;
        held.connection = std::move(connection);
        held.key = key;
        held.waitingSince = now;
        m_byKey[key] = m_waiting.insert(m_waiting.end(), std::move(held));
    }
}

void IdleConnections::takeArrivals(const std::vector<std::uint64_t>& keys) {
    for (std::uint64_t key : keys) {
        auto found = m_byKey.find(key);
        if (found == m_byKey.end()) {
            continue;
        }
        Waiting::iterator at = found->second;
        switch (core::receiveArrived(*at->connection)) {
            case core::Arrival::Incomplete:
                break;
            case core::Arrival::NothingSent:
                // Nothing to log or answer: the client is done with the connection.
                m_poller.unwatch(at->connection->socket);
                core::closeConnection(*at->connection);
                countClosed();
                m_byKey.erase(found);
                m_waiting.erase(at);
                break;
            case core::Arrival::Complete:
                m_poller.unwatch(at->connection->socket);
                m_ready.push_back(std::move(at->connection));
                m_byKey.erase(found);
                m_waiting.erase(at);
                break;
        }
    }
}

void IdleConnections::handOnReady(const HandOn& handOn) {
    while (!m_ready.empty()) {
        m_readyWaiting.store(true);
        if (!handOn(m_ready.front())) {
            return;  // a worker place frees up with a wake()
        }
        m_ready.pop_front();
    }
    m_readyWaiting.store(false);
}

void IdleConnections::endWaiting(Waiting::iterator at, core::WaitEnd reason) {
    m_poller.unwatch(at->connection->socket);
    core::endWaitingConnection(*at->connection, reason);
    countClosed();
    m_byKey.erase(at->key);
    m_waiting.erase(at);
}

void IdleConnections::endOverdue(std::int64_t now) {
    const std::int64_t timeout = timeoutMilliseconds();
    while (!m_waiting.empty() && now - m_waiting.front().waitingSince > timeout) {
        endWaiting(m_waiting.begin(), core::WaitEnd::TimeOut);
    }
}

void IdleConnections::makeRoom() {
    while (m_open.load() > m_openBound && !m_waiting.empty()) {
        endWaiting(m_waiting.begin(), core::WaitEnd::MakingRoom);
    }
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
    for (std::unique_ptr<core::ClientConnection>& connection : incoming) {
        m_ready.push_back(std::move(connection));
    }
    while (!m_waiting.empty()) {
        endWaiting(m_waiting.begin(), core::WaitEnd::ServerDown);
    }
    for (std::unique_ptr<core::ClientConnection>& connection : m_ready) {
        core::endWaitingConnection(*connection, core::WaitEnd::ServerDown);
        countClosed();
    }
    m_ready.clear();
}

bool IdleConnections::run(const std::function<bool()>& keepsRunning, const HandOn& handOn) {
    if (!m_poller.isOpen()) {
        endAll();
        return false;
    }
    std::vector<std::uint64_t> arrived;
    while (keepsRunning()) {
        std::int64_t now = platform::elapsedMilliseconds();
        takeIncoming(now);
        makeRoom();
        handOnReady(handOn);
        endOverdue(now);
        if (!m_poller.wait(nextWaitMilliseconds(now), &arrived)) {
            break;
        }
        takeArrivals(arrived);
    }
    endAll();
    return true;
}

}  // namespace tolvex::control
