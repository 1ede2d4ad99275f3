// The connections of one Start that wait on their client: for a request, before their first or
// between two, for the rest of a request's body, or for room to send the rest of an answer. They
// hold no thread and no place of their own. A few pollers (one per processor) share them out;
// each polls its connections, takes what arrives (a request's head into the inbox, its body
// into the body reader), sends on what an answer has queued when its socket has room, and serves
// a request on its own thread once the request is whole with its body, while fewer than maximum
// clients are being served. The place is given back as soon as the answer is made, whatever of
// it is still queued. Before that thread could be held up (a script run), the polling moves to
// another thread and the request is finished where it began. A connection that stays silent for
// the time-out (no request, no more of its body, no room taken for its answer), or whose body or
// answer moves slower than the minimum rate, is ended; the one waiting the longest makes room
// when the open connections reach their bound. A whole request whose client is in its password
// back-off is held, unwatched, until the back-off ends.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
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
// listener, and one more for each connection, which may hold a file open while it waits on its
// client (the file its answer sends, a spool of its body or answer). Pure.
std::int64_t openConnectionBound(std::int64_t descriptorLimit);

// The open connections of one Start, counted across its pollers against their bound. Any
// thread.
struct OpenConnections {
    explicit OpenConnections(std::int64_t limit) : bound(limit) {}
    std::atomic<std::int64_t> count{0};
    const std::int64_t bound;
};

// A listener the pollers of a Start accept on themselves. Each poller holds a share and lets it
// go when it ends; the last one closes it through close, so that no poller ever accepts on a
// descriptor the system has meanwhile given to another socket (a Stop only shuts it down).
struct SharedListener {
    SharedListener(platform::Socket listening, std::function<void(platform::Socket)> closing)
        : socket(listening), close(std::move(closing)) {}
    SharedListener(const SharedListener&) = delete;
    SharedListener& operator=(const SharedListener&) = delete;
    ~SharedListener() { close(socket); }
    const platform::Socket socket;
    const std::function<void(platform::Socket)> close;
};

// What a poller needs of the server to admit a connection and serve a request on its own
// thread.
struct RequestServing {
    // Admits a connection the poller accepted itself: announces it, refuses (closes) it when its
    // address is black-listed, counts it among the open connections (room is made past their
    // bound) and returns it to hold; null when refused.
    std::function<std::unique_ptr<core::ClientConnection>(platform::Socket,
                                                          const platform::PeerAddress&)>
        admit;
    // Takes a place among maximum clients: false, taking nothing, when every place is taken.
    std::function<bool()> takePlace;
    // Gives the place back once the answer is out (and tells the window).
    std::function<void()> givePlaceBack;
    // Has another thread call run() on this poller, from the poller's thread just before it
    // could be held up: false when no thread could be had (the polling then waits for the
    // answer).
    std::function<bool(class ServingPoller*)> continuePolling;
};

class ServingPoller {
public:
    enum class RunEnd {
        Ended,  // the Start ended: every connection held was ended
        Moved,  // the polling went on on another thread (run() was called there)
    };

    // settings: the snapshot of the Start, which outlives the poller (its time-out is read
    // afresh at every pass).
    ServingPoller(const core::ServerSettings& settings, std::shared_ptr<OpenConnections> open,
                  RequestServing serving);
    ServingPoller(const ServingPoller&) = delete;
    ServingPoller& operator=(const ServingPoller&) = delete;

    // The poller loop, on the calling thread, until keepsRunning says no (then every connection
    // held is ended, server down, and keep() closes what it is given) or until the polling moves
    // to another thread, which calls run() again with the same keepsRunning. Returns at once,
    // with Ended, when the system gave no poller.
    RunEnd run(const std::function<bool()>& keepsRunning);

    // Makes the poller accept new connections on the shared listener itself, admit them and
    // serve a request that came with one at once. Called before the first run(), by the
    // Server's Start; the poller lets its share go when it ends.
    void acceptOn(std::shared_ptr<SharedListener> listener);

    // Gives the poller a connection to hold: one just admitted, or one served elsewhere that
    // stays open or has the rest of its answer queued. Once the poller has ended it ends the
    // connection itself. Any thread.
    void keep(std::unique_ptr<core::ClientConnection> connection);

    // Makes the poller look again at once: the server stopped, or the time-out changed. Any
    // thread.
    void wake();

    // Wakes the poller when a whole request of its waits for a place. Any thread (whoever gave
    // a place back).
    void placeFreed();

    // Ends the connection that has waited on its client the longest, soon, to make room (whoever
    // admitted past the bound of open connections), if that connection is still the one that
    // waited since `seen` (what longestIdleSince told): false, asking nothing, when this poller
    // has told another figure since (another admission asked it first, or its connections
    // moved), and the caller looks again. Any thread.
    bool makeRoomForOne(std::int64_t seen);

    // Since when the connection that has waited on its client the longest here has waited
    // (elapsed microseconds, so that admissions close to each other still tell which came
    // first: since it began to wait for a request, or since its body or answer last moved), or
    // INT64_MAX when none waits; while room asked of it is not made yet, the figure of the one
    // that will be longest idle then. Read by whoever admits, to pick where to make room. Any
    // thread.
    std::int64_t longestIdleSince() const;

private:
    struct Held {
        std::unique_ptr<core::ClientConnection> connection;
        std::uint64_t key = 0;  // 0 while unwatched
        bool forRoom = false;   // watched for room to send, else for bytes to read
        // Since when it waits: since it began to wait for a request (bytes of a head are no
        // sign of life), or since its body or its answer last moved.
        std::int64_t since = 0;       // elapsed microseconds
        bool lookedAtOnTime = false;  // looked at once its time-out had passed
        // Held unwatched until then (elapsed milliseconds): its client is in its password
        // back-off (core::credentialsCheckDueAt).
        std::int64_t dueAt = 0;
    };
    using HeldList = std::list<Held>;
    enum class Served { Closed, Kept, NoPlace, Detached, Moved };
    enum class Step { Waiting, Ready, Ended, Moved };

    void takeIncoming(std::int64_t now);
    void watchListener(std::int64_t now);
    bool acceptWaiting();
    bool takeArrivals(const std::vector<std::uint64_t>& keys);
    bool serveReady();
    Step advance(HeldList::iterator at, bool serveNow, bool receive);
    Served serve(HeldList& list, HeldList::iterator at);
    bool keepWaiting(HeldList& list, HeldList::iterator at, bool forRoom,
                     std::int64_t waitsFrom = 0);
    void toReady(HeldList& list, HeldList::iterator at);
    void holdUntil(HeldList& list, HeldList::iterator at, std::int64_t dueAt);
    bool releaseDue(std::int64_t nowMicroseconds);
    void letGo(Held& held);
    void closeHeld(HeldList& list, HeldList::iterator at);
    void endHeld(HeldList& list, HeldList::iterator at, core::WaitEnd reason);
    void endOverdue(std::int64_t now);
    void makeRoom();
    void endAll();
    void publishLongestIdle();
    void tellLongestIdle();  // under m_roomLock
    void closedOne();
    std::int64_t nextWaitMilliseconds(std::int64_t now) const;
    std::int64_t timeoutMicroseconds() const;

    platform::ReadinessPoller m_poller;
    const core::ServerSettings& m_settings;
    const std::shared_ptr<OpenConnections> m_open;
    const RequestServing m_serving;
    std::atomic<bool> m_readyWaiting{false};  // a whole request waits for a place
    std::atomic<bool> m_sleeping{false};      // the poller waits, or is about to
    // The room asked of this poller and the figure it tells, changed together: a figure told
    // while room is still to be made would have a second admission close a younger connection.
    // Its oldest few are told as well: while room asked of it is not made yet, its next one
    // stands for it, since past its longest idle it may hold the next longest idles of all.
    static constexpr std::size_t kOldestTold = 8;
    std::mutex m_roomLock;
    int m_roomWanted = 0;                                     // guarded by m_roomLock
    std::array<std::int64_t, kOldestTold> m_oldestSince{};    // guarded by m_roomLock
    std::atomic<std::int64_t> m_longestIdleSince{INT64_MAX};  // written under m_roomLock

    // Handed over by other threads, not yet taken by the poller.
    std::mutex m_incomingLock;
    std::vector<std::unique_ptr<core::ClientConnection>> m_incoming;  // guarded
    bool m_ended = false;                                             // guarded

    // The poller thread's own (whichever thread polls now): the watched connections in the
    // order of their since (so the first is the one that has waited the longest, and the first
    // to time out), and the ones whose request is whole, unwatched, waiting for a place.
    HeldList m_waiting;
    HeldList m_ready;
    HeldList m_backingOff;                                          // unwatched until their dueAt
    std::unordered_map<std::uint64_t, HeldList::iterator> m_byKey;  // the watched ones
    std::uint64_t m_nextKey = 1;
    std::shared_ptr<SharedListener> m_listener;  // null: the accept loop admits
    bool m_listenerWatched = false;
    std::int64_t m_listenerRetryAt = 0;  // after a failed accept, when to watch it again
};

}  // namespace tolvex::control
