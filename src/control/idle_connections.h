// The connections of one Start that wait for a request, before their first or between two: they
// hold no worker thread. One thread polls them all, takes what arrives into each connection's
// inbox, and hands a connection on once a whole request is there; a connection that stays
// silent or incomplete for the time-out is ended, and so is the one idle the longest when the
// open connections reach their bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/client_connection.h"
#include "core/connection.h"
#include "platform/poller.h"

namespace tolvex::control {

// The most connections open at once: well above any usual maximum of clients, and within the
// descriptors the process may open (descriptorLimit), keeping 256 for files, pipes and the
// listener. Pure.
std::int64_t openConnectionBound(std::int64_t descriptorLimit);

class IdleConnections {
public:
    // Takes a connection that holds a whole request off the poller: true when it took it (the
    // connection now belongs to a worker), false when no worker place is free (the connection
    // stays, and is offered again after the next wake()). Called on the poller's thread.
    using HandOn = std::function<bool(std::unique_ptr<core::ClientConnection>&)>;

    explicit IdleConnections(std::int64_t openBound);
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    // The poller loop, on the thread that calls it, until keepsRunning says no: then every
    // connection still held is ended (server down) and keep() closes what it is given. Once per
    // object. Returns false at once, holding nothing, when the system gave no poller.
    bool run(const std::function<bool()>& keepsRunning, const HandOn& handOn);

    // Gives the poller a connection to hold: one just admitted, or one whose answer is out and
    // that stays open. Once the poller has ended it ends the connection itself. Any thread.
    void keep(std::unique_ptr<core::ClientConnection> connection);

    // Makes the poller look again at once: the server stopped, or the time-out changed. Any
    // thread.
    void wake();

    // Tells the poller that a worker place became free: wakes it only when a whole request
    // waits for one. Any thread (a worker, once it has counted its request out).
    void placeFreed();

    // Counts a connection opened (the accept loop, at admission) or closed by someone other than
    // the poller (a worker, the accept loop). The poller makes room when the count passes the
    // bound. Any thread.
    void countOpened();
    void countClosed();
    std::int64_t openCount() const;

private:
    struct Held {
        std::unique_ptr<core::ClientConnection> connection;
        std::uint64_t key = 0;
        std::int64_t waitingSince = 0;
    };
    using Waiting = std::list<Held>;

    void takeIncoming(std::int64_t now);
    void takeArrivals(const std::vector<std::uint64_t>& keys);
    void handOnReady(const HandOn& handOn);
    void endOverdue(std::int64_t now);
    void makeRoom();
    void endWaiting(Waiting::iterator at, core::WaitEnd reason);
    void endAll();
    std::int64_t nextWaitMilliseconds(std::int64_t now) const;
    std::int64_t timeoutMilliseconds() const;

    platform::ReadinessPoller m_poller;
    const std::int64_t m_openBound;
    std::atomic<std::int64_t> m_open{0};
    std::atomic<bool> m_readyWaiting{false};  // a whole request waits for a worker place

    // Handed over by other threads, not yet taken by the poller.
    std::mutex m_incomingLock;
    std::vector<std::unique_ptr<core::ClientConnection>> m_incoming;  // guarded
    bool m_ended = false;                                             // guarded

    // The poller thread's own: the watched connections in the order they began to wait (so the
    // first is the one idle the longest, and the first to time out), and the ones whose request
    // is whole, waiting for a worker place, in the order they became so.
    Waiting m_waiting;
    std::unordered_map<std::uint64_t, Waiting::iterator> m_byKey;
    std::deque<std::unique_ptr<core::ClientConnection>> m_ready;
    std::uint64_t m_nextKey = 1;
};

}  // namespace tolvex::control
